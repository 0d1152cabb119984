// The output writer on Linux and other POSIX systems.
#include "convert/outputfile_detail.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace outputfile {

namespace {

// Owns a file descriptor.
class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }
    // Closes the file and reports what close says: on some file systems the last write
    // error shows only there.
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

// Removes a named temporary file unless it was renamed into place.
struct TemporaryGuard
{
    std::string path;
    ~TemporaryGuard()
    {
        if (!path.empty()) ::unlink(path.c_str());
    }
};

void writeAll(int fd, const OutputPieces& pieces, const std::string& path)
{
    pieces.ForEach([fd, &path](std::string_view piece) {
        const char* next = piece.data();
        std::size_t left = piece.size();
        while (left > 0) {
            const ssize_t written = ::write(fd, next, left);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) throwWriteError(written < 0 ? errno : 0, path);
            next += written;
            left -= static_cast<std::size_t>(written);
        }
    });
}

// Writes the pieces, flushes them to disk and closes the file.
void writeSyncAndClose(Fd& fd, const OutputPieces& pieces, const std::string& path)
{
    writeAll(fd.get(), pieces, path);
    if (::fsync(fd.get()) != 0) throwWriteError(errno, path);
    if (!fd.close()) throwWriteError(errno, path);
}

// A device, a pipe or a folder: opened as a plain write opens it, never renamed over.
void writeDirect(const std::string& path, const fs::path& target, const OutputPieces& pieces)
{
    Fd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
    if (!fd) throwCreateError(errno, path);
    writeAll(fd.get(), pieces, path);
    if (!fd.close()) throwWriteError(errno, path);
}

// A writable file in a folder that takes no new file: written where it lies, as a plain
// write would. The one replacement that is not atomic.
void writeInPlace(const std::string& path, Fd& existing, const OutputPieces& pieces)
{
    // The file was opened without blocking, in case it had turned into a pipe meanwhile.
    if (::fcntl(existing.get(), F_SETFL, 0) != 0 || ::ftruncate(existing.get(), 0) != 0) {
        throwCreateError(errno, path);
    }
    writeSyncAndClose(existing, pieces, path);
}

// Errors of making a file in a folder that say the folder takes no new file.
bool folderRefuses(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

// An unnamed file in `folder`, which a crash or a kill takes away with the process;
// -1 where the system or the file system has none.
int openUnnamed(const fs::path& folder, mode_t mode)
{
#ifdef O_TMPFILE
    return ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
#else
    static_cast<void>(folder);
    static_cast<void>(mode);
    errno = EOPNOTSUPP;
    return -1;
#endif
}

// Gives the unnamed file `fd` a temporary name in `folder`; false with errno set when
// that cannot be done (no /proc).
bool nameUnnamed(int fd, const fs::path& folder, std::string& temporary)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary = (folder / temporaryName()).string();
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return true;
        }
        if (errno != EEXIST) break;
    }
    temporary.clear();
    return false;
}

// A new named temporary file in `folder`; -1 with errno set when none can be made.
int openNamed(const fs::path& folder, mode_t mode, std::string& temporary)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary = (folder / temporaryName()).string();
        // O_EXCL: a file that happens to carry the name is never touched.
        const int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    temporary.clear();
    return -1;
}

// The new file takes the owner, group and mode of the one it replaces. Only root may
// give a file away: for someone else's file the owner (and, where the user is no member,
// the group) become the user's, as a copy would get.
void keepOwnerAndMode(int fd, const struct stat& replaced, const std::string& path)
{
    const auto refused = [](int error) { return error == EPERM || error == EINVAL; };
    bool kept = true;
    if (::fchown(fd, replaced.st_uid, replaced.st_gid) != 0) {
        if (!refused(errno)) throwCreateError(errno, path);
        kept = false;
        if (::fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) != 0 && !refused(errno)) {
            throwCreateError(errno, path);
        }
    }
    // The set-id bits only for a file that keeps its owner and group.
    const mode_t mode = replaced.st_mode & (kept ? 07777 : 0777);
    if (::fchmod(fd, mode) != 0) throwCreateError(errno, path);
}

