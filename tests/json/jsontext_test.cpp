/*
 * Checks the JSON string codec against tables of inputs and expected outputs, then against
 * exhaustive loops. The tables pin exact bytes for encoding and decoding separately, so an error
 * that cancels out in a round trip still shows. One loop sends all 256 byte values through the
 * encoder and back, and another compares the shared byte search with a simple one-byte-at-a-time
 * scan.
 */
#include "json/jsontext.h"

#include "json/detail.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>

using namespace std::string_literals;

namespace {

// One table row, used by both the encoder and the decoder suites, so input and output swap roles
// between plain bytes and a quoted literal.
struct TextCase
{
    // Becomes the suffix of the generated test's name, so it must be unique within its table and
    // hold only letters, digits and underscores.
    const char* name;
    // A std::string can hold zero bytes, but a plain literal converted to one stops at the first
    // zero. Rows with a zero byte therefore need the s suffix.
    std::string input;
    std::string output;
};
// GoogleTest prints parameters through this operator, so a failing row shows its name instead of a
// dump of the object's bytes.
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
    // The counter is an int because an unsigned char would wrap at 255 and the loop would never
    // end.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    std::string literal = JsonStringEncode(all);
    for (char c : literal) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would
        // fail this check.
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
        // A special filler would itself be the first match whenever the target stands further on.
        if (special(static_cast<unsigned char>(filler))) continue;
        for (int target = 0; target < 256; ++target) {
            // Nineteen bytes make two full words and a tail of three, so the target visits both
            // words, their borders and the tail.
            for (std::size_t at = 0; at <= 18; ++at) {
                std::string text(19, static_cast<char>(filler));
                if (at < text.size()) text[at] = static_cast<char>(target);
                // Bytes after the first special one that a borrow could disturb.
                for (std::size_t i = at + 1; i < text.size(); i += 2) text[i] = '\x01';
                const char* begin = text.data();
                const char* end = begin + text.size();
                const char* found = json::detail::FindSpecialByte<true, '"', '\\'>(begin, end);
                // The end of the text is the answer when nothing special occurs, as with an
                // ordinary target at 18.
                std::size_t expected = text.size();
                for (std::size_t i = 0; i < text.size(); ++i) {
                    if (special(static_cast<unsigned char>(text[i]))) {
                        expected = i;
                        break;
                    }
                }
                // An assertion that stops at the first mismatch keeps one defect from printing a
                // message for each of about a million combinations.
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

}  // namespace
