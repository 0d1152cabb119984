/*
 * Checks the conversion of doubles to text and back, and the choice of the decimal and thousands
 * separators used for it. The writing cases are a parameterized table, one test per row. The
 * reading cases are tables that expectReads walks under a given pair of separators, where a NaN as
 * the expected value means that ConvertError must be thrown. Values are compared exactly, so texts
 * that read as NaN, or that hold a zero byte, have tests of their own. The last test changes the
 * process's numeric locale and puts it back.
 */
#include "json/numbertext.h"

#include "json/separators.h"

#include <clocale>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------------
// NumberToText
// ---------------------------------------------------------------------------------

struct NumberCase
{
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    double value;
    char decimal;
    std::string_view text;
};
// GoogleTest prints a failing parameter through this operator; without it the report would show
// the raw bytes of the struct.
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

// The rows pin the change between plain and exponent form, and the rounding to 15 significant
// digits that comes before it. 0.1 + 0.2 is 0.30000000000000004 as a double and comes out as 0.3.
// 999999999999999.9 is below 1E15 but rounds up to it, so it must take the exponent form and not
// give sixteen plain digits.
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
        // An address text "Nan" or "Inf" read by the tag mapping comes back as these.
        NumberCase{"not_a_number", kNan, '.', "Nan"}, NumberCase{"infinity", kInf, '.', "Inf"},
        NumberCase{"minus_infinity", -kInf, ',', "-Inf"},
        NumberCase{"comma_plain", 2.5, ',', "2,5"},
        NumberCase{"comma_exponent", 1.5E-7, ',', "1,5E-7"},
        NumberCase{"comma_integer", 40002, ',', "40002"}),
    [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------------
// TextToNumber
// ---------------------------------------------------------------------------------

struct ParseCase
{
    std::string_view text;
    double value;  // kFails: the text must fail
};

// A NaN result can't be told from this mark, so a text that reads as NaN can't be a row; ReadsNan
// covers those.
constexpr double kFails = kNan;

void expectReads(const std::vector<ParseCase>& rows, NumberSeparators separators)
{
    for (const ParseCase& row : rows) {
        SCOPED_TRACE("text: \"" + std::string(row.text) + "\"");
        // NaN is unequal to itself, so comparing with kFails by == would never find a failing row.
        if (std::isnan(row.value)) {
            try {
                TextToNumber(row.text, separators);
                // Reached only when nothing was thrown. The failure is not fatal, so the remaining
                // rows still run.
                ADD_FAILURE() << "no error";
            } catch (const ConvertError& e) {
                // what() ends at the first zero byte, so a failing row's text must not contain
                // one.
                EXPECT_EQ(e.what(), "\"" + std::string(row.text) + "\" is an invalid float");
            }
        } else {
            EXPECT_EQ(TextToNumber(row.text, separators), row.value);
        }
    }
}

// The default separators, those used when the system gives none: "." and ",".
TEST(TextToNumber, WithTheDefaultSeparators)
{
    // Some close pairs differ on purpose: "1e+" reads as 1 but "1e" fails, and "inf" is accepted
    // but "Infinity" is not. An exponent out of range is no error: 1e400 gives infinity and 1e-400
    // gives zero. "1,000" fails because a thousands separator is refused, not skipped.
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
                NumberSeparators{});
}

TEST(TextToNumber, ReadsNan)
{
    EXPECT_TRUE(std::isnan(TextToNumber("NaN", NumberSeparators{})));
    EXPECT_TRUE(std::isnan(TextToNumber("-nan", NumberSeparators{})));
}

TEST(TextToNumber, RefusesMoreThan255Bytes)
{
    std::string digits(255, '1');
    EXPECT_EQ(TextToNumber(digits, NumberSeparators{}), 1.1111111111111111e254);
    // The blanks make this 259 bytes, so the limit must apply to what is left after trimming.
    EXPECT_EQ(TextToNumber("  " + digits + "  ", NumberSeparators{}), 1.1111111111111111e254);
    std::string tooLong(300, '1');
    try {
        TextToNumber(tooLong, NumberSeparators{});
        ADD_FAILURE() << "no error";
    } catch (const ConvertError& e) {
        // The message quotes all 300 bytes, not a text cut to the limit.
        EXPECT_EQ(e.what(), "\"" + tooLong + "\" is an invalid float");
    }
}

