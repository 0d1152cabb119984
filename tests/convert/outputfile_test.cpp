#include "convert/outputfile.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <system_error>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

class SaveOutputFileTest : public testing::Test
{
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() /
              (std::string("outputfile_test_") +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir);
    }
    static std::string read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void put(const fs::path& path, std::string_view content)
    {
        std::ofstream(path, std::ios::binary) << content;
    }
    std::size_t entries() const
    {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(dir), fs::directory_iterator{}));
    }
    fs::path dir;
};

TEST_F(SaveOutputFileTest, WritesThePiecesExactly)
{
    const fs::path target = dir / "out.JSON";
    SaveOutputFile(target.string(), {"[", "\r\n", "{\n\t\"a\": 1\n}", "\r\n", "]", "\r\n"});
    EXPECT_EQ(read(target), "[\r\n{\n\t\"a\": 1\n}\r\n]\r\n");
    EXPECT_EQ(entries(), 1u);  // no temporary file left
}

#ifndef _WIN32

TEST_F(SaveOutputFileTest, NewFileGetsTheUsualModeAndReplacedFileKeepsItsMode)
{
    const fs::path fresh = dir / "new.JSON";
    const mode_t mask = ::umask(022);
    SaveOutputFile(fresh.string(), {"x"});
    ::umask(mask);
    struct stat st
    {
    };
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    const fs::path existing = dir / "old.JSON";
    put(existing, "old");
    ::chmod(existing.c_str(), 0640);
    SaveOutputFile(existing.string(), {"new"});
    ASSERT_EQ(::stat(existing.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(read(existing), "new");
}

TEST_F(SaveOutputFileTest, AFailedWriteLeavesTheEarlierFileIntact)
{
    const fs::path target = dir / "out.JSON";
    put(target, "earlier content");
    // A file size limit makes the write stop short, as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit saved
    {
    };
    ::getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit limit = saved;
    limit.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::string big(100000, 'x');
    try {
        SaveOutputFile(target.string(), {big});
        ::setrlimit(RLIMIT_FSIZE, &saved);
        FAIL() << "the short write must be reported";
    } catch (const std::runtime_error& e) {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_STREQ(e.what(), "Stream write error");
    }
    EXPECT_EQ(read(target), "earlier content");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(SaveOutputFileTest, ADeviceIsWrittenDirectly)
{
    SaveOutputFile("/dev/null", {"[", "\r\n"});
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_THROW(
        {
            try {
                SaveOutputFile("/dev/full", {"x"});
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Stream write error");
                throw;
            }
        },
        std::runtime_error);
}

TEST_F(SaveOutputFileTest, ALinkKeepsPointingAtTheReplacedFile)
{
    const fs::path real = dir / "real.JSON";
    put(real, "old");
    fs::create_symlink(real, dir / "link.JSON");
    SaveOutputFile((dir / "link.JSON").string(), {"new"});
    EXPECT_TRUE(fs::is_symlink(dir / "link.JSON"));
    EXPECT_EQ(read(real), "new");
}

#endif

TEST_F(SaveOutputFileTest, CreateErrorsNameThePath)
{
    struct Row
    {
        const char* name;
        fs::path target;
        int error;
    };
    fs::create_directory(dir / "folder");
    const Row rows[] = {
        {"missing folder", dir / "missing" / "out.JSON", ENOENT},
        {"a folder", dir / "folder", EISDIR},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = row.target.string();
        try {
            SaveOutputFile(path, {"x"});
            ADD_FAILURE() << "expected a create error";
        } catch (const std::system_error& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to create file \"" + path + "\": " +
                                                 std::generic_category().message(row.error));
        }
    }
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_EQ(entries(), 1u);
}

}  // namespace
