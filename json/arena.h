// Storage of one JSON tree: every node, name, value text and child list of a root is
// carved from the root's arena and given back at once when the root goes. Cleared
// nodes are not reused; their memory returns with the root.
#pragma once

#include "json/jsontree.h"
#include "json/nodebuilder.h"
#include "json/nodefields.h"
#include "json/words.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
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

class Arena
{
public:
    Arena() : serial(nextSerial()) {}
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena()
    {
        for (const Block& block : m_blocks) ::operator delete(block.begin);
    }

    void* allocate(std::size_t size, std::size_t align)
    {
        return m_main.allocate(*this, size, align);
    }

    // Memory for member names, which the members of many objects share: it stays until
    // the root goes, even where the memory of the members is given back before
    // (forgetElements).
    void* allocatePinned(std::size_t size, std::size_t align)
    {
        return m_pinned.allocate(*this, size, align);
    }

    TJsonNode* newNode(TJsonNode* parent, TJsonNodeKind kind)
    {
        void* place = allocate(sizeof(TJsonNode), alignof(TJsonNode));
        return TJsonNode::Builder::construct(place, parent, kind);
    }

    // A text stored as a 32-bit length followed by its bytes; nullptr for the empty text.
    const char* newText(std::string_view text) { return newText(m_main, text); }
    // Room for a text of `size` bytes; the caller fills the bytes after the length.
    char* textPlace(std::size_t size) { return textPlace(m_main, size); }
    static std::string_view textOf(const char* text) { return NameTable::textOf(text); }

    // A member name, stored once per tree when it is short. Names are pinned: the reader
    // gives a member the stored name of the member at its place in the object before.
    const char* newName(std::string_view name)
    {
        if (name.size() > NameTable::kMaxLength) return newText(m_pinned, name);
        const char*& slot = m_names.slotFor(name);
        if (slot != nullptr) return slot;
        const char* stored = newText(m_pinned, name);
        m_names.enter(slot, stored);
        return stored;
    }
    // The one stored copy of a name that every member of that name in this tree carries,
    // entering it when it is new; nullptr for a name that the tree stores with every use
    // (a long one, or any new one once the table is full).
    // Out of line: it is called once per name and tree.
    const char* sharedName(std::string_view name);

    // The arena of a node's tree.
    static Arena& of(const TJsonNode& node) { return TJsonNode::Fields::arena(node); }

    // The member name and value text of a node.
    static std::string_view nameOf(const TJsonNode& node)
    {
        return textOf(TJsonNode::Fields::storedName(node));
    }
    static std::string_view valueOf(const TJsonNode& node)
    {
        return textOf(TJsonNode::Fields::storedValue(node));
    }

    // Lists of 4 to 256 entries that a growing object or array left behind are handed
    // out again for the next list of their length: an object built member by member
    // (4 entries, then 8) leaves no dead list behind.
    TJsonNode** newList(std::size_t count)
    {
        if (TJsonNode*** freed = freedLists(count); freed != nullptr && *freed != nullptr) {
            TJsonNode** list = *freed;
            TJsonNode** next;  // the next freed list, kept in entry 0
            std::memcpy(&next, list, sizeof next);
            *freed = next;
            return list;
        }
        return static_cast<TJsonNode**>(allocate(count * sizeof(TJsonNode*), alignof(TJsonNode*)));
    }
    // Takes back a list of `count` entries that nothing refers to any more.
    void releaseList(TJsonNode** list, std::size_t count)
    {
        if (TJsonNode*** freed = freedLists(count)) {
            TJsonNode** next = *freed;
            std::memcpy(list, &next, sizeof next);
            *freed = list;
        } else if (count > 256) {
            releaseLargeList(list, count);
        }
    }

