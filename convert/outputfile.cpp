#include "convert/outputfile.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwCreateError(int error, const std::string& path)
{
    throw std::system_error(error, std::generic_category(),
                            "Unable to create file \"" + path + "\"");
}

[[noreturn]] void throwWriteError()
{
    throw std::runtime_error(SStreamWriteError);
}

fs::path toPath(const std::string& path)
{
    return fs::path(std::u8string(path.begin(), path.end()));
}

#ifdef _WIN32

// Removes the temporary file unless the replace went through.
struct TempGuard
{
    fs::path path;
    bool armed = true;
    ~TempGuard()
    {
        if (armed) {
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

void writeAll(std::FILE* file, const std::vector<std::string_view>& pieces)
{
    for (std::string_view piece : pieces) {
        if (!piece.empty() && std::fwrite(piece.data(), 1, piece.size(), file) != piece.size()) {
            throwWriteError();
        }
    }
    if (std::fflush(file) != 0 || _commit(_fileno(file)) != 0) throwWriteError();
}

// Writes the pieces and closes the file, closing it on failure too.
void writeAndClose(std::FILE* file, const std::vector<std::string_view>& pieces)
{
    try {
        writeAll(file, pieces);
    } catch (...) {
        std::fclose(file);
        throw;
    }
    if (std::fclose(file) != 0) throwWriteError();
}

void writeDirect(const std::string& path, const fs::path& target,
                 const std::vector<std::string_view>& pieces)
{
    std::FILE* file = _wfopen(target.c_str(), L"wb");
    if (file == nullptr) {
        const int error = errno;
        // Windows refuses a folder as "access denied"; name it as the other systems do.
        std::error_code ec;
        throwCreateError(fs::is_directory(target, ec) ? EISDIR : error, path);
    }
    writeAndClose(file, pieces);
}

void replaceAtomically(const std::string& path, const fs::path& target,
                       const std::vector<std::string_view>& pieces)
{
    fs::path folder = target.parent_path();
    std::random_device entropy;
    std::FILE* file = nullptr;
    fs::path temp;
    int error = 0;
    for (int attempt = 0; attempt < 16 && file == nullptr; ++attempt) {
        temp = folder /
               (L"." + target.filename().wstring() + L"." + std::to_wstring(entropy()) + L".tmp");
        // _O_EXCL rather than fopen's "x", which the msvcrt runtime ignores: a file that
        // happens to carry the temporary name is never truncated.
        const int fd =
            _wopen(temp.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                   _S_IREAD | _S_IWRITE);
        if (fd < 0) {
            error = errno;
            if (error != EEXIST) break;
            continue;
        }
        file = _fdopen(fd, "wb");
        if (file == nullptr) {
            error = errno;
            _close(fd);
            _wremove(temp.c_str());
            break;
        }
    }
    if (file == nullptr) throwCreateError(error, path);
    TempGuard guard{temp};
    writeAndClose(file, pieces);
    if (!MoveFileExW(temp.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD moveError = GetLastError();
        if (moveError == ERROR_SHARING_VIOLATION || moveError == ERROR_LOCK_VIOLATION ||
            heldOpen(target)) {
            throw std::runtime_error("Unable to create file \"" + path +
                                     "\": the file is in use by another program");
        }
        throwCreateError(moveError == ERROR_FILE_NOT_FOUND || moveError == ERROR_PATH_NOT_FOUND
                             ? ENOENT
                             : EACCES,
                         path);
    }
    guard.armed = false;
}

#else

struct FdGuard
{
    int fd;
    ~FdGuard()
    {
        if (fd >= 0) ::close(fd);
    }
};

struct TempGuard
{
    std::string path;
    bool armed = true;
    ~TempGuard()
    {
        if (armed) ::unlink(path.c_str());
    }
};

void writeAll(int fd, const std::vector<std::string_view>& pieces)
{
    for (std::string_view piece : pieces) {
        const char* p = piece.data();
        std::size_t left = piece.size();
        while (left > 0) {
            ssize_t written = ::write(fd, p, left);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) throwWriteError();
            p += written;
            left -= static_cast<std::size_t>(written);
        }
    }
}

mode_t newFileMode()
{
    // The mode a plain create would give: 0666 less the process's umask.
    mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

void writeDirect(const std::string& path, const fs::path& target,
                 const std::vector<std::string_view>& pieces)
{
    FdGuard fd{::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
    if (fd.fd < 0) throwCreateError(errno, path);
    writeAll(fd.fd, pieces);
    int closing = fd.fd;
    fd.fd = -1;
    if (::close(closing) != 0) throwWriteError();
}

void replaceAtomically(const std::string& path, const fs::path& target,
                       const std::vector<std::string_view>& pieces, const struct stat* existing)
{
    const fs::path folder = target.parent_path();
    std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    FdGuard fd{::mkstemp(temp.data())};
    if (fd.fd < 0) throwCreateError(errno, path);
    TempGuard guard{temp};
    ::fcntl(fd.fd, F_SETFD, FD_CLOEXEC);

    // The new file keeps the mode (and, where allowed, the owner) of the one it replaces.
    if (existing != nullptr) {
        if (::fchown(fd.fd, existing->st_uid, existing->st_gid) != 0) {
            // Only the owner may be kept by root; the mode is kept in any case.
        }
        ::fchmod(fd.fd, existing->st_mode & 07777);
    } else {
        ::fchmod(fd.fd, newFileMode());
    }

    writeAll(fd.fd, pieces);
    if (::fsync(fd.fd) != 0) throwWriteError();
    int closing = fd.fd;
    fd.fd = -1;
    if (::close(closing) != 0) throwWriteError();
    if (::rename(temp.c_str(), target.c_str()) != 0) throwCreateError(errno, path);
    guard.armed = false;

    // Make the rename itself durable.
    FdGuard dir{::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0) ::fsync(dir.fd);
}

#endif

}  // namespace

void SaveOutputFile(const std::string& path, const std::vector<std::string_view>& pieces)
{
    fs::path target;
    try {
        target = toPath(path);
    } catch (const std::exception&) {
        throwCreateError(EILSEQ, path);
    }
    if (path.empty()) throwCreateError(ENOENT, path);

    std::error_code ec;
    // A link is followed, so that the file it points to is replaced and the link stays.
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
        fs::path resolved = fs::canonical(target, ec);
        if (!ec) target = resolved;
    }
    const fs::file_status status = fs::status(target, ec);
    const bool exists = fs::exists(status);
    if (exists && !fs::is_regular_file(status)) {
        // A device, a pipe or a folder: never renamed over.
        writeDirect(path, target, pieces);
        return;
    }
#ifdef _WIN32
    replaceAtomically(path, target, pieces);
#else
    struct stat existing
    {
    };
    const bool haveExisting = exists && ::stat(target.c_str(), &existing) == 0;
    replaceAtomically(path, target, pieces, haveExisting ? &existing : nullptr);
#endif
}
