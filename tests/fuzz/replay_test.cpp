/*
 * Replays stored fuzz inputs as ordinary tests, one test per entry of fuzz::kTargets. A target's
 * files come from its corpus folder and then its regressions folder, and the bytes of each are
 * handed to the target's run function. A std::exception from one file is recorded as a failure and
 * the loop goes on with the next.
 */
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz/fuzzchecks.h"
#include "support/testdata.h"

namespace fs = std::filesystem;

namespace fuzz {
// Names the target in test output.
std::ostream& operator<<(std::ostream& os, const Target& target)
{
    return os << target.name;
}
}  // namespace fuzz

namespace {

// The files of fuzz/<kind>/<target>, in name order.
std::vector<fs::path> inputsOf(const char* kind, const char* target)
{
    std::vector<fs::path> files;
    const fs::path dir = fs::path(TERVOX_FUZZ_DIR) / kind / target;
    // A missing folder gives an empty list, not an error: a target may have no regressions, while
    // the caller's assertion fails on an empty corpus.
    if (fs::is_directory(dir)) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
    }
    // directory_iterator promises no order; sorting makes runs repeatable across machines.
    std::sort(files.begin(), files.end());
    return files;
}

class FuzzReplayTest : public testing::TestWithParam<fuzz::Target>
{
};

// Every seed and every input that once broke a target holds the target's properties.
TEST_P(FuzzReplayTest, InputsKeepTheProperties)
{
    std::vector<fs::path> files = inputsOf("corpus", GetParam().name);
    ASSERT_FALSE(files.empty()) << "no seeds for " << GetParam().name;
    for (const fs::path& file : inputsOf("regressions", GetParam().name)) files.push_back(file);
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        try {
            GetParam().run(testdata::ReadBytes(file));
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplayTest, testing::ValuesIn(fuzz::kTargets),
                         [](const auto& target) { return std::string(target.param.name); });

}  // namespace
