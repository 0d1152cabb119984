#include "json/detail.h"
#include "json/jsontree.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <string_view>

using namespace std::string_literals;

namespace {

struct TextCase
{
    const char* name;
    std::string input;
    std::string output;
};
std::ostream& operator<<(std::ostream& os, const TextCase& c)
{
    return os << c.name;
}

// ---------------------------------------------------------------------------------
// JsonStringEncode
// ---------------------------------------------------------------------------------

class JsonStringEncodeTest : public testing::TestWithParam<TextCase>
{
};

TEST_P(JsonStringEncodeTest, WritesTheLiteral)
{
    EXPECT_EQ(JsonStringEncode(GetParam().input), GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, JsonStringEncodeTest,
    testing::Values(TextCase{"empty", "", R"("")"}, TextCase{"plain", "abc", R"("abc")"},
                    TextCase{"tab_lf_cr", "a\tb\nc\rd", R"("a\tb\nc\rd")"},
                    TextCase{"backspace_formfeed", "\b\f", R"("\b\f")"},
                    TextCase{"byte01", "\x01", R"("\u0001")"},
                    TextCase{"byte1F", "\x1F", R"("\u001F")"},
                    TextCase{"vertical_tab_as_unicode_escape", "\x0B", R"("\u000B")"},
                    TextCase{"quote_and_backslash", "\"\\", R"("\"\\")"},
                    TextCase{"slash_unchanged", "a/b", R"("a/b")"},
                    TextCase{"utf8_unchanged", "\xC3\xA9", "\"\xC3\xA9\""},
                    TextCase{"del_and_high_bytes_unchanged", "\x7F\x80\xFF", "\"\x7F\x80\xFF\""},
                    TextCase{"zero_byte_escaped_and_rest_kept", "a\0b\0"s, R"("a\u0000b\u0000")"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(JsonStringEncode, EveryByteRoundTripsThroughDecode)
{
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    std::string literal = JsonStringEncode(all);
    for (char c : literal) {
        EXPECT_GE(static_cast<unsigned char>(c), 0x20) << "raw control byte in the literal";
    }
    EXPECT_EQ(JsonStringDecode(literal), all);
}

// The byte search under the encoder, the decoder and the reader's string scan tests eight
// bytes at once: every byte value, before, at and after the byte it must find, at every
// position within and across the words, must give the first special byte.
TEST(FindSpecialByte, FindsTheFirstSpecialByteAmongAnyOthers)
{
    auto special = [](unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; };
    for (int filler = 0; filler < 256; ++filler) {
        if (special(static_cast<unsigned char>(filler))) continue;
        for (int target = 0; target < 256; ++target) {
            for (std::size_t at = 0; at <= 18; ++at) {
                std::string text(19, static_cast<char>(filler));
                if (at < text.size()) text[at] = static_cast<char>(target);
                // Bytes after the first special one that a borrow could disturb.
                for (std::size_t i = at + 1; i < text.size(); i += 2) text[i] = '\x01';
                const char* begin = text.data();
                const char* end = begin + text.size();
                const char* found = json::detail::FindSpecialByte<true, '"', '\\'>(begin, end);
                std::size_t expected = text.size();
                for (std::size_t i = 0; i < text.size(); ++i) {
                    if (special(static_cast<unsigned char>(text[i]))) {
                        expected = i;
                        break;
                    }
                }
                ASSERT_EQ(static_cast<std::size_t>(found - begin), expected)
                    << "filler " << filler << ", byte " << target << " at " << at;
            }
        }
    }
}

// ---------------------------------------------------------------------------------
// JsonStringDecode
// ---------------------------------------------------------------------------------

class JsonStringDecodeTest : public testing::TestWithParam<TextCase>
{
};

TEST_P(JsonStringDecodeTest, GivesTheBytes)
{
    EXPECT_EQ(JsonStringDecode(GetParam().input), GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(
    Escapes, JsonStringDecodeTest,
    testing::Values(
        TextCase{"plain", R"("abc")", "abc"},
        TextCase{"letter_escapes", R"("\b\f\n\r\t\v")", "\b\f\n\r\t\v"},
        TextCase{"other_escapes_give_the_byte", R"("\"\\\/\x")", "\"\\/x"},
        TextCase{"two_byte_utf8", R"("\u00e9")", "\xC3\xA9"},
        TextCase{"one_byte", R"("\u0041")", "A"},
        TextCase{"three_byte_utf8", R"("\u20AC")", "\xE2\x82\xAC"},
        TextCase{"surrogate_pair_is_one_code_point", R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
        TextCase{"lowest_and_highest_pair", R"("\uD800\uDC00\uDBFF\uDFFF")",
                 "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        TextCase{"lone_high_surrogate", R"("\uD83Dx")", "\xED\xA0\xBDx"},
        TextCase{"lone_low_surrogate", R"("\uDE00")", "\xED\xB8\x80"},
        TextCase{"high_then_non_surrogate", R"("\uD83D\u0041")",
                 "\xED\xA0\xBD"
                 "A"},
        TextCase{"two_high_surrogates", R"("\uD83D\uD83D")", "\xED\xA0\xBD\xED\xA0\xBD"},
        TextCase{"low_then_high", R"("\uDE00\uD83D")", "\xED\xB8\x80\xED\xA0\xBD"},
        TextCase{"high_then_plain_escape", R"("\uD83D\n")", "\xED\xA0\xBD\n"},
        TextCase{"zero_escape", R"("\u0000")", "\0"s},
        TextCase{"raw_control_bytes_kept", "\"\x01\t\n\"", "\x01\t\n"},
        TextCase{"bytes_after_closing_quote_ignored", R"("a"bc)", "a"},
        TextCase{"empty_literal", R"("")", ""}, TextCase{"no_leading_quote", R"(abc")", ""},
        TextCase{"no_closing_quote", R"("abc)", ""}, TextCase{"bad_hex_digit", R"("\u12G4")", ""},
        TextCase{"short_unicode_escape_at_end", R"("\u12)", ""},
        TextCase{"pair_with_bad_low_digits", R"("\uD83D\uDE0G")", ""},
        TextCase{"backslash_at_end", R"("ab\)", ""},
        TextCase{"zero_byte_before_closing_quote", "\"ab\0cd\""s, ""},
        TextCase{"backslash_then_zero_byte", "\"ab\\\0\""s, ""}, TextCase{"empty_text", "", ""}),
    [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------------
// NumberToText
// ---------------------------------------------------------------------------------

struct NumberCase
{
    const char* name;
    double value;
    char decimal;
    std::string_view text;
};
std::ostream& operator<<(std::ostream& os, const NumberCase& c)
{
    return os << c.name;
}

class NumberToTextTest : public testing::TestWithParam<NumberCase>
{
};

TEST_P(NumberToTextTest, WritesTheText)
{
    EXPECT_EQ(NumberToText(GetParam().value, GetParam().decimal), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Values, NumberToTextTest,
    testing::Values(
        NumberCase{"n1000", 1000, '.', "1000"}, NumberCase{"n9600", 9600, '.', "9600"},
        NumberCase{"n60", 60, '.', "60"}, NumberCase{"n8", 8, '.', "8"},
        NumberCase{"n40002", 40002, '.', "40002"}, NumberCase{"two_and_a_half", 2.5, '.', "2.5"},
        NumberCase{"minus_half", -0.5, '.', "-0.5"}, NumberCase{"tenth", 0.1, '.', "0.1"},
        NumberCase{"smallest_plain", 0.00001, '.', "0.00001"},
        NumberCase{"first_exponent_below", 0.000001, '.', "1E-6"},
        NumberCase{"fifteen_digits", 123456789012345, '.', "123456789012345"},
        NumberCase{"largest_fifteen_digits", 999999999999999, '.', "999999999999999"},
        NumberCase{"negative_whole", -40002, '.', "-40002"},
        NumberCase{"first_exponent_above", 1E15, '.', "1E15"},
        NumberCase{"rounded_to_fifteen", 1234567890123456789.0, '.', "1.23456789012346E18"},
        NumberCase{"sum_rounding_noise", 0.1 + 0.2, '.', "0.3"},
        NumberCase{"rounding_carries_into_exponent", 999999999999999.9, '.', "1E15"},
        NumberCase{"largest_plain", 1.5E14, '.', "150000000000000"},
        NumberCase{"zero", 0.0, '.', "0"}, NumberCase{"negative_zero", -0.0, '.', "0"},
        NumberCase{"negative_exponent_form", -2.5E-20, '.', "-2.5E-20"},
        NumberCase{"largest_double", std::numeric_limits<double>::max(), '.',
                   "1.79769313486232E308"},
        NumberCase{"smallest_subnormal", 4.9406564584124654E-324, '.', "4.94065645841247E-324"},
        NumberCase{"comma_plain", 2.5, ',', "2,5"},
        NumberCase{"comma_exponent", 1.5E-7, ',', "1,5E-7"},
        NumberCase{"comma_integer", 40002, ',', "40002"}),
    [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------------
// TextToNumber and the regional separators
// ---------------------------------------------------------------------------------

constexpr NumberSeparators kPointAndComma{'.', ','};
constexpr NumberSeparators kCommaAndPoint{',', '.'};

struct ParseCase
{
    std::string_view text;
    double value;  // NaN: the text must fail
};

void expectReads(const std::vector<ParseCase>& rows, NumberSeparators separators)
{
    for (const ParseCase& row : rows) {
        SCOPED_TRACE("text: \"" + std::string(row.text) + "\"");
        if (std::isnan(row.value)) {
            try {
                TextToNumber(row.text, separators);
                ADD_FAILURE() << "no error";
            } catch (const ConvertError& e) {
                EXPECT_EQ(e.what(), "\"" + std::string(row.text) + "\" is an invalid float");
            }
        } else {
            EXPECT_EQ(TextToNumber(row.text, separators), row.value);
        }
    }
}

constexpr double kFails = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(TextToNumber, DefaultSeparatorsArePointAndComma)
{
    NumberSeparators separators;
    EXPECT_EQ(separators.decimal, '.');
    EXPECT_EQ(separators.thousands, ',');
}

TEST(TextToNumber, WithPointAndComma)
{
    expectReads({{"40001", 40001},
                 {" 7 ", 7},
                 {"\t12\n", 12},
                 {"-3.5", -3.5},
                 {"+4", 4},
                 {"1e3", 1000},
                 {"1E-2", 0.01},
                 {".5", 0.5},
                 {"5.", 5},
                 {"007", 7},
                 {"999999999999999", 999999999999999},
                 {"-12345678901234567", -12345678901234567.0},
                 {"1e+", 1},
                 {"2E-", 2},
                 {"0.1", 0.1},
                 {"1e400", kInf},
                 {"-1e400", -kInf},
                 {"1e-400", 0},
                 {"1e99999999999999999999", kInf},
                 {"inf", kInf},
                 {"-INF", -kInf},
                 {"1,000", kFails},
                 {"", kFails},
                 {"   ", kFails},
                 {"12a", kFails},
                 {"-", kFails},
                 {"+", kFails},
                 {".", kFails},
                 {"1 2", kFails},
                 {"1.2.3", kFails},
                 {"1e", kFails},
                 {"e5", kFails},
                 {"1e5x", kFails},
                 {"0x10", kFails},
                 {"Infinity", kFails},
                 {"--1", kFails}},
                kPointAndComma);
}

TEST(TextToNumber, ReadsNan)
{
    EXPECT_TRUE(std::isnan(TextToNumber("NaN", kPointAndComma)));
    EXPECT_TRUE(std::isnan(TextToNumber("-nan", kPointAndComma)));
}

TEST(TextToNumber, RefusesMoreThan255Bytes)
{
    std::string digits(255, '1');
    EXPECT_EQ(TextToNumber(digits, kPointAndComma), 1.1111111111111111e254);
    EXPECT_EQ(TextToNumber("  " + digits + "  ", kPointAndComma), 1.1111111111111111e254);
    std::string tooLong(300, '1');
    try {
        TextToNumber(tooLong, kPointAndComma);
        ADD_FAILURE() << "no error";
    } catch (const ConvertError& e) {
        EXPECT_EQ(e.what(), "\"" + tooLong + "\" is an invalid float");
    }
}

TEST(TextToNumber, WithCommaAndPoint)
{
    expectReads({{"2,5", 2.5},
                 {"40001", 40001},
                 {"-0,25", -0.25},
                 {"1,5E3", 1500},
                 {"2.5", kFails},
                 {"40001.0", kFails},
                 {"1.000", kFails},
                 {"1,2,3", kFails}},
                kCommaAndPoint);
}

TEST(TextToNumber, WithoutThousandsSeparator)
{
    expectReads({{"2,5", 2.5}, {"2.5", kFails}}, {',', '\0'});
}

TEST(TextToNumber, KeepsAZeroByteOfTheTextInTheMessage)
{
    const std::string text(
        "1\0"
        "2",
        3);
    try {
        TextToNumber(text, kPointAndComma);
        ADD_FAILURE() << "no error";
    } catch (const ConvertError& e) {
        const std::string whole = "\"" + text + "\" is an invalid float";
        EXPECT_EQ(e.Message(), whole);
        EXPECT_EQ(MessageOf(e), whole);
        EXPECT_STREQ(e.what(), "\"1");
    }
    const std::runtime_error other("plain");
    EXPECT_EQ(MessageOf(other), "plain");
}

TEST(SetAsNumber, WritesAPointWhateverTheRegionalSeparators)
{
    TJsonNode root;
    TJsonNode* member = root.Force("n");
    for (auto [value, text] : {std::pair{1000.0, "1000"}, std::pair{9600.0, "9600"},
                               std::pair{2.5, "2.5"}, std::pair{0.000001, "1E-6"}}) {
        member->SetAsNumber(value);
        EXPECT_EQ(member->GetValue(), text);
    }
}

TEST(TextToNumber, AddressArithmeticWithCommaDecimal)
{
    double address = TextToNumber("40001", kCommaAndPoint);
    EXPECT_EQ(address, 40001);
    EXPECT_EQ(NumberToText(address + 1, kCommaAndPoint.decimal), "40002");
}

}  // namespace
