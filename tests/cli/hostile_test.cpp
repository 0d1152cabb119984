// The command line against hostile exports and surroundings: each case ends with a clear
// message and the exit status of the contract, and nothing is lost.
#include "cli/cli.h"
#include "convert/outputfile.h"
#include "convert/run.h"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "support/fixedclock.h"
#include "support/tempfolder.h"
#include "support/testdata.h"

#ifndef _WIN32
#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

struct Result
{
    int status = -1;
    std::string out;
    std::string err;
};

class HostileTest : public testdata::TempFolderTest
{
protected:
    // Converts `exportPath` into out.JSON, where an earlier file lies that must survive
    // every failed run.
    Result convert(const std::string& exportPath)
    {
        const std::string output = earlierOutput();
        const std::string before = testdata::ReadBytes(output);
        std::vector<std::string_view> args{"--output", output, exportPath};
        std::ostringstream out;
        std::ostringstream err;
        Result r;
        r.status = RunCli(args, out, err, testdata::FixedClock);
        r.out = out.str();
        r.err = err.str();
        if (r.status != cli::kExitOk) {
            EXPECT_EQ(testdata::ReadBytes(output), before);
        }
        return r;
    }
    std::string earlierOutput()
    {
        if (!fs::exists(dir / "out.JSON")) write("out.JSON", kEarlier);
        return pathOf("out.JSON");
    }

    static constexpr std::string_view kEarlier = "[\r\n]\r\n";
};

std::string nested(std::size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

// A variable object whose ignored "description" holds `inner`, so that the containers
// around it (root, "variables", the variable object) count towards the nesting limit.
const std::string kDescriptionPrefix = R"({"variables": [{"variable": "x", "description": )";

std::string exportWithDescription(const std::string& inner)
{
    return kDescriptionPrefix + inner + "}]}";
}

TEST_F(HostileTest, NestingLimitCountsInsideAVariableObject)
{
    // Root, "variables" and the variable object make three levels.
    Result r = convert(write("ok.json", exportWithDescription(nested(997))));
    EXPECT_EQ(r.status, cli::kExitOk) << r.err;

    r = convert(write("deep.json", exportWithDescription(nested(998))));
    EXPECT_EQ(r.status, cli::kExitFailed);
    // The reader stops at the bracket that opens the 1001st container.
    EXPECT_EQ(r.err, std::string(kRunErrorText) + "\nError while parsing text (line 1, column " +
                         std::to_string(kDescriptionPrefix.size() + 998) + ")\n" +
                         kNoFileWrittenText + "\n");
}

TEST_F(HostileTest, HundredThousandOpenContainersAreRefusedWithoutOverflow)
{
    std::string deep;
    for (int i = 0; i < 50000; ++i) deep += "[{\"a\":";
    const Result r = convert(write("deep.json", exportWithDescription(deep)));
    EXPECT_EQ(r.status, cli::kExitFailed);
    EXPECT_EQ(r.err.substr(0, 7), std::string(kRunErrorText) + "\n");
    EXPECT_NE(r.err.find("Error while parsing text (line 1, column "), std::string::npos);
}

TEST_F(HostileTest, HugeStringAndNumberTexts)
{
    // A 200 MB name goes through to its tag unchanged.
    const std::string name(200u << 20, 'n');
    Result r =
        convert(write("bigstring.json", R"({"variables": [{"variable": ")" + name + "\"}]}"));
    ASSERT_EQ(r.status, cli::kExitOk) << r.err.substr(0, 200);
    EXPECT_NE(testdata::ReadBytes(pathOf("out.JSON")).find("\"name\": \"" + name + "\"\n"),
              std::string::npos);

    // A 50 MB number is read and ignored in an ignored member; as an address it is a JSON
    // number, not a text, and so not an address.
    const std::string number(50u << 20, '7');
    fs::remove(pathOf("out.JSON"));
    r = convert(write("bignumber.json", R"({"variables": [{"variable": "x", "unit": )" + number +
                                            R"(, "modbusAddress": )" + number + "}]}"));
    EXPECT_EQ(r.status, cli::kExitFailed);
    EXPECT_EQ(r.err, std::string(kRunErrorText) + "\n\"\" is an invalid float\n" +
                         kNoFileWrittenText + "\n");

    // A 300-digit address text is refused with its own text.
    const std::string digits(300, '4');
    r = convert(write("longaddress.json",
                      R"({"variables": [{"variable": "x", "modbusAddress": ")" + digits + "\"}]}"));
    EXPECT_EQ(r.status, cli::kExitFailed);
    EXPECT_EQ(r.err, std::string(kRunErrorText) + "\n\"" + digits + "\" is an invalid float\n" +
                         kNoFileWrittenText + "\n");
}

