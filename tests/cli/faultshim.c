/* Makes chosen file calls of a program fail, for the fault tests of the output writer.
 * Loaded with LD_PRELOAD; it takes its orders from the environment:
 *   TERVOX_FAULT_DIR  only calls on files in this folder (or the folder itself) count:
 *                     by the path they name or by a descriptor opened on such a path
 *   TERVOX_FAULTS     CALL:N:ERROR[,CALL:N:ERROR...]: the Nth counted call of CALL fails
 *                     with ERROR (EIO, ENOSPC, EDQUOT, EROFS, EACCES, EINVAL, EBADF,
 *                     EOPNOTSUPP), or the process is killed with SIGKILL right before it
 *                     (KILL). For rename, GONE removes the file to be renamed right before
 *                     the call, and RMDIR removes the renamed file and its folder right
 *                     after it, as another process might. CALL is open (open, openat), write, fsync (fsync, fdatasync),
 *                     close, link (link, linkat), rename (rename, renameat, renameat2),
 *                     syncfs, fchmod or fchown.
 *   TERVOX_FAULT_LOG  a file that gets a line "CALL N" for every counted call, and
 *                     "CALL N ERROR" for one made to fail, before it happens */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum Call { kOpen, kWrite, kFsync, kClose, kLink, kRename, kSyncfs, kFchmod, kFchown, kCalls };
static const char* const kCallNames[kCalls] = {"open",   "write",  "fsync",  "close", "link",
                                               "rename", "syncfs", "fchmod", "fchown"};

struct Fault
{
    int call;
    long nth;
    int error; /* 0: SIGKILL; kGone, kRmdir: what another process does */
    const char* errorName;
};

static struct Fault faults[8];
static int faultCount;
static long counts[kCalls];
static char folder[4096];
static size_t folderLength;
static int logFd = -1;
static int started;
/* Descriptors opened on a file in the folder. */
static unsigned char watched[65536];

enum { kGone = -1, kRmdir = -2 };
/* The action of the fault that the last counted call met, when it is no error. */
static int action;

