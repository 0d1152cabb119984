// Writing the output file so that it behaves as a plain open-for-writing would, except that
// a failure never leaves a half-written file behind.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

// The content of an output file: pieces of text, in order. A piece is text that stands in
// memory, or a source that makes its text as it is written and hands it on bit by bit, so
// that a large file's text need never be in memory at once.
class OutputPieces
{
public:
    // A source calls `write` with its text, bit by bit and in order, each time it is
    // called.
    using Source = std::function<void(const std::function<void(std::string_view)>& write)>;

    OutputPieces() = default;
    // Pieces that stand in memory.
    OutputPieces(const std::vector<std::string_view>& pieces)  // NOLINT: implicit on purpose
    {
        for (std::string_view piece : pieces) Add(piece);
    }

    void Add(std::string_view text) { m_parts.push_back({text, {}}); }
    void Add(Source source) { m_parts.push_back({{}, std::move(source)}); }

    // Hands the text to `write`, in order: a piece that stands in memory at once, a source
    // bit by bit. May be called again and then gives the same text.
    void ForEach(const std::function<void(std::string_view)>& write) const
    {
        for (const Part& part : m_parts) {
            if (part.source) {
                part.source(write);
            } else {
                write(part.text);
            }
        }
    }

private:
    struct Part
    {
        std::string_view text;
        Source source;
    };
    std::vector<Part> m_parts;
};

inline constexpr const char* kStreamWriteErrorText = "Stream write error";
inline constexpr const char* kNotDurableText =
    "the new content is in place but may not survive a power loss";

// An error of the output file after it was created: writing it, flushing it to disk,
// closing it, putting it in place or flushing its folder. what() is what the window shows:
// "Stream write error" for the first three, the create error of a file that could not be
// put in place, the full message for a folder that could not be flushed. Message() names
// the file and the cause: "Unable to write file \"PATH\": " and the system's description
// of Error(), for an unflushed folder followed by "; " and kNotDurableText; for a temporary
// file that another process removed before the rename, "Unable to write file \"PATH\": the
// temporary file \"NAME\" in that folder was removed before the rename; ..." in place of
// the system's description.
class FileWriteError : public std::runtime_error
{
public:
    FileWriteError(const std::string& shown, const std::string& message, int error,
                   bool contentInPlace)
        : std::runtime_error(shown),
          m_message(std::make_shared<const std::string>(message)),
          m_error(error),
          m_contentInPlace(contentInPlace)
    {
    }
    const std::string& Message() const { return *m_message; }
    int Error() const { return m_error; }
    // True when the new content replaced the file although the error came.
    bool ContentInPlace() const { return m_contentInPlace; }

private:
    std::shared_ptr<const std::string> m_message;
    int m_error;
    bool m_contentInPlace;
};

// The write error of `path`: "Stream write error" for the window, the file and the
// system's description of `error` (an errno value) for the command line.
FileWriteError writeFileError(int error, const std::string& path);

// The error of a file whose new content is in place while its folder could not be flushed
// to disk with `error`: the rename may not survive a power loss.
FileWriteError notDurableError(int error, const std::string& path);

// The command line's text of an error that ends a run: Message() of a FileWriteError,
// MessageOf() of any other.
std::string FullMessageOf(const std::exception& error);

// The error of a file that cannot be created or opened for writing: "Unable to create file
// \"PATH\"", ": " and the system's description of `error` (an errno value).
std::system_error createFileError(int error, const std::string& path);

// Replaces the file at `path` (UTF-8) by the concatenation of `pieces`, succeeding and failing
// where a plain open for writing would. The new content goes to a temporary file in the same
// folder (on Linux an unnamed one until it is complete, so that a run killed while writing
// leaves nothing behind), is flushed to
// disk and renamed over the path only when complete; it gets the mode of a plain create, or
// the mode (and, where allowed, the owner) of the file it replaces. A link is followed: the
// file it points to is replaced or created and the link stays. A path that names something
// other than a regular file (a device, a pipe) is written directly, and so is a writable file
// in a folder where no new file can be made: truncated, written and flushed.
// Throws createFileError when the file cannot be made or written to (a read-only file
// included, unless the system lets the user through), and writeFileError when writing,
// flushing or closing it fails or the file cannot be put in place; except in the two direct
// cases an earlier file at the path is then left as it was, and no temporary file remains.
// When the folder cannot be flushed after the new file was put in place, throws
// notDurableError. Temporary files that killed runs left in the folder are removed once
// they are old enough (see outputfile::kLeftoverAge).
void SaveOutputFile(const std::string& path, const OutputPieces& pieces);
