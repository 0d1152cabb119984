// Paths and file errors shared by every layer that opens files. Paths are UTF-8 text on
// every platform; a path becomes a std::filesystem::path only where a file is opened.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace json {

// The path that a UTF-8 text names; nothing for a text that is not valid UTF-8 where the
// system needs it to be (Windows).
std::optional<std::filesystem::path> Utf8Path(std::string_view text);

inline constexpr const char* kOpenFailed = "Unable to open file";
inline constexpr const char* kReadFailed = "Unable to read file";
inline constexpr const char* kCreateFailed = "Unable to create file";
inline constexpr const char* kWriteFailed = "Unable to write file";

// `what` (one of the texts above) and the path in double quotes: a file error's message
// up to the ": " that comes before its reason.
std::string FileErrorText(const char* what, const std::string& path);

// Throws std::system_error with FileErrorText, ": " and the reason that `error` (an errno
// value) gives.
[[noreturn]] void ThrowFileError(const char* what, int error, const std::string& path);

// The reason to give for a path that could not be opened with `error`: EISDIR for a
// folder, which Windows refuses as "access denied", else `error`.
int OpenError(const std::filesystem::path& target, int error);

// Throws the "Unable to open file" error of `path` when it was not `opened` (with
// OpenError's reason) or names a folder, which some systems open for reading.
void CheckOpened(bool opened, int error, const std::filesystem::path& target,
                 const std::string& path);

}  // namespace json