// Removes the temporary files that killed runs left in `folder`: files with a temporary
// name, the user's own, not links, unmodified for kLeftoverAge. Their age is measured
// against `fresh`, a file just made in the folder, so that it is read from the clock of
// the file system (a network share's server) that stamped them. Anything that fails
// leaves the file where it is.
void removeLeftovers(const fs::path& folder, int fresh)
{
    struct stat now
    {
    };
    if (::fstat(fresh, &now) != 0) return;
    DIR* dir = ::opendir(folder.c_str());
    // A folder that the user may write but not read: its names cannot be listed.
    if (dir == nullptr) return;
    const uid_t user = ::geteuid();
    while (const dirent* entry = ::readdir(dir)) {
        if (!isTemporaryName(entry->d_name)) continue;
        struct stat leftover
        {
        };
        if (::fstatat(::dirfd(dir), entry->d_name, &leftover, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(leftover.st_mode) || leftover.st_uid != user ||
            now.st_mtime - leftover.st_mtime < kLeftoverAge.count()) {
            continue;
        }
        ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

// Makes the new name of the file in `folder` durable. `file` is the new file, still open:
// a folder that cannot be opened for reading is flushed with the whole file system that
// holds them. Throws notDurableError when that fails.
void syncFolder(const fs::path& folder, int file, const std::string& path)
{
    const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int result = -1;
    if (dir) {
        result = ::fsync(dir.get());
    } else {
#ifdef __linux__
        if (file >= 0) result = ::syncfs(file);
#else
        static_cast<void>(file);
#endif
    }
    // EINVAL and EBADF come from file systems that cannot flush a folder, and need not.
    if (result != 0 && errno != EINVAL && errno != EBADF) throwNotDurable(errno, path);
}

}  // namespace

void writeOutputFile(const std::string& path, const fs::path& target, const OutputPieces& pieces,
                     const SaveOptions& options)
{
    struct stat replaced
    {
    };
    Fd existing;
    if (::stat(target.c_str(), &replaced) != 0) {
        // No file yet; any other error (no right to search a folder, a name too long) is
        // the one a plain open gives.
        if (errno != ENOENT) throwCreateError(errno, path);
    } else if (!S_ISREG(replaced.st_mode)) {
        writeDirect(path, target, pieces);
        return;
    } else {
        // Whether a plain open may write the file: a read-only file is refused, except
        // to root. Kept open for a write in place.
        existing.reset(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!existing) throwCreateError(errno, path);
        if (::fstat(existing.get(), &replaced) != 0) throwCreateError(errno, path);
        if (!S_ISREG(replaced.st_mode)) {
            existing.reset();
            writeDirect(path, target, pieces);
            return;
        }
    }

    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // A new file is made with the mode a plain create gives (0666 less the umask) from the
    // start; a replacement gets the replaced file's mode below.
    const mode_t createMode = existing ? (replaced.st_mode & 0777) : 0666;
    bool unnamed = options.unnamedTemporary;
    for (;;) {
        TemporaryGuard guard;
        Fd file(unnamed ? openUnnamed(folder, createMode)
                        : openNamed(folder, createMode, guard.path));
        if (!file && unnamed) {
            // The file system has no unnamed files (or refuses this one): the named way
            // gives the error that counts.
            unnamed = false;
            continue;
        }
        if (!file) {
            const int error = errno;
            if (existing && folderRefuses(error)) return writeInPlace(path, existing, pieces);
            throwCreateError(error, path);
        }
        if (existing) keepOwnerAndMode(file.get(), replaced, path);
        removeLeftovers(folder, file.get());
        writeAll(file.get(), pieces, path);
        if (::fsync(file.get()) != 0) throwWriteError(errno, path);
        if (unnamed && !nameUnnamed(file.get(), folder, guard.path)) {
            // Without /proc the unnamed file cannot be named: write a named one instead.
            unnamed = false;
            continue;
        }
        // Kept open to flush the folder by way of the file, should the folder not open.
        const Fd kept(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
        if (!file.close()) throwWriteError(errno, path);
        if (::rename(guard.path.c_str(), target.c_str()) != 0) {
            const int error = errno;
            // A folder that lets no one but the owner replace a file (the sticky bit): the
            // file itself may still be writable.
            if (existing && folderRefuses(error)) {
                ::unlink(guard.path.c_str());
                guard.path.clear();
                return writeInPlace(path, existing, pieces);
            }
            // The folder is still there but the temporary file is not: another process
            // removed it (another run's cleanup takes a file unmodified for kLeftoverAge
            // for a killed run's leftover).
            struct stat folderStatus
            {
            };
            if (error == ENOENT && ::stat(folder.c_str(), &folderStatus) == 0 &&
                S_ISDIR(folderStatus.st_mode)) {
                const std::string temporary = fs::path(guard.path).filename().string();
                guard.path.clear();
                throwTemporaryGone(path, temporary);
            }
            throwPlaceError(error, path);
        }
        guard.path.clear();
        // Make the rename itself durable.
        syncFolder(folder, kept.get(), path);
        return;
    }
}

}  // namespace outputfile
