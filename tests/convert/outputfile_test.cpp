// The output writer behaves as a plain open for writing where that would succeed or fail,
// and an earlier file is either left as it was or replaced whole.
#include "convert/outputfile.h"

#include "convert/outputfile_detail.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <system_error>
#include <thread>

#include "support/childprocess.h"
#include "support/tempfolder.h"
#include "support/testdata.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// The names in a folder, sorted.
std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string createMessage(const std::string& path, int error)
{
    return "Unable to create file \"" + path + "\": " + std::generic_category().message(error);
}

class SaveOutputFileTest : public testdata::TempFolderTest
{
};

// Every behaviour both with the unnamed temporary file of Linux and with the named one of
// other systems and file systems.
class ReplaceTest : public SaveOutputFileTest, public testing::WithParamInterface<bool>
{
protected:
    void save(const std::string& path, const std::vector<std::string_view>& pieces) const
    {
        outputfile::saveOutputFile(path, pieces, outputfile::SaveOptions{GetParam()});
    }
};

INSTANTIATE_TEST_SUITE_P(TemporaryFiles, ReplaceTest, testing::Bool(), [](const auto& row) {
    return std::string(row.param ? "Unnamed" : "Named");
});

TEST_P(ReplaceTest, WritesThePiecesExactlyAndLeavesNoTemporaryFile)
{
    const fs::path target = dir / "out.JSON";
    for (const char* earlier : {"", "an earlier, longer file that is replaced whole"}) {
        SCOPED_TRACE(earlier);
        if (*earlier != '\0') testdata::WriteBytes(target, earlier);
        save(target.string(), {"[", "\r\n", "{\n\t\"a\": 1\n}", "\r\n", "]", "\r\n"});
        EXPECT_EQ(testdata::ReadBytes(target), "[\r\n{\n\t\"a\": 1\n}\r\n]\r\n");
        EXPECT_EQ(namesIn(dir), std::vector<std::string>{"out.JSON"});
    }
}

// The window shows what(), keeping its texts; the command line FullMessageOf, which names
// the file and the cause.
TEST(FileErrorTexts, TheWindowKeepsItsTextsAndTheCommandLineNamesFileAndCause)
{
    const std::string path = "dir/out.JSON";
    const std::string cause = std::generic_category().message(ENOSPC);
    const std::string written = "Unable to write file \"dir/out.JSON\": " + cause;
    const std::string created = "Unable to create file \"dir/out.JSON\": " + cause;
    const std::string notDurable =
        written + "; the new content is in place but may not survive a power loss";
    struct Row
    {
        const char* name;
        std::function<void()> raise;
        std::string shown;
        std::string printed;
    };
    const std::vector<Row> rows{
        {"write", [&] { outputfile::throwWriteError(ENOSPC, path); }, "Stream write error",
         written},
        {"rename", [&] { outputfile::throwPlaceError(ENOSPC, path); }, created, written},
        {"folder flush", [&] { outputfile::throwNotDurable(ENOSPC, path); }, notDurable,
         notDurable},
        {"create", [&] { outputfile::throwCreateError(ENOSPC, path); }, created, created},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            row.raise();
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), row.shown);
            EXPECT_EQ(FullMessageOf(e), row.printed);
        }
    }
}

TEST_P(ReplaceTest, CreateErrorsNameThePath)
{
    struct Row
    {
        const char* name;
        fs::path target;
        int error;
    };
    fs::create_directory(dir / "folder");
    std::vector<Row> rows{
        {"missing folder", dir / "missing" / "out.JSON", ENOENT},
        {"a folder", dir / "folder", EISDIR},
    };
#ifndef _WIN32
    fs::create_symlink("loop-b", dir / "loop-a");
    fs::create_symlink("loop-a", dir / "loop-b");
    rows.push_back(
        {"a name longer than the file system takes", dir / std::string(256, 'n'), ENAMETOOLONG});
    rows.push_back({"links in a loop", dir / "loop-a", ELOOP});
#endif
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = row.target.string();
        try {
            save(path, {"x"});
            ADD_FAILURE() << "expected a create error";
        } catch (const std::system_error& e) {
            EXPECT_EQ(std::string(e.what()), createMessage(path, row.error));
        }
    }
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
#ifdef _WIN32
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"folder"});
#else
    EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"folder", "loop-a", "loop-b"}));
#endif
}

