#include "json/structural.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using json::detail::ScanPath;

constexpr ScanPath kPaths[] = {ScanPath::Scalar, ScanPath::Sse2, ScanPath::Avx2};

const char* nameOf(ScanPath path)
{
    switch (path) {
        case ScanPath::Scalar:
            return "scalar";
        case ScanPath::Sse2:
            return "sse2";
        case ScanPath::Avx2:
            return "avx2";
    }
    return "?";
}

// With JSON_TEST_SCAN_PATH set to scalar, sse2 or avx2, every test of the run reads
// through that path; the run is skipped where the processor lacks it.
class ScanPathEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        const char* wanted = std::getenv("JSON_TEST_SCAN_PATH");
        if (wanted == nullptr) return;
        for (ScanPath path : kPaths) {
            if (std::string_view(wanted) != nameOf(path)) continue;
            if (!json::detail::ScanPathAvailable(path)) GTEST_SKIP() << "no " << wanted << " here";
            json::detail::UseScanPath(path);
            return;
        }
        FAIL() << "unknown JSON_TEST_SCAN_PATH " << wanted;
    }
};

[[maybe_unused]] testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new ScanPathEnvironment);

// The index byte by byte, as IndexBlocks describes it.
std::vector<std::uint32_t> expectedIndex(std::string_view text)
{
    std::vector<std::uint32_t> index;
    bool inString = false;
    bool escapes = false;  // the byte before is a backslash that escapes this one
    bool inRun = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool escaped = escapes;
        escapes = c == '\\' && !escaped;
        const auto here = static_cast<std::uint32_t>(i);
        if (inString) {
            if (c == '"' && !escaped) {
                index.push_back(here);
                inString = false;
                inRun = false;
            } else if (c == '\\' || c == 0 || c == '\n' || c == '\r') {
                index.push_back(here);
            }
        } else if (c == '"') {
            // An escaped quote outside a string (after a backslash, which is no token)
            // neither opens a string nor starts a run.
            if (!escaped) {
                index.push_back(here);
                inString = true;
            }
            inRun = false;
        } else if (c == 0 || std::string_view("{}[]:,").find(static_cast<char>(c)) !=
                                 std::string_view::npos) {
            index.push_back(here);
            inRun = false;
        } else if (c <= 0x20) {
            inRun = false;
        } else {
            if (!inRun) index.push_back(here);
            inRun = true;
        }
    }
    return index;
}

// The index of `text` by `path`, made `step` blocks at a time; the text is padded with
// blanks to whole blocks.
std::vector<std::uint32_t> indexOf(std::string text, ScanPath path, std::size_t step)
{
    json::detail::UseScanPath(path);
    text.resize((text.size() + 63) / 64 * 64, ' ');
    const std::size_t blocks = text.size() / 64;
    std::vector<std::uint32_t> index(text.size());
    json::detail::ScanState state;
    std::size_t count = 0;
    for (std::size_t b = 0; b < blocks; b += step) {
        const std::size_t n = std::min(step, blocks - b);
        const std::size_t added =
            json::detail::IndexBlocks(text.data() + b * 64, n, state, index.data() + count);
        for (std::size_t i = count; i < count + added; ++i)
            index[i] += static_cast<std::uint32_t>(b * 64);
        count += added;
    }
    index.resize(count);
    return index;
}

class ScanPathTest : public testing::Test
{
protected:
    void TearDown() override { json::detail::UseScanPath(m_path); }

    // The paths this processor has.
    static std::vector<ScanPath> available()
    {
        std::vector<ScanPath> paths;
        for (ScanPath path : kPaths) {
            if (json::detail::ScanPathAvailable(path)) paths.push_back(path);
        }
        return paths;
    }

    void expectIndex(const std::string& text)
    {
        const std::vector<std::uint32_t> expected = expectedIndex(text);
        for (ScanPath path : available()) {
            for (std::size_t step : {1, 3, 1000}) {
                ASSERT_EQ(indexOf(text, path, step), expected)
                    << nameOf(path) << ", " << step << " blocks at a time, text: " << text;
            }
        }
    }

private:
    ScanPath m_path = json::detail::CurrentScanPath();
};

TEST_F(ScanPathTest, TheScalarPathIsEverywhere)
{
    EXPECT_TRUE(json::detail::ScanPathAvailable(ScanPath::Scalar));
    for (ScanPath path : available()) {
        json::detail::UseScanPath(path);
        EXPECT_EQ(json::detail::CurrentScanPath(), path);
    }
}

TEST_F(ScanPathTest, HandWrittenTexts)
{
    const std::string texts[] = {
        "{\"a\": [1, -2.5e+3, true, false, null], \"b\": {}}",
        "  \t\r\n{ \"name\" :\"value\" , \"n\":12x,\"t\":truefalse}\n",
        R"(["a\"b", "c\\", "\\\"", "\u00e9\/", "\\\\\\\\"])",
        "[\"line\nbreak\", \"cr\rhere\", \"zero\0in\", \"tab\tkept\"]" + std::string("\0{}", 3),
        R"({"x": \"y", z\ "w"})",
        "\xEF\xBB\xBF{\"\xC3\xA9\": \"\xE2\x82\xAC\"}",
        // Backslash runs and strings that cross the 64-byte blocks.
        std::string(62, ' ') + "\"\\\\\\\"" + std::string(70, 'q') + "\",1",
        std::string(63, ' ') + "\"" + std::string(63, '\\') + "\"]",
        std::string(64, ' ') + std::string(1, '\\') + "\"" + std::string(130, ' ') + "\"x\"",
        std::string(200, '"'),
        std::string(200, '\\'),
    };
    for (const std::string& text : texts) expectIndex(text);
}

TEST_F(ScanPathTest, RandomTexts)
{
    // The zero byte too: the last one of the array.
    static const char kBytes[] = "{}[]:,\"\\ \n\r\t\x01\x1F\x20\x21\x7F\x80\xFFnul0129-.eE";
    const std::string bytes(kBytes, sizeof kBytes);
    std::mt19937 random(2024);
    for (int round = 0; round < 3000; ++round) {
        std::string text(random() % 400, ' ');
        // A third of the rounds take only punctuation, quotes, backslashes and blanks.
        const std::size_t choices = round % 3 == 0 ? 12 : bytes.size();
        for (char& c : text) c = bytes[random() % choices];
        expectIndex(text);
        if (HasFatalFailure()) return;
    }
}

TEST(CountLineBreaks, CountsEveryLfAtEveryAlignment)
{
    std::mt19937 random(7);
    std::string text(9000, 'x');
    for (char& c : text) c = "\n\r a"[random() % 4];
    text.replace(100, 4000, 4000, '\n');  // more than 255 to a lane
    for (std::size_t from : {0, 1, 7, 15, 16, 33}) {
        for (std::size_t to :
             {from, from + 1, from + 15, from + 16, from + 17, from + 4095, text.size()}) {
            EXPECT_EQ(json::detail::CountLineBreaks(text.data() + from, text.data() + to),
                      static_cast<std::size_t>(
                          std::count(text.begin() + static_cast<std::ptrdiff_t>(from),
                                     text.begin() + static_cast<std::ptrdiff_t>(to), '\n')))
                << from << ".." << to;
        }
    }
}

}  // namespace
