// The name index: finds a member of a large object by its name in constant time.
#pragma once

#include "json/words.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace json::detail {

// Objects with more members than this are looked up through a NameIndex.
inline constexpr std::uint32_t kIndexThreshold = 16;

// Finds the first member of a large object by name in constant time. A slot holds a
// member's position in its object's list and a 32-bit hash of its name, so a probe reads
// a member's name only when the hashes agree. A name is entered once: the first member
// of a name wins.
class NameIndex
{
public:
    static constexpr std::uint32_t kNone = UINT32_MAX;

    explicit NameIndex(std::size_t expected)
        : m_slots(std::max<std::size_t>(32, std::bit_ceil(expected * 2)))
    {
    }

    // The index of the first `count` members; nameAt(position) is a member's name.
    template <typename NameAt>
    static std::unique_ptr<NameIndex> build(std::uint32_t count, NameAt nameAt)
    {
        auto index = std::make_unique<NameIndex>(count);
        for (std::uint32_t i = 0; i < count; ++i) index->insert(nameAt(i), i, nameAt);
        return index;
    }

    // The position entered under `name`, or kNone; nameAt(position) is a member's name.
    template <typename NameAt>
    std::uint32_t find(std::string_view name, NameAt nameAt) const
    {
        return findHashed(name, hash(name), nameAt);
    }
    // find, with hash(name) given.
    template <typename NameAt>
    std::uint32_t findHashed(std::string_view name, std::uint32_t h, NameAt nameAt) const
    {
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const Slot& slot = m_slots[i];
            if (slot.position == 0) return kNone;
            if (slot.hash == h && nameAt(slot.position - 1) == name) return slot.position - 1;
        }
    }

    // Brings the slot where a lookup of a name of hash `h` starts into the processor's
    // cache, so that the lookup finds it there.
    void prefetch(std::uint32_t h) const
    {
#if defined(__GNUC__) || defined(__clang__)
        __builtin_prefetch(&m_slots[h & (m_slots.size() - 1)]);
#else
        static_cast<void>(h);
#endif
    }

    // Enters `position` under `name` unless the name is there already.
    template <typename NameAt>
    void insert(std::string_view name, std::uint32_t position, NameAt nameAt)
    {
        insertHashed(name, hash(name), position, nameAt);
    }
    // insert, with hash(name) given.
    template <typename NameAt>
    void insertHashed(std::string_view name, std::uint32_t h, std::uint32_t position, NameAt nameAt)
    {
        if ((m_used + 1) * 2 > m_slots.size()) grow();
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            Slot& slot = m_slots[i];
            if (slot.position == 0) {
                slot = {position + 1, h};
                ++m_used;
                return;
            }
            if (slot.hash == h && nameAt(slot.position - 1) == name) return;
        }
    }

    static std::uint32_t hash(std::string_view name)
    {
        // Two words of the name (overlapping for names of 9 to 15 bytes; a name of 1 to 3
        // bytes gives its first, middle and last byte; one of 17 to 32 bytes folds four
        // words into two) and its length, each multiplied by an odd constant; a longer
        // name's words go through FNV-1a first. A multiply
        // carries bits only upwards, so the last step folds the high half down and keeps
        // the high half of one more product: every byte then reaches the low bits that
        // pick a slot.
        const char* p = name.data();
        const std::size_t size = name.size();
        std::uint64_t first = 0;
        std::uint64_t second = 0;
        if (size > 16 && size <= 32) {
            // Four words that overlap where the name is shorter than 32 bytes.
            first = LoadWord<std::uint64_t>(p) ^
                    LoadWord<std::uint64_t>(p + size - 16) * 0xC2B2AE3D27D4EB4Full;
            second = LoadWord<std::uint64_t>(p + 8) ^
                     LoadWord<std::uint64_t>(p + size - 8) * 0x165667B19E3779F9ull;
        } else if (size > 32) {
            constexpr std::uint64_t kPrime = 1099511628211ull;
            std::uint64_t h = 14695981039346656037ull;
            std::size_t left = size;
            for (; left >= 8; left -= 8, p += 8) h = (h ^ LoadWord<std::uint64_t>(p)) * kPrime;
            for (; left > 0; --left, ++p) h = (h ^ static_cast<unsigned char>(*p)) * kPrime;
            first = h;
        } else if (size >= 8) {
            first = LoadWord<std::uint64_t>(p);
            second = LoadWord<std::uint64_t>(p + size - 8);
        } else if (size >= 4) {
            first = LoadWord<std::uint32_t>(p);
            second = LoadWord<std::uint32_t>(p + size - 4);
        } else if (size > 0) {
            first = (std::uint64_t{static_cast<unsigned char>(p[0])} << 16) |
                    (std::uint64_t{static_cast<unsigned char>(p[size / 2])} << 8) |
                    static_cast<unsigned char>(p[size - 1]);
        }
        std::uint64_t h = (first ^ 0x9E3779B97F4A7C15ull) * 0xBF58476D1CE4E5B9ull ^
                          (second + size) * 0x94D049BB133111EBull;
        h ^= h >> 32;
        return static_cast<std::uint32_t>((h * 0x9E3779B97F4A7C15ull) >> 32);
    }

private:
    struct Slot
    {
        std::uint32_t position = 0;  // the member's position + 1; 0 for an empty slot
        std::uint32_t hash = 0;
    };

    void grow()
    {
        std::vector<Slot> old(m_slots.size() * 2);
        old.swap(m_slots);
        const std::size_t mask = m_slots.size() - 1;
        for (Slot slot : old) {
            if (slot.position == 0) continue;
            std::size_t i = slot.hash & mask;
            while (m_slots[i].position != 0) i = (i + 1) & mask;
            m_slots[i] = slot;
        }
    }

    std::vector<Slot> m_slots;
    std::size_t m_used = 0;
};

}  // namespace json::detail