// What a killed run left: the program's own temporary files, and only those of the user's
// that have not changed for the leftover age.
TEST_P(ReplaceTest, OldTemporaryFilesOfTheUsersOwnAreRemoved)
{
    const auto age = [&](const std::string& name, std::chrono::seconds by) {
        fs::last_write_time(dir / name, fs::file_time_type::clock::now() - by);
    };
    const std::chrono::seconds old = outputfile::kLeftoverAge + std::chrono::minutes(1);
    std::vector<std::string> names{".tervox-FFFFFFFF.tmp",  ".tervox-0123abc.tmp",
                                   "x.tervox-0123abcd.tmp", ".tervox-0123abcd.tmp.bak",
                                   ".tervox-0123abce.tmp",  "out.JSON"};
    for (const std::string& name : names) {
        testdata::WriteBytes(dir / name, "x");
        age(name, old);
    }
    // Young enough to be a concurrent run's.
    age(".tervox-0123abce.tmp", outputfile::kLeftoverAge - std::chrono::minutes(1));
    testdata::WriteBytes(dir / ".tervox-0123abcd.tmp", "left by a killed run");
    age(".tervox-0123abcd.tmp", old);
#ifndef _WIN32
    const auto ageLink = [&](const std::string& name, std::chrono::seconds by) {
        const struct timespec past
        {
            ::time(nullptr) - static_cast<time_t>(by.count()), 0
        };
        const struct timespec times[2] = {past, past};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    testdata::WriteBytes(dir / "target", "x");
    fs::create_symlink("target", dir / ".tervox-00000000.tmp");
    ageLink(".tervox-00000000.tmp", old);
    fs::create_directory(dir / ".tervox-11111111.tmp");
    age(".tervox-11111111.tmp", old);
    names.insert(names.end(), {".tervox-00000000.tmp", ".tervox-11111111.tmp", "target"});
    if (::geteuid() == 0 && testsupport::OrdinaryUser() != nullptr) {
        testdata::WriteBytes(dir / ".tervox-22222222.tmp", "someone else's");
        testsupport::GiveToOrdinaryUser(dir / ".tervox-22222222.tmp");
        age(".tervox-22222222.tmp", old);
        names.push_back(".tervox-22222222.tmp");
    }
#endif
    std::sort(names.begin(), names.end());

    save((dir / "out.JSON").string(), {"new"});
    EXPECT_EQ(namesIn(dir), names);
    EXPECT_EQ(testdata::ReadBytes(dir / "out.JSON"), "new");
}

// Only what the writer itself names its temporary files is ever taken for a leftover:
// ".tervox-", eight lowercase hexadecimal digits, ".tmp". Every other name stays, however
// old and however close to it.
TEST_P(ReplaceTest, OnlyExactTemporaryNamesAreTakenForLeftovers)
{
    struct Row
    {
        const char* name;
        bool removed;
    };
    // The digits differ from row to row: Windows does not tell names apart by case.
    const Row rows[] = {
        {".tervox-0123abcd.tmp", true},      {".tervox-456789ef.tmp", true},
        {".tervox-00000000.tmp", true},      {".tervox-1234567.tmp", false},
        {".tervox-234567890.tmp", false},    {".tervox-3456789A.tmp", false},
        {".tervox-4567890g.tmp", false},     {".tervox-56789abc0x.tmp", false},
        {".tervox-6789abcd.tmp.tmp", false}, {".tervox-789abcde-.tmp", false},
        {".tervox-89abcdef.TMP", false},     {".TERVOX-9abcdef0.tmp", false},
        {".tervox-abcdef01.tm", false},      {".tervox-bcdef012tmp", false},
        {"tervox-cdef0123.tmp", false},      {"..tervox-def01234.tmp", false},
        {".tervox-ef012345.tmp~", false},    {".tervox_f0123456.tmp", false},
        {".tervox-+1234567.tmp", false},     {".tervox- 2345678.tmp", false},
    };
    std::vector<std::string> kept{"out.JSON"};
    for (const Row& row : rows) {
        testdata::WriteBytes(dir / row.name, "x");
        fs::last_write_time(dir / row.name, fs::file_time_type::clock::now() -
                                                outputfile::kLeftoverAge - std::chrono::hours(1));
        if (!row.removed) kept.push_back(row.name);
    }
    std::sort(kept.begin(), kept.end());

    save((dir / "out.JSON").string(), {"new"});
    EXPECT_EQ(namesIn(dir), kept);
    EXPECT_EQ(testdata::ReadBytes(dir / "out.JSON"), "new");
}

#ifdef _WIN32

// Windows refuses to write a read-only file, administrators included.
TEST_P(ReplaceTest, AReadOnlyFileIsRefused)
{
    const fs::path target = dir / "out.JSON";
    testdata::WriteBytes(target, "earlier");
    ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
    try {
        save(target.string(), {"new"});
        ADD_FAILURE() << "expected a create error";
    } catch (const std::system_error& e) {
        EXPECT_EQ(std::string(e.what()), createMessage(target.string(), EACCES));
    }
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(testdata::ReadBytes(target), "earlier");
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"out.JSON"});
}

