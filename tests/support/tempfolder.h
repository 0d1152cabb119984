// The fixture of tests that work with files: a fresh, empty folder for each test, removed
// with everything in it when the test ends.
#pragma once

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <system_error>

#include "support/testdata.h"

namespace testdata {

class TempFolderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        // The names of parametrised tests hold a "/".
        std::replace(name.begin(), name.end(), '/', '_');
        dir = NewTempFolder(name);
    }

    void TearDown() override
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        // A test may have entered the folder, or closed folders in it to everyone.
        fs::current_path(m_startFolder, ec);
        for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
            if (entry.is_directory(ec) && !entry.is_symlink(ec)) {
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
            }
        }
        fs::remove_all(dir, ec);
    }

    // The UTF-8 path of a name in the folder.
    std::string pathOf(std::string_view name) const
    {
        const std::u8string text = (dir / std::u8string(name.begin(), name.end())).u8string();
        return std::string(text.begin(), text.end());
    }

    // Writes a file into the folder and returns its UTF-8 path.
    std::string write(std::string_view name, std::string_view bytes) const
    {
        WriteBytes(dir / std::u8string(name.begin(), name.end()), bytes);
        return pathOf(name);
    }

    std::filesystem::path dir;

private:
    std::filesystem::path m_startFolder = std::filesystem::current_path();
};

}  // namespace testdata
