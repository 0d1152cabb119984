/*
 * Builds the errors of the output file and prepares a save before any byte is written.
 * SaveOutputFile passes default options to outputfile::saveOutputFile, which rejects unusable
 * paths, follows links to the real target and hands both paths to writeOutputFile. The throw
 * helpers turn errno values into exceptions that carry a short text for the window and a fuller
 * one for the command line. temporaryName and isTemporaryName must agree on one name pattern.
 */
#include "convert/outputfile.h"

#include "convert/outputfile_detail.h"
#include "json/filepath.h"
#include "json/jsontree.h"

#include <cerrno>
#include <optional>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// The text of a final-component link chain followed to its end, as the system follows it
// when it opens the path: a dangling link gives the path of the file to create.
fs::path followLinks(const fs::path& start, const std::string& path)
{
    // Linux gives up after 40 links, with ELOOP.
    constexpr int kMaxLinks = 40;
    fs::path current = start;
    for (int links = 0;; ++links) {
        std::error_code ec;
        // symlink_status looks at the link itself, where status would already follow it. A missing
        // file is not a link, so the loop ends with its path.
        if (!fs::is_symlink(fs::symlink_status(current, ec)) || ec) return current;
        // The test comes after the link check, so a chain of exactly 40 links still resolves and
        // only a 41st link throws.
        if (links == kMaxLinks) outputfile::throwCreateError(ELOOP, path);
        const fs::path target = fs::read_symlink(current, ec);
        if (ec) return current;
        // A relative link is read from the folder that holds it.
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
}

}  // namespace

std::system_error createFileError(int error, const std::string& path)
{
    // system_error appends the description of the error to this text, so createErrorText leaves
    // the cause out.
    return std::system_error(error, std::generic_category(), outputfile::createErrorText(path));
}

FileWriteError writeFileError(int error, const std::string& path)
{
    const std::string message = json::FileErrorText(json::kWriteFailed, path) + ": " +
                                std::generic_category().message(error);
    return FileWriteError(kStreamWriteErrorText, message, error, false);
}

FileWriteError notDurableError(int error, const std::string& path)
{
    // Both texts are the full message, so the window also learns that the content was replaced.
    const std::string message = writeFileError(error, path).Message() + "; " + kNotDurableText;
    return FileWriteError(message, message, error, true);
}

std::string FullMessageOf(const std::exception& error)
{
    if (const auto* write = dynamic_cast<const FileWriteError*>(&error)) return write->Message();
    return MessageOf(error);
}

void SaveOutputFile(const std::string& path, const OutputPieces& pieces)
{
    outputfile::saveOutputFile(path, pieces, outputfile::SaveOptions{});
}

namespace outputfile {

std::string createErrorText(const std::string& path)
{
    return json::FileErrorText(json::kCreateFailed, path);
}

void throwCreateError(int error, const std::string& path)
{
    throw createFileError(error, path);
}

void throwWriteError(int error, const std::string& path)
{
    // An error of 0 would be described as success, so it becomes EIO.
    throw writeFileError(error != 0 ? error : EIO, path);
}

void throwPlaceError(int error, const std::string& path)
{
    // The window sees the create error, while Message() reports the same cause as a write failure.
    throw FileWriteError(createFileError(error, path).what(), writeFileError(error, path).Message(),
                         error, false);
}

void throwNotDurable(int error, const std::string& path)
{
    throw notDurableError(error, path);
}

void throwTemporaryGone(const std::string& path, const std::string& temporary)
{
    const std::string message = json::FileErrorText(json::kWriteFailed, path) +
                                ": the temporary file \"" + temporary +
                                "\" in that folder was removed before the rename; the file at "
                                "that path is left as it was";
    throw FileWriteError(createFileError(ENOENT, path).what(), message, ENOENT, false);
}

std::string temporaryName()
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::random_device entropy;
    const unsigned value = entropy();
    std::string name = ".tervox-";
    // Takes four bits at a time from the highest, keeping leading zeros: 0x1a2b gives "00001a2b".
    for (int shift = 28; shift >= 0; shift -= 4) name += kDigits[(value >> shift) & 0xF];
    name += ".tmp";
    return name;
}

bool isTemporaryName(std::string_view name)
{
    constexpr std::string_view kStart = ".tervox-";
    constexpr std::string_view kEnd = ".tmp";
    constexpr std::size_t kDigits = 8;
    // The exact length, 8 + 8 + 4 = 20, keeps the substr below in range.
    if (name.size() != kStart.size() + kDigits + kEnd.size() || !name.starts_with(kStart) ||
        !name.ends_with(kEnd)) {
        return false;
    }
    for (const char c : name.substr(kStart.size(), kDigits)) {
        // Uppercase digits are refused because temporaryName writes lowercase ones only.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

void saveOutputFile(const std::string& path, const OutputPieces& pieces, const SaveOptions& options)
{
    if (path.empty()) throwCreateError(ENOENT, path);
    const std::optional<fs::path> target = json::Utf8Path(path);
    // Windows names files in UTF-16: a path that is not UTF-8 names none.
    if (!target) throwCreateError(EILSEQ, path);
    writeOutputFile(path, followLinks(*target, path), pieces, options);
}

}  // namespace outputfile
