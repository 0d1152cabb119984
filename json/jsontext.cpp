#include "json/jsontext.h"

#include "json/detail.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace json::detail {

namespace {

constexpr char kHexChars[] = "0123456789ABCDEF";

// The letter of each byte's two-byte escape ('n' for "\n"), '\0' where it has none.
constexpr std::array<char, 256> kEscapeLetters = [] {
    std::array<char, 256> letters{};
    letters['\b'] = 'b';
    letters['\t'] = 't';
    letters['\n'] = 'n';
    letters['\f'] = 'f';
    letters['\r'] = 'r';
    letters['"'] = '"';
    letters['\\'] = '\\';
    return letters;
}();

// How many bytes more than one a byte takes in a literal: 1 for a two-byte escape, 5 for
// the "\u00XX" form of the other bytes below 0x20 (zero and the vertical tab included), 0
// for every byte that passes unchanged.
constexpr std::array<std::uint8_t, 256> kEscapedExtra = [] {
    std::array<std::uint8_t, 256> extra{};
    for (std::size_t c = 0; c < 256; ++c) {
        if (kEscapeLetters[c] != '\0') {
            extra[c] = 1;
        } else if (c < 0x20) {
            extra[c] = 5;
        }
    }
    return extra;
}();

// The byte that a backslash followed by `c` stands for (other than "\u"): a control byte
// for the letters b f n r t v, `c` itself for any other.
constexpr std::array<char, 256> kUnescaped = [] {
    std::array<char, 256> bytes{};
    for (std::size_t c = 0; c < 256; ++c) bytes[c] = static_cast<char>(c);
    bytes['b'] = '\b';
    bytes['f'] = '\f';
    bytes['n'] = '\n';
    bytes['r'] = '\r';
    bytes['t'] = '\t';
    bytes['v'] = '\v';
    return bytes;
}();

// The first byte in [p, end) that a literal writes escaped, or `end`.
const char* findEscaped(const char* p, const char* end)
{
    return FindSpecialByte<true, '"', '\\'>(p, end);
}

// Copies the bytes [from, to) to `out`; returns one past the last byte written.
char* copyRun(char* out, const char* from, const char* to)
{
    // An empty run may have no data pointer, which memcpy must not be given.
    if (from == to) return out;
    std::memcpy(out, from, static_cast<std::size_t>(to - from));
    return out + (to - from);
}

int hexValue(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The code unit of a "\uXXXX" escape whose four digits start at p, or -1.
long hexUnit(const char* p, const char* end)
{
    if (end - p < 4) return -1;
    long unit = 0;
    for (int i = 0; i < 4; ++i) {
        int digit = hexValue(static_cast<unsigned char>(p[i]));
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

bool isHighSurrogate(long unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(long unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// When a high-surrogate escape at `p` (just past its "\u") is directly followed by a
// low-surrogate escape, returns that low unit, else -1.
long pairedLowSurrogate(const char* p, const char* end)
{
    if (end - p < 10 || p[4] != '\\' || p[5] != 'u') return -1;
    long low = hexUnit(p + 6, end);
    return isLowSurrogate(low) ? low : -1;
}

char* putUtf8(char* out, unsigned long cp)
{
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

}  // namespace

std::size_t EncodedLength(std::string_view text)
{
    std::size_t length = text.size() + 2;
    const char* end = text.data() + text.size();
    for (const char* p = text.data(); (p = findEscaped(p, end)) != end; ++p) {
        length += kEscapedExtra[static_cast<unsigned char>(*p)];
    }
    return length;
}

char* EncodeInto(std::string_view text, char* out)
{
    *out++ = '"';
    const char* p = text.data();
    const char* end = p + text.size();
    for (;;) {
        // The bytes up to the next one that needs an escape are copied as they stand.
        const char* run = p;
        p = findEscaped(p, end);
        out = copyRun(out, run, p);
        if (p == end) break;
        const auto c = static_cast<unsigned char>(*p++);
        *out++ = '\\';
        if (kEscapedExtra[c] == 1) {
            *out++ = kEscapeLetters[c];
        } else {
            // JSON has no "\v": the vertical tab takes this form too.
            *out++ = 'u';
            *out++ = '0';
            *out++ = '0';
            *out++ = kHexChars[c >> 4];
            *out++ = kHexChars[c & 0x0F];
        }
    }
    *out++ = '"';
    return out;
}

}  // namespace json::detail

using namespace json::detail;

std::string JsonStringEncode(std::string_view text)
{
    std::string out(EncodedLength(text), '\0');
    EncodeInto(text, out.data());
    return out;
}

std::string JsonStringDecode(std::string_view literal)
{
    const char* p = literal.data();
    const char* end = p + literal.size();
    if (p == end || *p != '"') return {};
    ++p;
    auto skipPlain = [&p, end] { p = FindSpecialByte<false, '"', '\\', '\0'>(p, end); };
    const char* run = p;
    skipPlain();
    // Without escapes the bytes are those between the quotes.
    if (p != end && *p == '"') return std::string(run, p);

    // Every escape is longer than the bytes it stands for, so the bytes never outnumber
    // the literal's.
    std::string out(literal.size(), '\0');
    char* o = copyRun(out.data(), run, p);
    while (p != end && *p == '\\') {
        if (p + 1 == end || p[1] == '\0') return {};
        if (p[1] != 'u') {
            *o++ = kUnescaped[static_cast<unsigned char>(p[1])];
            p += 2;
        } else {
            long unit = hexUnit(p + 2, end);
            if (unit < 0) return {};
            long low = isHighSurrogate(unit) ? pairedLowSurrogate(p + 2, end) : -1;
            if (low >= 0) {
                unsigned long cp = 0x10000 + ((static_cast<unsigned long>(unit) - 0xD800) << 10) +
                                   (static_cast<unsigned long>(low) - 0xDC00);
                o = putUtf8(o, cp);
                p += 12;
            } else {
                o = putUtf8(o, static_cast<unsigned long>(unit));
                p += 6;
            }
        }
        run = p;
        skipPlain();
        o = copyRun(o, run, p);
    }
    // Unclosed, or cut by a zero byte.
    if (p == end || *p != '"') return {};
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}
