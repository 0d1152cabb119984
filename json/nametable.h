// The name table: the one stored copy of each short member name of a tree.
#pragma once

#include "json/nameindex.h"
#include "json/words.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

namespace json::detail {

// Stores each short member name once per tree: names repeat from object to object (the
// fields of every variable of an export, the members of every tag of a device record).
// Up to kMaxNames names are kept; later ones are stored with every use.
class NameTable
{
public:
    static constexpr std::size_t kMaxLength = 16;

    // The slot of `name`: it holds the stored name equal to it, or nullptr where the name
    // is to be entered.
    const char*& slotFor(std::string_view name)
    {
        if ((m_used + 1) * 2 > m_slots.size() && m_used < kMaxNames) grow();
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t i = NameIndex::hash(name) & mask;; i = (i + 1) & mask) {
            const char*& slot = m_slots[i];
            if (slot == nullptr || SameText(textOf(slot), name)) return slot;
        }
    }
    // Enters a stored name into the slot that slotFor gave, while there is room; false
    // when there is none.
    bool enter(const char*& slot, const char* stored)
    {
        if (m_used >= kMaxNames) return false;
        slot = stored;
        ++m_used;
        return true;
    }

    static std::string_view textOf(const char* text)
    {
        if (text == nullptr) return {};
        std::uint32_t length;
        std::memcpy(&length, text, sizeof length);
        return {text + sizeof(std::uint32_t), length};
    }

private:
    static constexpr std::size_t kMaxNames = 65536;

    void grow()
    {
        std::vector<const char*> old(std::max<std::size_t>(64, m_slots.size() * 2));
        old.swap(m_slots);
        const std::size_t mask = m_slots.size() - 1;
        for (const char* stored : old) {
            if (stored == nullptr) continue;
            std::size_t i = NameIndex::hash(textOf(stored)) & mask;
            while (m_slots[i] != nullptr) i = (i + 1) & mask;
            m_slots[i] = stored;
        }
    }

    std::vector<const char*> m_slots;
    std::size_t m_used = 0;
};

}  // namespace json::detail
