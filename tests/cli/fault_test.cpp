// The program itself, under a preloaded library that makes one of the output writer's file
// calls fail or kills the program right before it: the earlier file stays whole or is
// replaced whole, the message names the file and the cause, and the temporary file that a
// killed run leaves is removed by a later run once it is old enough.
#include "convert/outputfile.h"
#include "convert/outputfile_detail.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "support/tempfolder.h"
#include "support/testdata.h"

namespace fs = std::filesystem;

namespace {

const std::string kEarlier = "earlier content";

// What a fault does to the run.
enum class Effect {
    kCreateError,  // exit 1, "Unable to create file", the earlier file intact
    kWriteError,   // exit 1, "Unable to write file", the earlier file intact
    kNotDurable,   // exit 1, the new file in place and named, but maybe not on disk
    kWritten,      // exit 0: the writer went another way
};

// What a run killed right before the call leaves besides the output file.
enum class Killed {
    kOldNothingLeft,    // the earlier file, nothing else
    kOldTemporaryLeft,  // the earlier file and a temporary file
    kNewNothingLeft,    // the new file, nothing else
};

struct CallCase
{
    const char* name;
    std::string setUp;  // faults that set the scene: "CALL:N:ERROR," each
    std::string call;   // the call that fails: "CALL:N"
    Effect onError;     // with EIO, ENOSPC, EDQUOT
    Effect onReadOnly;  // with EROFS
    Killed onKill;
};

std::ostream& operator<<(std::ostream& os, const CallCase& c)
{
    return os << c.name;
}

struct Outcome
{
    int status = -1;  // the exit status, or 128 and the signal
    std::string out;
    std::string err;
    std::string log;  // the calls that the library counted
};

// The line that the library logs for a call made to fail: "CALL N ERROR".
std::string loggedFault(std::string call, std::string_view error)
{
    std::replace(call.begin(), call.end(), ':', ' ');
    return call + " " + std::string(error) + "\n";
}

class FaultFixture : public testdata::TempFolderTest
{
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        m_folder = dir / "out";
        fs::create_directory(m_folder);
        m_export = dir / "export.json";
        testdata::WriteBytes(m_export, testdata::Read("boiler-export.json"));
        m_output = m_folder / "out.JSON";
    }

    // Runs the program on the export with the library preloaded and `faults` as its orders.
    Outcome run(const std::string& faults) const
    {
        const fs::path out = dir / "stdout";
        const fs::path err = dir / "stderr";
        const fs::path log = dir / "log";
        fs::remove(log);
        std::fflush(stdout);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (outFd < 0 || errFd < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0) {
                ::_exit(126);
            }
            ::setenv("LD_PRELOAD", TERVOX_FAULT_SHIM, 1);
            ::setenv("TERVOX_FAULT_DIR", m_folder.c_str(), 1);
            ::setenv("TERVOX_FAULTS", faults.c_str(), 1);
            ::setenv("TERVOX_FAULT_LOG", log.c_str(), 1);
            // A sanitized program wants its runtime first among the libraries.
            const char* asan = std::getenv("ASAN_OPTIONS");
            const std::string asanOptions =
                (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : std::string()) +
                "verify_asan_link_order=0";
            ::setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
            const std::string output = m_output.string();
            const std::string exportPath = m_export.string();
            const char* args[] = {TERVOX_CONVERT, "--ip",     "10.0.0.5",     "--name",
                                  "Boiler",       "--output", output.c_str(), exportPath.c_str(),
                                  nullptr};
            ::execv(TERVOX_CONVERT, const_cast<char* const*>(args));
            ::_exit(127);
        }
        Outcome outcome;
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return outcome;
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        outcome.out = testdata::ReadBytes(out);
        outcome.err = testdata::ReadBytes(err);
        outcome.log = testdata::ReadBytes(log);
        return outcome;
    }

    // Empties the output folder and puts the earlier file back.
    void reset() const
    {
        for (const fs::directory_entry& entry : fs::directory_iterator(m_folder)) {
            fs::remove(entry.path());
        }
        testdata::WriteBytes(m_output, kEarlier);
    }

    // The temporary files in the output folder.
    std::vector<fs::path> temporaries() const
    {
        std::vector<fs::path> found;
        for (const fs::directory_entry& entry : fs::directory_iterator(m_folder)) {
            if (entry.path() != m_output) found.push_back(entry.path());
        }
        return found;
    }

    bool holdsNewContent() const
    {
        return testdata::MaskIds(testdata::ReadBytes(m_output)) ==
               testdata::Read("boiler-device.JSON");
    }

    std::string messageOf(const char* what, int error) const
    {
        return std::string(what) + " \"" + m_output.string() +
               "\": " + std::generic_category().message(error);
    }

    // Checks a run whose fault made the writer report `effect`, or go another way.
    void checkError(const Outcome& r, Effect effect, int error) const
    {
        const bool written = effect == Effect::kWritten || effect == Effect::kNotDurable;
        EXPECT_EQ(r.status, effect == Effect::kWritten ? 0 : 1);
        EXPECT_EQ(r.out, written ? m_output.string() + "\n" : "");
        switch (effect) {
            case Effect::kCreateError:
                EXPECT_EQ(r.err, messageOf("Unable to create file", error) + "\n");
                break;
            case Effect::kWriteError:
                EXPECT_EQ(r.err, messageOf("Unable to write file", error) + "\n");
                break;
            case Effect::kNotDurable:
                EXPECT_EQ(r.err,
                          messageOf("Unable to write file", error) + "; " + kNotDurableText + "\n");
                break;
            case Effect::kWritten:
                EXPECT_EQ(r.err, "");
                break;
        }
        if (written) {
            EXPECT_TRUE(holdsNewContent());
        } else {
            EXPECT_EQ(testdata::ReadBytes(m_output), kEarlier);
        }
        EXPECT_EQ(temporaries(), std::vector<fs::path>{});
    }

    fs::path m_folder;
    fs::path m_export;
    fs::path m_output;
};