static const struct
{
    const char* name;
    int error;
} kErrors[] = {{"EIO", EIO},     {"ENOSPC", ENOSPC},         {"EDQUOT", EDQUOT},
               {"EROFS", EROFS}, {"EACCES", EACCES},         {"EINVAL", EINVAL},
               {"EBADF", EBADF}, {"EOPNOTSUPP", EOPNOTSUPP}, {"KILL", 0},
               {"GONE", kGone},  {"RMDIR", kRmdir}};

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
    const char* dir = getenv("TERVOX_FAULT_DIR");
    if (dir != NULL && strlen(dir) < sizeof folder) {
        strcpy(folder, dir);
        folderLength = strlen(folder);
        while (folderLength > 1 && folder[folderLength - 1] == '/') folder[--folderLength] = '\0';
    }
    const char* log = getenv("TERVOX_FAULT_LOG");
    if (log != NULL) {
        int (*realOpen)(const char*, int, ...) = next("open");
        logFd = realOpen(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    const char* list = getenv("TERVOX_FAULTS");
    while (list != NULL && *list != '\0' && faultCount < 8) {
        char name[32];
        char error[32];
        long nth = 0;
        int used = 0;
        if (sscanf(list, "%31[a-z]:%ld:%31[A-Z]%n", name, &nth, error, &used) != 3) abort();
        struct Fault* fault = &faults[faultCount];
        fault->call = -1;
        for (int c = 0; c < kCalls; ++c) {
            if (strcmp(name, kCallNames[c]) == 0) fault->call = c;
        }
        fault->errorName = NULL;
        for (size_t e = 0; e < sizeof kErrors / sizeof kErrors[0]; ++e) {
            if (strcmp(error, kErrors[e].name) == 0) {
                fault->error = kErrors[e].error;
                fault->errorName = kErrors[e].name;
            }
        }
        if (fault->call < 0 || fault->errorName == NULL) abort();
        fault->nth = nth;
        ++faultCount;
        list += used;
        if (*list == ',') ++list;
    }
}

static int inFolder(const char* path)
{
    if (folderLength == 0 || path == NULL) return 0;
    if (strncmp(path, folder, folderLength) != 0) return 0;
    return path[folderLength] == '\0' || path[folderLength] == '/';
}

static int isWatched(int fd)
{
    return fd >= 0 && fd < (int)sizeof watched && watched[fd];
}

static void watch(int fd, int on)
{
    if (fd >= 0 && fd < (int)sizeof watched) watched[fd] = (unsigned char)on;
}

static void writeLog(const char* text)
{
    if (logFd < 0) return;
    ssize_t (*realWrite)(int, const void*, size_t) = next("write");
    if (realWrite(logFd, text, strlen(text)) < 0) abort();
}

/* Counts a call that concerns the folder; returns -1 with errno set when it is to fail.
 * Sets `action` to what another process does around a call that goes ahead, if anything. */
static int fault(int call)
{
    start();
    action = 0;
    const long nth = ++counts[call];
    for (int i = 0; i < faultCount; ++i) {
        if (faults[i].call != call || faults[i].nth != nth) continue;
        char line[96];
        snprintf(line, sizeof line, "%s %ld %s\n", kCallNames[call], nth, faults[i].errorName);
        writeLog(line);
        if (faults[i].error == 0) raise(SIGKILL);
        if (faults[i].error < 0) {
            action = faults[i].error;
            return 0;
        }
        errno = faults[i].error;
        return -1;
    }
    char line[64];
    snprintf(line, sizeof line, "%s %ld\n", kCallNames[call], nth);
    writeLog(line);
    return 0;
}

static int mayFollow(const char* path)
{
    start();
    return inFolder(path);
}

static int openIn(int dirfd, const char* path, int flags, mode_t mode)
{
    int (*realOpenat)(int, const char*, int, ...) = next("openat");
    const int counted = (path[0] == '/' || dirfd == AT_FDCWD) && mayFollow(path);
    if (counted && fault(kOpen) != 0) return -1;
    const int fd = realOpenat(dirfd, path, flags, mode);
    if (counted) watch(fd, 1);
    return fd;
}

#include "../support/openwrappers.h"

ssize_t write(int fd, const void* data, size_t size)
{
    ssize_t (*realWrite)(int, const void*, size_t) = next("write");
    if (isWatched(fd) && fault(kWrite) != 0) return -1;
    return realWrite(fd, data, size);
}

int fsync(int fd)
{
    int (*realFsync)(int) = next("fsync");
    if (isWatched(fd) && fault(kFsync) != 0) return -1;
    return realFsync(fd);
}

int fdatasync(int fd)
{
    int (*realFdatasync)(int) = next("fdatasync");
    if (isWatched(fd) && fault(kFsync) != 0) return -1;
    return realFdatasync(fd);
}

int syncfs(int fd)
{
    int (*realSyncfs)(int) = next("syncfs");
    if (isWatched(fd) && fault(kSyncfs) != 0) return -1;
    return realSyncfs(fd);
}

/* A failed close still closes the descriptor, as Linux does. */
int close(int fd)
{
    int (*realClose)(int) = next("close");
    const int counted = isWatched(fd);
    watch(fd, 0);
    if (counted && fault(kClose) != 0) {
        const int error = errno;
        realClose(fd);
        errno = error;
        return -1;
    }
    return realClose(fd);
}

int fchmod(int fd, mode_t mode)
{
    int (*realFchmod)(int, mode_t) = next("fchmod");
    if (isWatched(fd) && fault(kFchmod) != 0) return -1;
    return realFchmod(fd, mode);
}

int fchown(int fd, uid_t owner, gid_t group)
{
    int (*realFchown)(int, uid_t, gid_t) = next("fchown");
    if (isWatched(fd) && fault(kFchown) != 0) return -1;
    return realFchown(fd, owner, group);
}

int dup(int fd)
{
    int (*realDup)(int) = next("dup");
    const int copy = realDup(fd);
    if (isWatched(fd)) watch(copy, 1);
    return copy;
}

int fcntl(int fd, int command, ...)
{
    int (*realFcntl)(int, int, ...) = next("fcntl");
    va_list args;
    va_start(args, command);
    void* argument = va_arg(args, void*);
    va_end(args);
    const int result = realFcntl(fd, command, argument);
    if ((command == F_DUPFD || command == F_DUPFD_CLOEXEC) && isWatched(fd)) watch(result, 1);
    return result;
}

int link(const char* from, const char* to)
{
    int (*realLink)(const char*, const char*) = next("link");
    if (mayFollow(to) && fault(kLink) != 0) return -1;
    return realLink(from, to);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags)
{
    int (*realLinkat)(int, const char*, int, const char*, int) = next("linkat");
    if (mayFollow(to) && fault(kLink) != 0) return -1;
    return realLinkat(fromDir, from, toDir, to, flags);
}

/* Counts a rename of `from` to `to`; returns -1 with errno set when it is to fail. With
 * GONE, `from` is removed now; with RMDIR, `renamed` must be called after the rename. */
static int renaming(int fromDir, const char* from, const char* to)
{
    if (!mayFollow(to)) {
        action = 0;
        return 0;
    }
    if (fault(kRename) != 0) return -1;
    if (action == kGone) unlinkat(fromDir, from, 0);
    return 0;
}

/* After a rename to `to` that `result` says went through: with RMDIR the file and its
 * folder are removed. Returns `result`. */
static int renamed(int result, int toDir, const char* to)
{
    if (result != 0 || action != kRmdir) return result;
    const int error = errno;
    unlinkat(toDir, to, 0);
    char parent[4096];
    snprintf(parent, sizeof parent, "%s", to);
    char* slash = strrchr(parent, '/');
    if (slash != NULL && slash != parent) {
        *slash = '\0';
        unlinkat(toDir, parent, AT_REMOVEDIR);
    }
    errno = error;
    return result;
}

int rename(const char* from, const char* to)
{
    int (*realRename)(const char*, const char*) = next("rename");
    if (renaming(AT_FDCWD, from, to) != 0) return -1;
    return renamed(realRename(from, to), AT_FDCWD, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to)
{
    int (*realRenameat)(int, const char*, int, const char*) = next("renameat");
    if (renaming(fromDir, from, to) != 0) return -1;
    return renamed(realRenameat(fromDir, from, toDir, to), toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags)
{
    int (*realRenameat2)(int, const char*, int, const char*, unsigned) = next("renameat2");
    if (renaming(fromDir, from, to) != 0) return -1;
    return renamed(realRenameat2(fromDir, from, toDir, to, flags), toDir, to);
}
