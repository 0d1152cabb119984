/* A file system of one file, "disk", for a loop device to use as its disk: reads and writes
 * go to a backing file, and every write and every flush (an fsync of "disk", which is how
 * a loop device passes on its flushes) is appended to a log, so that the disk's state at
 * any moment can be rebuilt afterwards.
 *   blocklog BACKING LOG MOUNTPOINT
 * Log records: one byte 'W' or 'F', the offset and the length as little-endian 64-bit
 * numbers, then for 'W' the bytes written. */
#define FUSE_USE_VERSION 31
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int backing = -1;
static FILE* logFile;
static off_t diskSize;

static void logRecord(char type, uint64_t offset, uint64_t length, const void* data)
{
    fputc(type, logFile);
    fwrite(&offset, sizeof offset, 1, logFile);
    fwrite(&length, sizeof length, 1, logFile);
    if (data != NULL) fwrite(data, 1, length, logFile);
    /* What the log holds must never lag behind what the kernel was told. */
    fflush(logFile);
}

static int getattrOp(const char* path, struct stat* st, struct fuse_file_info* fi)
{
    (void)fi;
    memset(st, 0, sizeof *st);
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (strcmp(path, "/disk") != 0) return -ENOENT;
    st->st_mode = S_IFREG | 0600;
    st->st_nlink = 1;
    st->st_size = diskSize;
    return 0;
}

static int readdirOp(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                     struct fuse_file_info* fi, enum fuse_readdir_flags flags)
{
    (void)offset;
    (void)fi;
    (void)flags;
    if (strcmp(path, "/") != 0) return -ENOENT;
    fill(buffer, ".", NULL, 0, 0);
    fill(buffer, "..", NULL, 0, 0);
    fill(buffer, "disk", NULL, 0, 0);
    return 0;
}

static int openOp(const char* path, struct fuse_file_info* fi)
{
    if (strcmp(path, "/disk") != 0) return -ENOENT;
    /* Every write reaches this program at once: no page cache of ours between. */
    fi->direct_io = 1;
    return 0;
}

static int readOp(const char* path, char* buffer, size_t size, off_t offset,
                  struct fuse_file_info* fi)
{
    (void)path;
    (void)fi;
    const ssize_t done = pread(backing, buffer, size, offset);
    return done < 0 ? -errno : (int)done;
}

static int writeOp(const char* path, const char* data, size_t size, off_t offset,
                   struct fuse_file_info* fi)
{
    (void)path;
    (void)fi;
    if (offset + (off_t)size > diskSize) return -ENOSPC;
    const ssize_t done = pwrite(backing, data, size, offset);
    if (done < 0) return -errno;
    logRecord('W', (uint64_t)offset, (uint64_t)done, data);
    return (int)done;
}

static int fsyncOp(const char* path, int dataOnly, struct fuse_file_info* fi)
{
    (void)path;
    (void)dataOnly;
    (void)fi;
    logRecord('F', 0, 0, NULL);
    return 0;
}

static const struct fuse_operations operations = {
    .getattr = getattrOp,
    .readdir = readdirOp,
    .open = openOp,
    .read = readOp,
    .write = writeOp,
    .fsync = fsyncOp,
};

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: blocklog BACKING LOG MOUNTPOINT\n");
        return 2;
    }
    backing = open(argv[1], O_RDWR);
    logFile = fopen(argv[2], "wb");
    struct stat st;
    if (backing < 0 || logFile == NULL || fstat(backing, &st) != 0) {
        perror("blocklog");
        return 1;
    }
    diskSize = st.st_size;
    /* Foreground, one thread: the log's order is the order the kernel sent the requests. */
    char* fuseArgs[] = {argv[0], "-f", "-s", argv[3], NULL};
    return fuse_main(4, fuseArgs, &operations, NULL);
}
