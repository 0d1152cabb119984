/*
 * Turns UTF-8 text into paths and failed opens into exceptions: CheckOpened judges an open
 * attempt, takes the reason from OpenError and throws through ThrowFileError.
 */
#include "json/filepath.h"

#include <cerrno>
#include <system_error>

namespace json {

std::optional<std::filesystem::path> Utf8Path(std::string_view text)
{
    try {
        // Through char8_t the bytes are read as UTF-8, not in the system's narrow encoding.
        return std::filesystem::path(std::u8string(text.begin(), text.end()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string FileErrorText(const char* what, const std::string& path)
{
    return std::string(what) + " \"" + path + "\"";
}

void ThrowFileError(const char* what, int error, const std::string& path)
{
    throw std::system_error(error, std::generic_category(), FileErrorText(what, path));
}

int OpenError(const std::filesystem::path& target, int error)
{
    // With an error code the query cannot throw over a missing file: it answers false, and ENOENT
    // stays ENOENT.
    std::error_code ec;
    return std::filesystem::is_directory(target, ec) ? EISDIR : error;
}

void CheckOpened(bool opened, int error, const std::filesystem::path& target,
                 const std::string& path)
{
    if (!opened) ThrowFileError(kOpenFailed, OpenError(target, error), path);
    std::error_code ec;
    if (std::filesystem::is_directory(target, ec)) ThrowFileError(kOpenFailed, EISDIR, path);
}

}  // namespace json