class FaultTest : public FaultFixture, public testing::WithParamInterface<CallCase>
{
};

TEST_P(FaultTest, TheFileIsWholeAndTheMessageSaysWhy)
{
    const CallCase& c = GetParam();
    struct Error
    {
        const char* name;
        int error;
    };
    for (const Error e : {Error{"EIO", EIO}, Error{"ENOSPC", ENOSPC}, Error{"EDQUOT", EDQUOT},
                          Error{"EROFS", EROFS}}) {
        SCOPED_TRACE(e.name);
        reset();
        const Outcome r = run(c.setUp + c.call + ":" + e.name);
        // The fault was met: the library logged it.
        EXPECT_NE(r.log.find(loggedFault(c.call, e.name)), std::string::npos) << r.log;
        checkError(r, e.error == EROFS ? c.onReadOnly : c.onError, e.error);
    }
}

TEST_P(FaultTest, AKilledRunLeavesAWholeFileAndAnyLeftoverGoesLater)
{
    const CallCase& c = GetParam();
    reset();
    const Outcome r = run(c.setUp + c.call + ":KILL");
    EXPECT_NE(r.log.find(loggedFault(c.call, "KILL")), std::string::npos) << r.log;
    EXPECT_EQ(r.status, 128 + SIGKILL) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    if (c.onKill == Killed::kNewNothingLeft) {
        EXPECT_TRUE(holdsNewContent());
    } else {
        EXPECT_EQ(testdata::ReadBytes(m_output), kEarlier);
    }
    const std::vector<fs::path> left = temporaries();
    if (c.onKill != Killed::kOldTemporaryLeft) {
        EXPECT_EQ(left, std::vector<fs::path>{});
        return;
    }
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(outputfile::isTemporaryName(left[0].filename().string())) << left[0];

    // A run soon after spares it: it may be a concurrent run's.
    const Outcome next = run("");
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_TRUE(holdsNewContent());
    EXPECT_EQ(temporaries(), left);

    // Once it is old enough, the next run removes it.
    fs::last_write_time(
        left[0], fs::last_write_time(left[0]) - outputfile::kLeftoverAge - std::chrono::minutes(1));
    const Outcome later = run("");
    EXPECT_EQ(later.status, 0) << later.err;
    EXPECT_TRUE(holdsNewContent());
    EXPECT_EQ(temporaries(), std::vector<fs::path>{});
}