    // The name index of a large object, or nullptr. The object asked for last is
    // remembered, since objects are mostly built one at a time.
    NameIndex* indexOf(const TJsonNode* object)
    {
        if (object == m_lastObject) return m_lastIndex;
        if (m_indexes.empty()) return nullptr;
        auto found = m_indexes.find(object);
        m_lastObject = object;
        m_lastIndex = found == m_indexes.end() ? nullptr : found->second.get();
        return m_lastIndex;
    }
    NameIndex& addIndex(const TJsonNode* object, std::unique_ptr<NameIndex> index)
    {
        NameIndex& added = *index;
        m_indexes[object] = std::move(index);
        m_lastObject = object;
        m_lastIndex = &added;
        return added;
    }
    // Forgets the index of an object whose members are cleared. The indexes of cleared
    // descendants stay until the root goes, like the descendants' own memory: nothing
    // can reach them any more.
    void dropIndex(const TJsonNode* object)
    {
        if (m_indexes.empty()) return;
        m_indexes.erase(object);
        if (m_lastObject == object) {
            m_lastObject = nullptr;
            m_lastIndex = nullptr;
        }
    }

    // Tells this tree from every other one of the process, including those that were
    // freed before it was made.
    const std::uint64_t serial;

    // The node that a running Parse fills, and how many objects and arrays are open in it.
    const TJsonNode* parsing = nullptr;
    std::int32_t nesting = 0;

    // Gives back the blocks that hold nothing but the first `count` elements of `array`
    // (1 to its count) and what lies below them, before the array drops them from its
    // list: see TJsonNode::ForgetElements.
    void forgetElements(const TJsonNode& array, std::uint32_t count);

    // How many bytes the tree's blocks hold now, the pinned ones included.
    std::size_t blockBytes() const
    {
        std::size_t total = 0;
        for (const Block& block : m_blocks) total += block.begin != nullptr ? block.size : 0;
        return total;
    }

private:
    struct Block
    {
        char* begin;  // nullptr once given back
        std::size_t size;
        bool pinned;  // never given back before the root goes
    };

    // A run of blocks that pieces are carved from in order, one after the other.
    struct Chain
    {
        void* allocate(Arena& arena, std::size_t size, std::size_t align)
        {
            std::uintptr_t at =
                (reinterpret_cast<std::uintptr_t>(next) + (align - 1)) & ~(align - 1);
            if (next == nullptr || at + size > reinterpret_cast<std::uintptr_t>(end)) {
                return arena.allocateSlow(*this, size, align);
            }
            next = reinterpret_cast<char*>(at + size);
            return reinterpret_cast<void*>(at);
        }

        char* next = nullptr;
        char* end = nullptr;
        std::size_t nextBlockSize;
        bool pinned;
    };

    const char* newText(Chain& chain, std::string_view text);
    char* textPlace(Chain& chain, std::size_t size);

    // A new block for a piece that the chain's current one has no room for. Out of line,
    // so that allocate stays small enough to be inlined.
    void* allocateSlow(Chain& chain, std::size_t size, std::size_t align);
    static std::uint64_t nextSerial();
    void releaseBlock(std::size_t at);
    // Gives back a list that a growing object or array left behind, where it has a block
    // of its own.
    void releaseLargeList(TJsonNode** list, std::size_t count);

    TJsonNode*** freedLists(std::size_t count)
    {
        // A power of two, tested without std::has_single_bit: where the processor's
        // population count is not assumed, that is a call to a library function.
        if (count < 4 || count > 256 || (count & (count - 1)) != 0) return nullptr;
        return &m_freedLists[std::countr_zero(count) - 2];
    }

    // Blocks of 1 MiB at most: a tree whose walked part is given back (forgetElements)
    // holds at most about one block of it, while another tree grows a block at a time.
    static constexpr std::size_t kMaxBlock = std::size_t{1} << 20;
    std::vector<Block> m_blocks;
    Chain m_main{nullptr, nullptr, 1024, false};
    Chain m_pinned{nullptr, nullptr, 256, true};
    NameTable m_names;
    TJsonNode** m_freedLists[7] = {};
    std::unordered_map<const TJsonNode*, std::unique_ptr<NameIndex>> m_indexes;
    const TJsonNode* m_lastObject = nullptr;
    NameIndex* m_lastIndex = nullptr;

    // Where forgetElements stands in the array it was last called on.
    struct Forgetting
    {
        const TJsonNode* array = nullptr;
        TJsonNode* const* rest = nullptr;  // the array's list after the last call
        std::size_t first = 0;             // the block of the array's first element, which stays
        std::size_t cursor = 0;            // the block of the first element not forgotten
        bool freeing = false;              // its blocks may be given back
    };
    Forgetting m_forgetting;
};

}  // namespace json::detail
