// Writing the output file so that it behaves as a plain open-for-writing would, except that
// a failure never leaves a half-written file behind.
#pragma once

#include <functional>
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

// The error of a file that cannot be created or opened for writing: "Unable to create file
// \"PATH\"", ": " and the system's description of `error` (an errno value).
std::system_error createFileError(int error, const std::string& path);

// The error of a file that cannot be opened for reading: "Unable to open file \"PATH\"",
// ": " and the system's description of `error` (an errno value).
std::system_error openFileError(int error, const std::string& path);

// Replaces the file at `path` (UTF-8) by the concatenation of `pieces`, succeeding and failing
// where a plain open for writing would. The new content goes to a temporary file in the same
// folder (on Linux an unnamed one, so that a killed run leaves nothing behind), is flushed to
// disk and renamed over the path only when complete; it gets the mode of a plain create, or
// the mode (and, where allowed, the owner) of the file it replaces. A link is followed: the
// file it points to is replaced or created and the link stays. A path that names something
// other than a regular file (a device, a pipe) is written directly, and so is a writable file
// in a folder where no new file can be made: truncated, written and flushed.
// Throws createFileError when the file cannot be made or written to (a read-only file
// included, unless the system lets the user through), and std::runtime_error("Stream write
// error") when writing stops short; except in the two direct cases an earlier file at the
// path is then left as it was, and no temporary file remains.
void SaveOutputFile(const std::string& path, const OutputPieces& pieces);
