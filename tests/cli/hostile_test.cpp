// The command line against hostile exports and surroundings: each case ends with a clear
// message and the exit status of the contract, and nothing is lost.
#include "cli/cli.h"
#include "convert/outputfile.h"
#include "convert/run.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>
#include <vector>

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

class HostileTest : public testing::Test
{
protected:
    void SetUp() override
    {
        std::random_device random;
        m_dir = fs::temp_directory_path() /
                ("tervox-hostile-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(m_dir);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    std::string add(const std::string& name, std::string_view bytes)
    {
        std::ofstream(m_dir / name, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return (m_dir / name).string();
    }
    std::string path(const std::string& name) const { return (m_dir / name).string(); }
    static std::string read(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Converts `exportPath` into out.JSON, where an earlier file lies that must survive
    // every failed run.
    Result convert(const std::string& exportPath)
    {
        const std::string output = earlierOutput();
        const std::string before = read(output);
        std::vector<std::string_view> args{"--output", output, exportPath};
        std::ostringstream out;
        std::ostringstream err;
        Result r;
        r.status = RunCli(args, out, err, [] { return LocalDateTime{2024, 5, 17, 14, 30, 0}; });
        r.out = out.str();
        r.err = err.str();
        if (r.status != cli::kExitOk) {
            EXPECT_EQ(read(output), before);
        }
        return r;
    }
    std::string earlierOutput()
    {
        if (!fs::exists(m_dir / "out.JSON")) add("out.JSON", kEarlier);
        return path("out.JSON");
    }

    static constexpr std::string_view kEarlier = "[\r\n]\r\n";
    fs::path m_dir;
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
    Result r = convert(add("ok.json", exportWithDescription(nested(997))));
    EXPECT_EQ(r.status, cli::kExitOk) << r.err;

    r = convert(add("deep.json", exportWithDescription(nested(998))));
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
    const Result r = convert(add("deep.json", exportWithDescription(deep)));
    EXPECT_EQ(r.status, cli::kExitFailed);
    EXPECT_EQ(r.err.substr(0, 7), std::string(kRunErrorText) + "\n");
    EXPECT_NE(r.err.find("Error while parsing text (line 1, column "), std::string::npos);
}

TEST_F(HostileTest, HugeStringAndNumberTexts)
{
    // A 200 MB name goes through to its tag unchanged.
    const std::string name(200u << 20, 'n');
    Result r = convert(add("bigstring.json", R"({"variables": [{"variable": ")" + name + "\"}]}"));
    ASSERT_EQ(r.status, cli::kExitOk) << r.err.substr(0, 200);
    EXPECT_NE(read(path("out.JSON")).find("\"name\": \"" + name + "\"\n"), std::string::npos);

    // A 50 MB number is read and ignored in an ignored member; as an address it is a JSON
    // number, not a text, and so not an address.
    const std::string number(50u << 20, '7');
    fs::remove(path("out.JSON"));
    r = convert(add("bignumber.json", R"({"variables": [{"variable": "x", "unit": )" + number +
                                          R"(, "modbusAddress": )" + number + "}]}"));
    EXPECT_EQ(r.status, cli::kExitFailed);
    EXPECT_EQ(r.err, std::string(kRunErrorText) + "\n\"\" is an invalid float\n" +
                         kNoFileWrittenText + "\n");

    // A 300-digit address text is refused with its own text.
    const std::string digits(300, '4');
    r = convert(add("longaddress.json",
                    R"({"variables": [{"variable": "x", "modbusAddress": ")" + digits + "\"}]}"));
    EXPECT_EQ(r.status, cli::kExitFailed);
    EXPECT_EQ(r.err, std::string(kRunErrorText) + "\n\"" + digits + "\" is an invalid float\n" +
                         kNoFileWrittenText + "\n");
}

TEST_F(HostileTest, InvalidUtf8AndZeroBytesInNamesAndValues)
{
    // Bytes that are not UTF-8 pass through as they are; an escaped zero byte comes out
    // escaped; a raw zero byte ends the text, which then lacks its closing brackets.
    Result r = convert(add("bytes.json",
                           "{\"variables\": [{\"variable\": \"a\xFF\xC3(\\u0000z\", "
                           "\"dataType\": \"\xE2\x82\", \"x\xFE\": 1}]}"));
    ASSERT_EQ(r.status, cli::kExitOk) << r.err;
    const std::string bytes = read(path("out.JSON"));
    EXPECT_NE(bytes.find("\"name\": \"a\xFF\xC3(\\u0000z\""), std::string::npos);
    EXPECT_NE(bytes.find("\"type\": \"\xE2\x82\""), std::string::npos);

    fs::remove(path("out.JSON"));
    r = convert(add("zero.json", std::string("{\"variables\": [{\"variable\": \"a\0b\"}]}", 35)));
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
    const std::string exportPath = add("export.json", testdata::Read("boiler-export.json"));
    fs::create_directory(m_dir / "folder");
    struct Row
    {
        std::string output;
        std::string message;
        bool fullDisk = false;
    };
    const Row rows[] = {
        {path("missing/out.JSON"), "Unable to create file \"" + path("missing/out.JSON") +
                                       "\": " + std::generic_category().message(ENOENT)},
        {path("folder"), "Unable to create file \"" + path("folder") +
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
    EXPECT_TRUE(fs::is_directory(m_dir / "folder"));
    EXPECT_TRUE(fs::is_empty(m_dir / "folder"));
    EXPECT_EQ(read(earlierOutput()), kEarlier);
}

#ifndef _WIN32
TEST_F(HostileTest, ImportPathsThatAreNoExports)
{
    fs::create_directory(m_dir / "folder");
    fs::create_symlink(m_dir / "gone.json", m_dir / "dangling.json");
    ASSERT_EQ(::mkfifo(path("fifo.json").c_str(), 0600), 0);
    for (const std::string name : {"folder", "dangling.json", "fifo.json"}) {
        SCOPED_TRACE(name);
        const std::string importPath = path(name);
        std::vector<std::string_view> args{importPath};
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(RunCli(args, out, err), cli::kExitFailed);
        EXPECT_EQ(err.str(), "Not an existing file: \"" + path(name) + "\"\n");
    }
}

TEST_F(HostileTest, AReplacedFileKeepsItsMode)
{
    const std::string output = earlierOutput();
    ::chmod(output.c_str(), 0604);
    EXPECT_EQ(convert(add("export.json", testdata::Read("boiler-export.json"))).status,
              cli::kExitOk);
    struct stat st
    {
    };
    ASSERT_EQ(::stat(output.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(read(output).substr(0, 3), "[\r\n");
    EXPECT_GT(read(output).size(), kEarlier.size());
}
#endif

}  // namespace
