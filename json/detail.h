// Internal pieces of the JSON tree shared by its source files, and what tests and fuzz
// checks look at inside it.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

class TJsonNode;

namespace json::detail {

// The first byte in [p, end) that is one of kBytes or, with kControls, below 0x20; `end`
// when there is none. Where eight bytes are left they are tested at once: in
// ((word ^ c) - 0x0101..) & ~word & 0x8080.., the lowest high bit set is that of the first
// byte equal to c (a borrow runs only towards later bytes), and likewise for
// (word - 0x2020..) and a byte below 0x20.
template <bool kControls, char... kBytes>
const char* FindSpecialByte(const char* p, const char* end)
{
    static_assert(((static_cast<unsigned char>(kBytes) < 0x80) && ...));
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t kOnes = 0x0101010101010101u;
        constexpr std::uint64_t kHighs = 0x8080808080808080u;
        for (; end - p >= 8; p += 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            std::uint64_t found = kControls ? word - kOnes * 0x20 : 0;
            ((found |= (word ^ (kOnes * static_cast<unsigned char>(kBytes))) - kOnes), ...);
            found &= ~word & kHighs;
            if (found != 0) return p + std::countr_zero(found) / 8;
        }
    }
    static constexpr auto kSpecial = [] {
        std::array<bool, 256> special{};
        for (std::size_t c = 0; c < (kControls ? 0x20 : 0); ++c) special[c] = true;
        ((special[static_cast<unsigned char>(kBytes)] = true), ...);
        return special;
    }();
    while (p != end && !kSpecial[static_cast<unsigned char>(*p)]) ++p;
    return p;
}

// The exact length of JsonStringEncode(text), quotes included.
std::size_t EncodedLength(std::string_view text);
// Writes JsonStringEncode(text) at `out`; returns one past the last byte written.
char* EncodeInto(std::string_view text, char* out);

// The nesting count of a Parse running on `node`: how many objects and arrays are open
// in it; 0 at all other times. It is kept with the tree while the Parse runs rather than
// in every node.
std::int32_t NestingCount(const TJsonNode& node);

}  // namespace json::detail