#else

struct stat statOf(const fs::path& path)
{
    struct stat st
    {
    };
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// What an ordinary user (not root) meets, each situation in a folder of its own: the
// writer succeeds and fails where a plain open for writing would.
TEST_P(ReplaceTest, AnOrdinaryUserWritesWhereAPlainWriteWould)
{
    const bool root = ::geteuid() == 0;
    const std::string longName = std::string(245, 'n') + ".JSON";  // 250 bytes
    struct Row
    {
        const char* folder;
        bool twoUsers;                               // needs root to make a file of someone else's
        std::function<void(const fs::path&)> setUp;  // made by the user who runs the tests
        std::string output;                          // in the folder
        int error;                                   // 0: written
        std::string file;                            // that ends up holding "new" or "earlier"
        std::vector<std::string> names;              // what the folder holds afterwards
        std::function<void(const fs::path&)> check;  // more checks, as the ordinary user
    };
    ino_t inPlaceInode = 0;
    ino_t stickyInode = 0;
    const std::vector<Row> rows{
        {"read-only",
         false,
         [](const fs::path& f) {
             testdata::WriteBytes(f / "out.JSON", "earlier");
             ::chmod((f / "out.JSON").c_str(), 0444);
         },
         "out.JSON",
         EACCES,
         "out.JSON",
         {"out.JSON"},
         {}},
        {"writable file, folder takes no new file",
         false,
         [&](const fs::path& f) {
             testdata::WriteBytes(f / "out.JSON", "earlier, and longer than the new content");
             ::chmod((f / "out.JSON").c_str(), 0640);
             inPlaceInode = statOf(f / "out.JSON").st_ino;
         },
         "out.JSON",
         0,
         "out.JSON",
         {"out.JSON"},
         [&](const fs::path& f) {
             EXPECT_EQ(statOf(f / "out.JSON").st_ino, inPlaceInode);
             EXPECT_EQ(statOf(f / "out.JSON").st_mode & 07777, 0640u);
         }},
        {"new file, folder takes no new file",
         false,
         [](const fs::path&) {},
         "out.JSON",
         EACCES,
         "out.JSON",
         {},
         {}},
        {"250-byte name", false, [](const fs::path&) {}, longName, 0, longName, {longName}, {}},
        {"dangling link",
         false,
         [](const fs::path& f) { fs::create_symlink("made.JSON", f / "link.JSON"); },
         "link.JSON",
         0,
         "made.JSON",
         {"link.JSON", "made.JSON"},
         [](const fs::path& f) {
             EXPECT_TRUE(fs::is_symlink(f / "link.JSON"));
             EXPECT_EQ(fs::read_symlink(f / "link.JSON"), "made.JSON");
         }},
        {"someone else's read-only file",
         true,
         [](const fs::path& f) {
             testdata::WriteBytes(f / "out.JSON", "earlier");
             ::chmod((f / "out.JSON").c_str(), 0444);
         },
         "out.JSON",
         EACCES,
         "out.JSON",
         {"out.JSON"},
         {}},
        // The user may write the file but not keep its owner: the new file is the user's,
        // without the set-user-id and set-group-id bits of someone else's file.
        {"someone else's writable file",
         true,
         [](const fs::path& f) {
             testdata::WriteBytes(f / "out.JSON", "earlier");
             ::chmod((f / "out.JSON").c_str(), 06666);
             ::chmod(f.c_str(), 0777);
         },
         "out.JSON",
         0,
         "out.JSON",
         {"out.JSON"},
         [](const fs::path& f) {
             EXPECT_EQ(statOf(f / "out.JSON").st_uid, ::geteuid());
             EXPECT_EQ(statOf(f / "out.JSON").st_mode & 07777, 0666u);
         }},
        // A folder with the sticky bit (as /tmp) lets only a file's owner replace it.
        {"someone else's writable file, sticky folder",
         true,
         [&](const fs::path& f) {
             testdata::WriteBytes(f / "out.JSON", "earlier");
             ::chmod((f / "out.JSON").c_str(), 0666);
             ::chmod(f.c_str(), 01777);
             stickyInode = statOf(f / "out.JSON").st_ino;
         },
         "out.JSON",
         0,
         "out.JSON",
         {"out.JSON"},
         [&](const fs::path& f) {
             EXPECT_EQ(statOf(f / "out.JSON").st_ino, stickyInode);
             EXPECT_EQ(statOf(f / "out.JSON").st_uid, 0u);
         }},
    };
    for (const Row& row : rows) {
        if (row.twoUsers && !root) continue;
        const fs::path folder = dir / row.folder;
        fs::create_directory(folder);
        row.setUp(folder);
        if (!row.twoUsers) {
            testsupport::GiveToOrdinaryUser(folder);
            for (const auto& entry : fs::directory_iterator(folder)) {
                testsupport::GiveToOrdinaryUser(entry.path());
            }
        }
    }
    // Made last, by their owner: no new file may be made in them.
    ::chmod((dir / rows[1].folder).c_str(), 0555);
    ::chmod((dir / rows[2].folder).c_str(), 0555);
    testsupport::GiveToOrdinaryUser(dir);

    testsupport::RunAsOrdinaryUser(dir, [&] {
        ASSERT_NE(::geteuid(), 0u);
        for (const Row& row : rows) {
            if (row.twoUsers && !root) continue;
            SCOPED_TRACE(row.folder);
            const fs::path folder = row.folder;
            const std::string path = (folder / row.output).string();
            try {
                save(path, {"new"});
                EXPECT_EQ(row.error, 0);
            } catch (const std::exception& e) {
                EXPECT_EQ(std::string(e.what()), createMessage(path, row.error));
            }
            if (!row.names.empty()) {
                EXPECT_EQ(testdata::ReadBytes(folder / row.file),
                          row.error == 0 ? "new" : "earlier");
            }
            EXPECT_EQ(namesIn(folder), row.names);
            if (row.check) row.check(folder);
        }
    });
    if (!root) std::cout << "Not root: the cases that need someone else's file were left out\n";
}

TEST_P(ReplaceTest, RootReplacesAReadOnlyFileKeepingItsMode)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, whom a plain open lets write the file";
    const fs::path target = dir / "out.JSON";
    testdata::WriteBytes(target, "earlier");
    ::chmod(target.c_str(), 0444);
    save(target.string(), {"new"});
    EXPECT_EQ(testdata::ReadBytes(target), "new");
    EXPECT_EQ(statOf(target).st_mode & 07777, 0444u);
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"out.JSON"});
}

