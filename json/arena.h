// Storage of one JSON tree: every node, name, value text and child list of a root is
// carved from the root's arena and given back at once when the root goes. Cleared
// nodes are not reused; their memory returns with the root.
#pragma once

#include "json/forgetting.h"
#include "json/jsontree.h"
#include "json/nameindex.h"
#include "json/nametable.h"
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

struct ParseState;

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

    // The state of the Parse running on a node of this tree, which its reader keeps;
    // nullptr while none runs.
    ParseState* parse = nullptr;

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

    ForgettingState m_forgetting;
};

inline const char* Arena::newText(Chain& chain, std::string_view text)
{
    if (text.empty()) return nullptr;
    char* place = textPlace(chain, text.size());
    std::memcpy(place + sizeof(std::uint32_t), text.data(), text.size());
    return place;
}

inline char* Arena::textPlace(Chain& chain, std::size_t size)
{
    if (size > UINT32_MAX) throw std::length_error("JSON text longer than 4 GiB");
    char* place = static_cast<char*>(chain.allocate(*this, sizeof(std::uint32_t) + size, 4));
    auto length = static_cast<std::uint32_t>(size);
    std::memcpy(place, &length, sizeof length);
    return place;
}

}  // namespace json::detail
