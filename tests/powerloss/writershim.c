/* Loaded into tervox-convert with LD_PRELOAD by scripts/powerloss: it changes the order in
 * which the output writer's data and names reach the disk, and makes writers with the
 * faults a durable save must not have, so that the check can show it catches them. Only
 * calls on the file system that holds TERVOX_POWERLOSS_DIR are touched. It takes its
 * orders from the environment:
 *   TERVOX_POWERLOSS_DIR    the folder the output file is written into (required)
 *   TERVOX_POWERLOSS_FAULT  the writer's fault, if any:
 *                           nofsync     an fsync (or fdatasync) of a file does nothing
 *                           latefsync   it returns at once, and happens right after the
 *                                       next rename instead
 *                           nodirfsync  an fsync of a folder does nothing
 *   TERVOX_POWERLOSS_FLUSH  a file on the same file system: right after each rename into
 *                           the folder, a byte is appended to it and it is fsynced, as
 *                           another program syncing its own file at that moment would.
 *                           That makes the file system commit its journal, the new name
 *                           included, whether or not the new file's data are on the disk.
 *   TERVOX_POWERLOSS_NAMED  when set, the unnamed temporary file (O_TMPFILE) is refused
 *                           with EOPNOTSUPP, as on file systems that have none
 *   TERVOX_POWERLOSS_LOG    a file that gets a line for each thing done: "fsync skipped",
 *                           "fsync deferred", "folder fsync skipped", "deferred fsync",
 *                           "flush after rename", "unnamed file refused"; the script
 *                           checks that what it asked for happened */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum Fault { kNone, kNoFsync, kLateFsync, kNoFolderFsync };

static int started;
static enum Fault fault;
static dev_t device;
static int haveDevice;
static const char* flushFile;
static int named;
static int logFd = -1;
/* Files whose fsync waits for the next rename: duplicates of their descriptors. */
static int deferred[16];
static int deferredCount;

static void* next(const char* name)
{
    void* function = dlsym(RTLD_NEXT, name);
    if (function == NULL) abort();
    return function;
}

static void start(void)
{
    if (started) return;
    started = 1;
    const char* dir = getenv("TERVOX_POWERLOSS_DIR");
    struct stat st;
    if (dir == NULL || stat(dir, &st) != 0) abort();
    device = st.st_dev;
    haveDevice = 1;
    const char* name = getenv("TERVOX_POWERLOSS_FAULT");
    if (name == NULL || *name == '\0' || strcmp(name, "none") == 0) {
        fault = kNone;
    } else if (strcmp(name, "nofsync") == 0) {
        fault = kNoFsync;
    } else if (strcmp(name, "latefsync") == 0) {
        fault = kLateFsync;
    } else if (strcmp(name, "nodirfsync") == 0) {
        fault = kNoFolderFsync;
    } else {
        abort();
    }
    flushFile = getenv("TERVOX_POWERLOSS_FLUSH");
    named = getenv("TERVOX_POWERLOSS_NAMED") != NULL;
    const char* log = getenv("TERVOX_POWERLOSS_LOG");
    if (log != NULL) {
        int (*realOpen)(const char*, int, ...) = next("open");
        logFd = realOpen(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (logFd < 0) abort();
    }
}

static void note(const char* line)
{
    if (logFd < 0) return;
    const size_t length = strlen(line);
    if (write(logFd, line, length) != (ssize_t)length) abort();
}

/* 1 for a regular file on the watched file system, 2 for a folder there, 0 otherwise. */
static int kindOf(int fd)
{
    start();
    struct stat st;
    if (!haveDevice || fstat(fd, &st) != 0 || st.st_dev != device) return 0;
    return S_ISDIR(st.st_mode) ? 2 : S_ISREG(st.st_mode) ? 1 : 0;
}

/* Returns 1 when the writer's sync of `fd` is to be left out or put off. */
static int skipSync(int fd)
{
    const int kind = kindOf(fd);
    if (kind == 1 && fault == kNoFsync) {
        note("fsync skipped\n");
        return 1;
    }
    if (kind == 1 && fault == kLateFsync) {
        const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0 || deferredCount == (int)(sizeof deferred / sizeof deferred[0])) abort();
        deferred[deferredCount++] = copy;
        note("fsync deferred\n");
        return 1;
    }
    if (kind == 2 && fault == kNoFolderFsync) {
        note("folder fsync skipped\n");
        return 1;
    }
    return 0;
}

int fsync(int fd)
{
    int (*realFsync)(int) = next("fsync");
    return skipSync(fd) ? 0 : realFsync(fd);
}

int fdatasync(int fd)
{
    int (*realFdatasync)(int) = next("fdatasync");
    return skipSync(fd) ? 0 : realFdatasync(fd);
}

/* What follows a rename into the folder: the other program's flush, then the fsyncs that
 * were put off. */
static void afterRename(int toDir, const char* to)
{
    start();
    struct stat st;
    if (fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != device) return;
    int (*realFsync)(int) = next("fsync");
    if (flushFile != NULL) {
        int (*realOpen)(const char*, int, ...) = next("open");
        const int fd = realOpen(flushFile, O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0 || write(fd, "x", 1) != 1 || realFsync(fd) != 0) abort();
        close(fd);
        note("flush after rename\n");
    }
    for (int i = 0; i < deferredCount; ++i) {
        if (realFsync(deferred[i]) != 0) abort();
        close(deferred[i]);
        note("deferred fsync\n");
    }
    deferredCount = 0;
}

int rename(const char* from, const char* to)
{
    int (*realRename)(const char*, const char*) = next("rename");
    const int result = realRename(from, to);
    if (result == 0) afterRename(AT_FDCWD, to);
    return result;
}

int renameat(int fromDir, const char* from, int toDir, const char* to)
{
    int (*realRenameat)(int, const char*, int, const char*) = next("renameat");
    const int result = realRenameat(fromDir, from, toDir, to);
    if (result == 0) afterRename(toDir, to);
    return result;
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags)
{
    int (*realRenameat2)(int, const char*, int, const char*, unsigned) = next("renameat2");
    const int result = realRenameat2(fromDir, from, toDir, to, flags);
    if (result == 0) afterRename(toDir, to);
    return result;
}

static int openIn(int dirfd, const char* path, int flags, mode_t mode)
{
    start();
    if (named && (flags & O_TMPFILE) == O_TMPFILE) {
        note("unnamed file refused\n");
        errno = EOPNOTSUPP;
        return -1;
    }
    int (*realOpenat)(int, const char*, int, ...) = next("openat");
    return realOpenat(dirfd, path, flags, mode);
}

#include "../support/openwrappers.h"