// Restores the process's umask.
struct UmaskGuard
{
    mode_t saved;
    explicit UmaskGuard(mode_t mask) : saved(::umask(mask)) {}
    ~UmaskGuard() { ::umask(saved); }
};

TEST_P(ReplaceTest, ANewFileFollowsTheUmaskAndAReplacedFileKeepsItsMode)
{
    for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
        SCOPED_TRACE(mask);
        const UmaskGuard guard(mask);
        const fs::path fresh = dir / "new.JSON";
        fs::remove(fresh);
        save(fresh.string(), {"x"});
        EXPECT_EQ(statOf(fresh).st_mode & 07777, 0666u & ~mask);

        for (const mode_t mode : {mode_t{0640}, mode_t{0604}, mode_t{0666}}) {
            SCOPED_TRACE(mode);
            const fs::path existing = dir / "old.JSON";
            testdata::WriteBytes(existing, "old");
            ::chmod(existing.c_str(), mode);
            save(existing.string(), {"new"});
            EXPECT_EQ(statOf(existing).st_mode & 07777, mode);
            EXPECT_EQ(testdata::ReadBytes(existing), "new");
        }
        // The writer leaves the umask alone.
        EXPECT_EQ(::umask(mask), mask);
    }
}

TEST_P(ReplaceTest, AWriteThatStopsShortLeavesTheEarlierFileIntact)
{
    const fs::path target = dir / "out.JSON";
    testdata::WriteBytes(target, "earlier content");
    // A file size limit makes the write stop short, as a full disk would.
    const auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit saved
    {
    };
    ::getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit limit = saved;
    limit.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const std::string big(100000, 'x');
    try {
        save(target.string(), {big});
        ADD_FAILURE() << "the short write must be reported";
    } catch (const FileWriteError& e) {
        // The window's text, and the command line's with the file and the cause.
        EXPECT_STREQ(e.what(), "Stream write error");
        EXPECT_EQ(e.Message(), "Unable to write file \"" + target.string() +
                                   "\": " + std::generic_category().message(EFBIG));
        EXPECT_FALSE(e.ContentInPlace());
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);
    EXPECT_EQ(testdata::ReadBytes(target), "earlier content");
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"out.JSON"});
}

