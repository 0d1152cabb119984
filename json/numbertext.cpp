/*
 * Turns doubles into text and text into doubles through std::to_chars and std::from_chars, so that
 * neither direction depends on the C locale: the caller passes the separators in. Writing takes 15
 * digits and an exponent, then places the separator and the zeros by hand. Reading settles the
 * words and short whole numbers first and rebuilds the rest into one normal form. A text that is
 * no number ends in a helper that throws ConvertError with the text as it was passed in, blanks
 * included.
 */
#include "json/numbertext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

std::string NumberToText(double value, char decimal)
{
    // TextToNumber reads these words back, as it ignores their case.
    if (std::isnan(value)) return "Nan";
    if (std::isinf(value)) return value < 0 ? "-Inf" : "Inf";
    char buf[64];
    // The size test comes first because casting a double outside the range of int64 is undefined.
    if (std::fabs(value) < 1e15 && std::trunc(value) == value) {
        // A whole number of at most 15 digits is written as its digits, without a sign
        // for -0.
        auto result = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(value));
        return std::string(buf, result.ptr);
    }
    // Scientific with 14 digits after the point is exactly 15 significant digits,
    // correctly rounded: "d.ddddddddddddddde[+-]x".
    auto result =
        std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, 14);
    std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));
    std::size_t ePos = sci.find('e');
    std::string digits;
    digits.reserve(15);
    // For 1234.5 `sci` is "1.23450000000000e+03": the digits become "123450000000000", cut to
    // "12345" below, and the exponent 3.
    digits += sci[0];
    digits.append(sci.substr(2, ePos - 2));
    int exponent = 0;
    std::string_view expText = sci.substr(ePos + 1);
    if (expText.front() == '+') expText.remove_prefix(1);
    std::from_chars(expText.data(), expText.data() + expText.size(), exponent);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    bool zero = digits == "0";
    if (zero) exponent = 0;

    std::string text;
    if (value < 0 && !zero) text += '-';
    if (exponent >= -5 && exponent <= 14) {
        if (exponent < 0) {
            text += '0';
            text += decimal;
            // 0.00001234 has the digits "1234" and the exponent -5, so four zeros follow the
            // separator.
            text.append(static_cast<std::size_t>(-exponent - 1), '0');
            text += digits;
        } else {
            auto units = static_cast<std::size_t>(exponent) + 1;
            // The fraction may have been rounded away: 99999999999999.99 leaves the digit "1" with
            // exponent 14, and 14 zeros fill it up to 15 places.
            if (digits.size() <= units) {
                text += digits;
                text.append(units - digits.size(), '0');
            } else {
                text.append(digits, 0, units);
                text += decimal;
                text.append(digits, units);
            }
        }
    } else {
        text += digits[0];
        if (digits.size() > 1) {
            text += decimal;
            text.append(digits, 1);
        }
        text += 'E';
        text += std::to_string(exponent);
    }
    return text;
}

std::string MessageOf(const std::exception& error)
{
    if (const auto* convert = dynamic_cast<const ConvertError*>(&error)) return convert->Message();
    return error.what();
}

