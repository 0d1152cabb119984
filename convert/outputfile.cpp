#include "convert/outputfile.h"

#include "convert/outputfile_detail.h"
#include "json/filepath.h"

#include <cerrno>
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
        if (!fs::is_symlink(fs::symlink_status(current, ec)) || ec) return current;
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
    return std::system_error(error, std::generic_category(), outputfile::createErrorText(path));
}

std::system_error openFileError(int error, const std::string& path)
{
    return std::system_error(error, std::generic_category(),
                             std::string(json::kOpenFailed) + " \"" + path + "\"");
}

void SaveOutputFile(const std::string& path, const OutputPieces& pieces)
{
    outputfile::saveOutputFile(path, pieces, outputfile::SaveOptions{});
}

namespace outputfile {

std::string createErrorText(const std::string& path)
{
    return std::string(json::kCreateFailed) + " \"" + path + "\"";
}

void throwCreateError(int error, const std::string& path)
{
    throw createFileError(error, path);
}

void throwWriteError()
{
    throw std::runtime_error(kStreamWriteErrorText);
}

std::string temporaryName()
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::random_device entropy;
    const unsigned value = entropy();
    std::string name = ".tervox-";
    for (int shift = 28; shift >= 0; shift -= 4) name += kDigits[(value >> shift) & 0xF];
    name += ".tmp";
    return name;
}

void saveOutputFile(const std::string& path, const OutputPieces& pieces, const SaveOptions& options)
{
    if (path.empty()) throwCreateError(ENOENT, path);
    fs::path target;
    try {
        target = fs::path(std::u8string(path.begin(), path.end()));
    } catch (const std::exception&) {
        // Windows names files in UTF-16: a path that is not UTF-8 names none.
        throwCreateError(EILSEQ, path);
    }
    writeOutputFile(path, followLinks(target, path), pieces, options);
}

}  // namespace outputfile