TEST_F(HostileTest, InvalidUtf8AndZeroBytesInNamesAndValues)
{
    // Bytes that are not UTF-8 pass through as they are; an escaped zero byte comes out
    // escaped; a raw zero byte ends the text, which then lacks its closing brackets.
    Result r = convert(write("bytes.json",
                             "{\"variables\": [{\"variable\": \"a\xFF\xC3(\\u0000z\", "
                             "\"dataType\": \"\xE2\x82\", \"x\xFE\": 1}]}"));
    ASSERT_EQ(r.status, cli::kExitOk) << r.err;
    const std::string bytes = testdata::ReadBytes(pathOf("out.JSON"));
    EXPECT_NE(bytes.find("\"name\": \"a\xFF\xC3(\\u0000z\""), std::string::npos);
    EXPECT_NE(bytes.find("\"type\": \"\xE2\x82\""), std::string::npos);

    fs::remove(pathOf("out.JSON"));
    r = convert(write("zero.json", std::string("{\"variables\": [{\"variable\": \"a\0b\"}]}", 35)));
    EXPECT_EQ(r.status, cli::kExitFailed);
    EXPECT_EQ(r.err.substr(0, 7), std::string(kRunErrorText) + "\n");
    EXPECT_NE(r.err.find("Error while parsing text"), std::string::npos);
}

#ifndef _WIN32
// Lowers the largest file the process may write, for the life of the object.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes) : m_handler(std::signal(SIGXFSZ, SIG_IGN))
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        struct rlimit limit = m_saved;
        limit.rlim_cur = std::min(bytes, m_saved.rlim_max);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    void (*m_handler)(int);
    struct rlimit m_saved
    {
    };
};
#endif

TEST_F(HostileTest, OutputPathsThatCannotBeWritten)
{
    const std::string exportPath = write("export.json", testdata::Read("boiler-export.json"));
    fs::create_directory(dir / "folder");
    struct Row
    {
        std::string output;
        std::string message;
        bool fullDisk = false;
    };
    const Row rows[] = {
        {pathOf("missing/out.JSON"), "Unable to create file \"" + pathOf("missing/out.JSON") +
                                         "\": " + std::generic_category().message(ENOENT)},
        {pathOf("folder"), "Unable to create file \"" + pathOf("folder") +
                               "\": " + std::generic_category().message(EISDIR)},
#ifndef _WIN32
        {earlierOutput(),
         "Unable to write file \"" + earlierOutput() +
             "\": " + std::generic_category().message(EFBIG),
         true},
#endif
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.output);
        std::vector<std::string_view> args{"--output", row.output, exportPath};
        std::ostringstream out;
        std::ostringstream err;
        {
#ifndef _WIN32
            // A file size limit stops the write short, as a full disk would.
            const FileSizeLimit limit(row.fullDisk ? 100 : RLIM_INFINITY);
#endif
            EXPECT_EQ(RunCli(args, out, err), cli::kExitFailed);
        }
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(err.str(), row.message + "\n");
    }
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
    EXPECT_EQ(testdata::ReadBytes(earlierOutput()), kEarlier);
}

#ifdef __linux__
// A file that opens but fails when read: the run traps the error, and nothing is written.
TEST_F(HostileTest, AnExportThatFailsWhenReadAfterItOpened)
{
    const std::vector<std::string_view> args{"--output", "-", "/proc/self/mem"};
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunCli(args, out, err), cli::kExitFailed);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), std::string(kRunErrorText) + "\nUnable to read file \"/proc/self/mem\": " +
                             std::generic_category().message(EIO) + "\n" + kNoFileWrittenText +
                             "\n");
}
#endif

#ifndef _WIN32
TEST_F(HostileTest, ImportPathsThatAreNoExports)
{
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "gone.json", dir / "dangling.json");
    ASSERT_EQ(::mkfifo(pathOf("fifo.json").c_str(), 0600), 0);
    for (const std::string name : {"folder", "dangling.json", "fifo.json"}) {
        SCOPED_TRACE(name);
        const std::string importPath = pathOf(name);
        std::vector<std::string_view> args{importPath};
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(RunCli(args, out, err), cli::kExitFailed);
        EXPECT_EQ(err.str(), "Not an existing file: \"" + pathOf(name) + "\"\n");
    }
}
#endif

}  // namespace