namespace {

[[noreturn]] void invalidFloat(std::string_view text)
{
    std::string message;
    message.reserve(text.size() + 22);
    message += '"';
    message += text;
    message += "\" is an invalid float";
    throw ConvertError(message);
}

// Folds only `text`, and only its ASCII letters, so `word` must be in lower case.
bool equalsNoCase(std::string_view text, std::string_view word)
{
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

}  // namespace

double TextToNumber(std::string_view text, NumberSeparators separators)
{
    const char d = separators.decimal;
    const char t = separators.thousands;
    // The text is searched before its blanks are trimmed, so with a space as thousands separator a
    // leading space is rejected too.
    if (t != '\0' && t != d && text.find(t) != std::string_view::npos) invalidFloat(text);
    if (d != '.' && text.find('.') != std::string_view::npos) invalidFloat(text);

    std::string_view s = text;
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
    if (s.empty() || s.size() > 255) invalidFloat(text);

    std::size_t i = 0;
    bool negative = false;
    if (s[i] == '+' || s[i] == '-') {
        negative = s[i] == '-';
        ++i;
    }
    std::string_view rest = s.substr(i);
    if (equalsNoCase(rest, "inf")) {
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    }
    if (equalsNoCase(rest, "nan")) return std::numeric_limits<double>::quiet_NaN();
    // std::all_of is true for an empty range, so without the first test a lone "+" would read as
    // 0.
    if (!rest.empty() && rest.size() <= 15 &&
        std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Up to 15 digits alone: a whole number that a double holds exactly.
        std::uint64_t whole = 0;
        for (char c : rest) whole = whole * 10 + static_cast<std::uint64_t>(c - '0');
        return negative ? -static_cast<double>(whole) : static_cast<double>(whole);
    }

    // Rebuild the number in the form that std::from_chars reads: digits, ".", digits,
    // "e", exponent. The exponent saturates so that a huge one still gives inf or 0.
    std::string normal;
    normal.reserve(s.size() + 8);
    if (negative) normal += '-';
    bool point = false;
    bool anyDigit = false;
    bool nonZero = false;
    long leadingDigits = 0;  // digits before the point, after leading zeros
    long zerosAfterPoint = 0;
    // "12.5" ends with leadingDigits 2, which makes the magnitude 1; "0.00123" ends with
    // leadingDigits 0 and zerosAfterPoint 2, which makes it -3.
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c >= '0' && c <= '9') {
            anyDigit = true;
            if (c != '0') nonZero = true;
            if (!point && nonZero) ++leadingDigits;
            if (point && !nonZero) ++zerosAfterPoint;
            normal += c;
        } else if (c == d && !point) {
            point = true;
            normal += '.';
        } else {
            break;
        }
    }
    // One digit on either side of the point is enough: ".5" and "5." both pass.
    if (!anyDigit) invalidFloat(text);
    long exponent = 0;
    if (i < s.size()) {
        if (s[i] != 'e' && s[i] != 'E') invalidFloat(text);
        ++i;
        bool expNegative = false;
        bool signed_ = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            expNegative = s[i] == '-';
            signed_ = true;
            ++i;
        }
        bool expDigits = false;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
            expDigits = true;
            // Growth stops at six digits, at most 999999. The text has at most 255 bytes, so its
            // digits cannot bring an exponent of 100000 or more back into the range of a double,
            // and the cut does not change the result.
            if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
        }
        // A sign without digits counts as exponent 0, so "1e+" reads as 1 while "1e" is invalid.
        if (i < s.size() || (!expDigits && !signed_)) invalidFloat(text);
        if (expNegative) exponent = -exponent;
    }
    // Zero has no leading significant digit: without this exit "0e999" would get magnitude 998 and
    // become infinity.
    if (!nonZero) return negative ? -0.0 : 0.0;
    // Decimal exponent of the leading significant digit decides overflow and underflow.
    long magnitude = (leadingDigits > 0 ? leadingDigits - 1 : -(zerosAfterPoint + 1)) + exponent;
    // Doubles end near 1e308 and 5e-324, so what lies beyond 400 either way is settled without
    // std::from_chars.
    if (magnitude > 400) {
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    }
    if (magnitude < -400) return negative ? -0.0 : 0.0;
    normal += 'e';
    normal += std::to_string(exponent);
    double value = 0;
    auto result = std::from_chars(normal.data(), normal.data() + normal.size(), value);
    // std::from_chars leaves `value` unchanged here and does not tell which end was passed; the
    // magnitude does: "1e309" gives infinity, "1e-350" gives 0.
    if (result.ec == std::errc::result_out_of_range) {
        if (magnitude > 0) {
            return negative ? -std::numeric_limits<double>::infinity()
                            : std::numeric_limits<double>::infinity();
        }
        return negative ? -0.0 : 0.0;
    }
    if (result.ec != std::errc{}) invalidFloat(text);
    return value;
}