// The writer's calls when it replaces a file, in order. The first open is that of the file
// it replaces; the second makes the unnamed temporary file, a third (if that fails) a named
// one; after the rename one opens the folder to flush it.
const std::string kNamed = "open:2:EOPNOTSUPP,";  // a file system without unnamed files
const std::string kFolderUnreadable = "open:3:EACCES,";
INSTANTIATE_TEST_SUITE_P(
    WriterCalls, FaultTest,
    testing::Values(
        // Both the unnamed and the named temporary file fail to be made; a read-only
        // folder takes the file written where it lies.
        CallCase{"MakingTheTemporaryFile", "open:2:EIO,", "open:3", Effect::kCreateError,
                 Effect::kWritten, Killed::kOldNothingLeft},
        CallCase{"GivingItTheOwner", "", "fchown:1", Effect::kCreateError, Effect::kCreateError,
                 Killed::kOldNothingLeft},
        CallCase{"GivingItTheMode", "", "fchmod:1", Effect::kCreateError, Effect::kCreateError,
                 Killed::kOldNothingLeft},
        CallCase{"WritingIt", "", "write:3", Effect::kWriteError, Effect::kWriteError,
                 Killed::kOldNothingLeft},
        CallCase{"FlushingIt", "", "fsync:1", Effect::kWriteError, Effect::kWriteError,
                 Killed::kOldNothingLeft},
        // A file that cannot be named is written again as a named one.
        CallCase{"NamingIt", "", "link:1", Effect::kWritten, Effect::kWritten,
                 Killed::kOldNothingLeft},
        CallCase{"ClosingIt", "", "close:1", Effect::kWriteError, Effect::kWriteError,
                 Killed::kOldTemporaryLeft},
        // A folder where the file cannot be replaced takes it written where it lies.
        CallCase{"RenamingItOverTheFile", "", "rename:1", Effect::kWriteError, Effect::kWritten,
                 Killed::kOldTemporaryLeft},
        CallCase{"FlushingTheFolder", "", "fsync:2", Effect::kNotDurable, Effect::kNotDurable,
                 Killed::kNewNothingLeft},
        CallCase{"FlushingTheFileSystemOfAnUnreadableFolder", kFolderUnreadable, "syncfs:1",
                 Effect::kNotDurable, Effect::kNotDurable, Killed::kNewNothingLeft},
        CallCase{"WritingANamedFile", kNamed, "write:3", Effect::kWriteError, Effect::kWriteError,
                 Killed::kOldTemporaryLeft},
        CallCase{"FlushingANamedFile", kNamed, "fsync:1", Effect::kWriteError, Effect::kWriteError,
                 Killed::kOldTemporaryLeft},
        CallCase{"RenamingANamedFile", kNamed, "rename:1", Effect::kWriteError, Effect::kWritten,
                 Killed::kOldTemporaryLeft}),
    [](const auto& row) { return std::string(row.param.name); });

// Errors of flushing a folder that are no failure, and a folder that cannot be opened.
TEST_F(FaultFixture, AFolderThatCannotBeFlushedOrOpenedIsNoError)
{
    struct Row
    {
        const char* faults;
        const char* logged;  // a call the run must have made
    };
    for (const Row row :
         {Row{"fsync:2:EINVAL", "fsync 2 EINVAL\n"}, Row{"fsync:2:EBADF", "fsync 2 EBADF\n"},
          Row{"open:3:EACCES", "syncfs 1\n"}}) {
        SCOPED_TRACE(row.faults);
        reset();
        const Outcome r = run(row.faults);
        EXPECT_NE(r.log.find(row.logged), std::string::npos) << r.log;
        checkError(r, Effect::kWritten, 0);
    }
}

// Another run's cleanup removed the temporary file, complete and flushed, before it could
// be renamed over the output (it had gone unmodified for an hour): the message says that,
// not merely "No such file", and the earlier file stays.
TEST_F(FaultFixture, ATemporaryFileRemovedBeforeTheRenameIsNamedAsTheCause)
{
    const std::regex message("Unable to write file \"" + m_output.string() +
                             "\": the temporary file \"\\.tervox-[0-9a-f]{8}\\.tmp\" in that "
                             "folder was removed before the rename; the file at that path is "
                             "left as it was\n");
    for (const std::string& setUp : {std::string(), kNamed}) {
        SCOPED_TRACE(setUp.empty() ? "unnamed temporary file" : "named temporary file");
        reset();
        const Outcome r = run(setUp + "rename:1:GONE");
        EXPECT_NE(r.log.find("rename 1 GONE\n"), std::string::npos) << r.log;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(std::regex_match(r.err, message)) << r.err;
        EXPECT_EQ(testdata::ReadBytes(m_output), kEarlier);
        EXPECT_EQ(temporaries(), std::vector<fs::path>{});
    }
}

// What happens to the file after it was put in place is no failure of the export: another
// process that removes it and its folder right after the rename leaves exit status 0.
TEST_F(FaultFixture, AFileRemovedWithItsFolderRightAfterTheRenameIsStillProduced)
{
    reset();
    const Outcome r = run("rename:1:RMDIR");
    EXPECT_NE(r.log.find("rename 1 RMDIR\n"), std::string::npos) << r.log;
    EXPECT_FALSE(fs::exists(m_folder));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, m_output.string() + "\n");
    EXPECT_EQ(r.err, "");
    fs::create_directory(m_folder);
}

}  // namespace
