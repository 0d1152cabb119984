// Short texts read and compared a machine word at a time: member names, type texts and
// the like are mostly 4 to 16 bytes long, and two words that overlap cover them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace json {

// The sizeof(Word) bytes at `p`, as one word in the machine's byte order.
template <class Word>
inline Word LoadWord(const char* p)
{
    Word word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Whether the `size` bytes at `x` and `y` are equal, for sizeof(Word) <= size <=
// 2 * sizeof(Word): compared as their first and their last words, without a branch.
template <class Word>
inline bool SameByEnds(const char* x, const char* y, std::size_t size)
{
    return ((LoadWord<Word>(x) ^ LoadWord<Word>(y)) |
            (LoadWord<Word>(x + size - sizeof(Word)) ^ LoadWord<Word>(y + size - sizeof(Word)))) ==
           0;
}

// Whether two texts are equal; those of up to 16 bytes are compared without a call.
inline bool SameText(std::string_view a, std::string_view b)
{
    const std::size_t size = a.size();
    if (size != b.size()) return false;
    const char* x = a.data();
    const char* y = b.data();
    if (size > 16) return std::memcmp(x, y, size) == 0;
    if (size >= 8) return SameByEnds<std::uint64_t>(x, y, size);
    if (size >= 4) return SameByEnds<std::uint32_t>(x, y, size);
    for (std::size_t i = 0; i < size; ++i) {
        if (x[i] != y[i]) return false;
    }
    return true;
}

}  // namespace json