TEST(TextToNumber, WithOtherSeparators)
{
    const struct
    {
        const char* name;
        // The decimal separator comes first, then the thousands separator; '\0' as the second
        // means there is none.
        NumberSeparators separators;
        std::vector<ParseCase> rows;
    } sets[] = {
        {"comma and point",
         {',', '.'},
         {{"2,5", 2.5},
          {"40001", 40001},
          {"-0,25", -0.25},
          {"1,5E3", 1500},
          {"2.5", kFails},
          {"40001.0", kFails},
          {"1.000", kFails},
          {"1,2,3", kFails}}},
        {"comma without thousands separator", {',', '\0'}, {{"2,5", 2.5}, {"2.5", kFails}}},
        // The thousands separator is refused anywhere in the text, even where the blanks
        // around a number would be trimmed.
        {"point and space", {'.', ' '}, {{"12", 12}, {" 12", kFails}, {"12 ", kFails}}},
        // The same separator for both is read as the decimal one.
        {"comma for both", {',', ','}, {{"2,5", 2.5}, {"2.5", kFails}}},
    };
    for (const auto& set : sets) {
        // Adds to the trace that expectReads sets for each row, so a failure names both the set
        // and the text.
        SCOPED_TRACE(set.name);
        expectReads(set.rows, set.separators);
    }
}

TEST(TextToNumber, KeepsAZeroByteOfTheTextInTheMessage)
{
    // The literal is in two pieces because "\02" would be read as a single octal escape. The
    // length 3 is given because a string built from the pointer alone would end at the zero byte
    // and hold just "1".
    const std::string text(
        "1\0"
        "2",
        3);
    try {
        TextToNumber(text, NumberSeparators{});
        ADD_FAILURE() << "no error";
    } catch (const ConvertError& e) {
        const std::string whole = "\"" + text + "\" is an invalid float";
        EXPECT_EQ(e.Message(), whole);
        EXPECT_EQ(MessageOf(e), whole);
        // As a C string the message stops at the zero byte, leaving the opening quote and the 1;
        // the full text comes from Message() or MessageOf.
        EXPECT_STREQ(e.what(), "\"1");
    }
    // For an exception that is not a ConvertError, MessageOf gives the what() text.
    const std::runtime_error other("plain");
    EXPECT_EQ(MessageOf(other), "plain");
}

// ---------------------------------------------------------------------------------
// The regional separators
// ---------------------------------------------------------------------------------

TEST(NumberSeparatorsFrom, TakesSingleByteSeparatorsOfTheLocale)
{
    struct Row
    {
        const char* name;
        std::string_view decimal;
        std::string_view thousands;
        NumberSeparators expected;
    };
    // A separator longer than one byte can't be held in a char. The three-byte space therefore
    // becomes '\0', no thousands separator, and the two-byte Arabic decimal sign falls back to the
    // point.
    const std::vector<Row> rows{
        {"C locale", ".", "", {'.', '\0'}},
        {"English", ".", ",", {'.', ','}},
        {"German", ",", ".", {',', '.'}},
        {"French, narrow no-break space", ",", "\xE2\x80\xAF", {',', '\0'}},
        {"Arabic separators", "\xD9\xAB", "\xD9\xAC", {'.', '\0'}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const NumberSeparators got = NumberSeparatorsFrom(row.decimal, row.thousands);
        EXPECT_EQ(got.decimal, row.expected.decimal);
        EXPECT_EQ(got.thousands, row.expected.thousands);
    }
}

#ifndef _WIN32

// Elsewhere than on Windows the system's separators are those of the C library's current
// locale, which the program sets; the C locale has a point and no thousands separator.
TEST(SystemNumberSeparators, AreThoseOfTheCurrentLocale)
{
    // A null locale only asks for the current name. It is copied because a later setlocale call
    // may overwrite the returned string.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "C"), nullptr);
    const std::optional<NumberSeparators> separators = SystemNumberSeparators();
    // Restored before the checks, since a failing ASSERT_TRUE leaves the test at once and later
    // tests would run in the C locale.
    std::setlocale(LC_NUMERIC, before.c_str());
    ASSERT_TRUE(separators.has_value());
    EXPECT_EQ(separators->decimal, '.');
    EXPECT_EQ(separators->thousands, '\0');
}

#endif

}  // namespace