// A full disk: a small file system of its own, mounted in a mount namespace of the
// child's own, so that it goes with the child whatever happens.
TEST_P(ReplaceTest, AFullDiskLeavesTheEarlierFileIntact)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
    const fs::path small = dir / "small";
    fs::create_directory(small);
    const int status = testsupport::RunInChild([&] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) {
            ::_exit(testsupport::kChildSkipped);
        }
        const fs::path target = small / "out.JSON";
        testdata::WriteBytes(target, "earlier content");
        try {
            save(target.string(), {std::string(1 << 20, 'x')});
            ADD_FAILURE() << "the full disk must be reported";
        } catch (const FileWriteError& e) {
            EXPECT_STREQ(e.what(), "Stream write error");
            EXPECT_EQ(e.Error(), ENOSPC);
        }
        EXPECT_EQ(testdata::ReadBytes(target), "earlier content");
        EXPECT_EQ(namesIn(small), std::vector<std::string>{"out.JSON"});
    });
    if (status == testsupport::kChildSkipped) GTEST_SKIP() << "could not mount a tmpfs";
    EXPECT_EQ(status, testsupport::kChildPassed);
}

// Pipes and devices are written directly, never renamed over.
TEST_P(ReplaceTest, APipeIsWrittenDirectly)
{
    const fs::path fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = testdata::ReadBytes(fifo); });
    save(fifo.string(), {"[", "\r\n"});
    reader.join();
    EXPECT_EQ(received, "[\r\n");
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"pipe"});
}

TEST_P(ReplaceTest, ALinkKeepsPointingAtTheReplacedFile)
{
    fs::create_directory(dir / "real");
    const fs::path real = dir / "real" / "real.JSON";
    testdata::WriteBytes(real, "old");
    ::chmod(real.c_str(), 0600);
    // A chain: a relative link to an absolute one.
    fs::create_symlink(real, dir / "absolute.JSON");
    fs::create_symlink("absolute.JSON", dir / "link.JSON");
    save((dir / "link.JSON").string(), {"new"});
    EXPECT_TRUE(fs::is_symlink(dir / "link.JSON"));
    EXPECT_TRUE(fs::is_symlink(dir / "absolute.JSON"));
    EXPECT_EQ(testdata::ReadBytes(real), "new");
    EXPECT_EQ(statOf(real).st_mode & 07777, 0600u);
    EXPECT_EQ(namesIn(dir / "real"), std::vector<std::string>{"real.JSON"});
}

#ifdef __linux__
// Bytes the process has handed to write() so far.
long long bytesWritten(pid_t pid)
{
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "wchar:") return value;
    }
    return -1;
}

// The unnamed temporary file goes with the process: a run killed while it writes leaves
// the earlier file and nothing else.
TEST_F(SaveOutputFileTest, ARunKilledWhileWritingLeavesOnlyTheEarlierFile)
{
    const fs::path target = dir / "out.JSON";
    testdata::WriteBytes(target, "earlier content");
    // 256 MB, written piece by piece: far more than the child can write while the parent
    // waits for its turn on a busy machine.
    const std::string block(64 << 10, 'x');
    const std::vector<std::string_view> pieces(4096, block);
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        std::fflush(stdout);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(ready[0]);
            // The child's first byte written; its count of bytes written starts at 0.
            if (::write(ready[1], "g", 1) != 1) ::_exit(2);
            SaveOutputFile(target.string(), pieces);
            ::_exit(0);
        }
        ::close(ready[1]);
        char go = 0;
        ASSERT_EQ(::read(ready[0], &go, 1), 1);
        ::close(ready[0]);
        // Killed as soon as the first piece is written.
        int status = 0;
        pid_t ended = 0;
        while (bytesWritten(pid) <= 1 && (ended = ::waitpid(pid, &status, WNOHANG)) == 0) {
        }
        if (ended == 0) {
            ::kill(pid, SIGKILL);
            ended = ::waitpid(pid, &status, 0);
        }
        ASSERT_EQ(ended, pid);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the run ended before it was killed";
        EXPECT_EQ(testdata::ReadBytes(target), "earlier content");
        EXPECT_EQ(namesIn(dir), std::vector<std::string>{"out.JSON"});
    }
}
#endif

#endif

}  // namespace
