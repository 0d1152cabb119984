// The output writer on Windows.
#include "convert/outputfile_detail.h"

#include <aclapi.h>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <stdexcept>
#include <sys/stat.h>
#include <windows.h>

namespace fs = std::filesystem;

namespace outputfile {

namespace {

[[noreturn]] void throwInUse(const std::string& path)
{
    throw std::runtime_error(createErrorText(path) + ": the file is in use by another program");
}

// Removes the temporary file unless the replace went through.
struct TemporaryGuard
{
    fs::path path;
    ~TemporaryGuard()
    {
        if (!path.empty()) {
            std::error_code ec;
            fs::remove(path, ec);
        }
    }
};

// "Access denied" from a replace means either that another program holds the file open
// without allowing its deletion, or that the file is read-only or protected: only the
// first refuses a deletion-only open for sharing reasons.
bool heldOpen(const fs::path& target)
{
    HANDLE probe =
        CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(probe);
    return false;
}

int errnoOf(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
}

// Refuses, as a plain open for writing would, a file that may not be written: a read-only
// file (administrators included) or one whose rights forbid writing. A file that another
// program holds open without sharing it for writing is reported as in use.
void checkWritable(const std::string& path, const fs::path& target)
{
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        throwCreateError(EACCES, path);
    }
    HANDLE probe = CreateFileW(target.c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) throwInUse(path);
        throwCreateError(errnoOf(error), path);
    }
    CloseHandle(probe);
}

void writeAll(std::FILE* file, const OutputPieces& pieces, const std::string& path)
{
    errno = 0;
    pieces.ForEach([file, &path](std::string_view piece) {
        if (!piece.empty() && std::fwrite(piece.data(), 1, piece.size(), file) != piece.size()) {
            throwWriteError(errno, path);
        }
    });
    if (std::fflush(file) != 0 || _commit(_fileno(file)) != 0) throwWriteError(errno, path);
}

// Writes the pieces and closes the file, closing it on failure too.
void writeAndClose(std::FILE* file, const OutputPieces& pieces, const std::string& path)
{
    try {
        writeAll(file, pieces, path);
    } catch (...) {
        std::fclose(file);
        throw;
    }
    errno = 0;
    if (std::fclose(file) != 0) throwWriteError(errno, path);
}

// A plain open for writing: for devices, and for a writable file in a folder that takes no
// new file (the one replacement that is not atomic).
void writeDirect(const std::string& path, const fs::path& target, const OutputPieces& pieces)
{
    std::FILE* file = _wfopen(target.c_str(), L"wb");
    if (file == nullptr) {
        const int error = errno;
        // Windows refuses a folder as "access denied"; name it as the other systems do.
        std::error_code ec;
        throwCreateError(fs::is_directory(target, ec) ? EISDIR : error, path);
    }
    writeAndClose(file, pieces, path);
}

// A new temporary file in `folder`; nullptr with errno set when none can be made.
std::FILE* openTemporary(const fs::path& folder, fs::path& temporary)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name = temporaryName();
        temporary = folder / fs::path(name.begin(), name.end());
        // _O_EXCL rather than fopen's "x", which the msvcrt runtime ignores: a file that
        // happens to carry the temporary name is never truncated.
        const int fd =
            _wopen(temporary.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                   _S_IREAD | _S_IWRITE);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            break;
        }
        std::FILE* file = _fdopen(fd, "wb");
        if (file == nullptr) {
            const int error = errno;
            _close(fd);
            _wremove(temporary.c_str());
            errno = error;
            break;
        }
        return file;
    }
    temporary.clear();
    return nullptr;
}

// True when `file` belongs to the user, or to the owner that the program gives the files it
// makes (for an elevated administrator the Administrators group).
bool ownFile(const fs::path& file)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    bool own = false;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        alignas(TOKEN_USER) unsigned char buffer[256];
        DWORD size = 0;
        if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
            own = EqualSid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, owner) != FALSE;
        }
        if (!own && GetTokenInformation(token, TokenOwner, buffer, sizeof buffer, &size)) {
            own = EqualSid(reinterpret_cast<TOKEN_OWNER*>(buffer)->Owner, owner) != FALSE;
        }
        CloseHandle(token);
    }
    LocalFree(descriptor);
    return own;
}

// Removes the temporary files that killed runs left in `folder`: files with a temporary
// name, the user's own, not links, unmodified for kLeftoverAge as measured against `fresh`,
// a file just made in the folder (the clock of a network share's server). A live run's
// file cannot be removed: it is open without delete sharing. Anything that fails leaves
// the file where it is.
void removeLeftovers(const fs::path& folder, const fs::path& fresh)
{
    std::error_code ec;
    const fs::file_time_type now = fs::last_write_time(fresh, ec);
    if (ec) return;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& file = it->path();
        const std::u8string name = file.filename().u8string();
        if (!isTemporaryName(
                std::string_view(reinterpret_cast<const char*>(name.data()), name.size()))) {
            continue;
        }
        const DWORD attributes = GetFileAttributesW(file.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES ||
            (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
            continue;
        }
        std::error_code fileError;
        const fs::file_time_type written = fs::last_write_time(file, fileError);
        if (fileError || now - written < kLeftoverAge || !ownFile(file)) continue;
        fs::remove(file, fileError);
    }
}

}  // namespace

void writeOutputFile(const std::string& path, const fs::path& target, const OutputPieces& pieces,
                     const SaveOptions&)
{
    std::error_code ec;
    const fs::file_status status = fs::status(target, ec);
    const bool exists = fs::exists(status);
    if (exists && !fs::is_regular_file(status)) {
        // A device or a folder: never renamed over.
        writeDirect(path, target, pieces);
        return;
    }
    if (exists) checkWritable(path, target);

    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    TemporaryGuard guard;
    std::FILE* file = openTemporary(folder, guard.path);
    if (file == nullptr) {
        const int error = errno;
        if (exists && error == EACCES) return writeDirect(path, target, pieces);
        throwCreateError(error, path);
    }
    removeLeftovers(folder, guard.path);
    writeAndClose(file, pieces, path);
    if (!MoveFileExW(guard.path.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD moveError = GetLastError();
        if (moveError == ERROR_SHARING_VIOLATION || moveError == ERROR_LOCK_VIOLATION ||
            heldOpen(target)) {
            throwInUse(path);
        }
        // The folder is still there but the temporary file is not: another process
        // removed it (another run's cleanup takes a file unmodified for kLeftoverAge for a
        // killed run's leftover).
        std::error_code folderError;
        if (moveError == ERROR_FILE_NOT_FOUND && fs::is_directory(folder, folderError)) {
            const std::u8string name = guard.path.filename().u8string();
            guard.path.clear();
            throwTemporaryGone(path, std::string(name.begin(), name.end()));
        }
        throwPlaceError(errnoOf(moveError), path);
    }
    guard.path.clear();
}

}  // namespace outputfile
