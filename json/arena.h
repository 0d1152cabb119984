// Storage of one JSON tree: every node, name, value text and child list of a root is
// carved from the root's arena and given back at once when the root goes. Cleared
// nodes are not reused; their memory returns with the root.
#pragma once

#include "json/jsontree.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace json::detail {

// Finds the first member of a large object by name in constant time. Slots hold
// member pointers; a name is only entered once, so the first member of a name wins.
class NameIndex
{
public:
    explicit NameIndex(std::uint32_t expected)
        : m_slots(std::max<std::size_t>(32, std::bit_ceil(std::size_t{expected} * 2)), nullptr)
    {
    }
    template <typename NameOf>
    TJsonNode* find(std::string_view name, NameOf nameOf) const
    {
        std::size_t mask = m_slots.size() - 1;
        for (std::size_t i = hash(name) & mask;; i = (i + 1) & mask) {
            TJsonNode* node = m_slots[i];
            if (node == nullptr) return nullptr;
            if (nameOf(node) == name) return node;
        }
    }
    // Enters `node` under `name` unless the name is there already.
    template <typename NameOf>
    void insert(std::string_view name, TJsonNode* node, NameOf nameOf)
    {
        if ((m_used + 1) * 2 > m_slots.size()) grow(nameOf);
        std::size_t mask = m_slots.size() - 1;
        for (std::size_t i = hash(name) & mask;; i = (i + 1) & mask) {
            TJsonNode*& slot = m_slots[i];
            if (slot == nullptr) {
                slot = node;
                ++m_used;
                return;
            }
            if (nameOf(slot) == name) return;
        }
    }

    static std::size_t hash(std::string_view name)
    {
        // FNV-1a: names are short, and this beats std::hash on them.
        std::uint64_t h = 14695981039346656037ull;
        for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
        return static_cast<std::size_t>(h ^ (h >> 29));
    }

private:
    template <typename NameOf>
    void grow(NameOf nameOf)
    {
        std::vector<TJsonNode*> old(m_slots.size() * 2, nullptr);
        old.swap(m_slots);
        std::size_t mask = m_slots.size() - 1;
        for (TJsonNode* node : old) {
            if (node == nullptr) continue;
            std::size_t i = hash(nameOf(node)) & mask;
            while (m_slots[i] != nullptr) i = (i + 1) & mask;
            m_slots[i] = node;
        }
    }

    std::vector<TJsonNode*> m_slots;
    std::size_t m_used = 0;
};

class Arena
{
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena()
    {
        for (char* block : m_blocks) ::operator delete(block);
    }

    void* allocate(std::size_t size, std::size_t align)
    {
        std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(m_next) + (align - 1)) & ~(align - 1);
        if (m_next == nullptr || at + size > reinterpret_cast<std::uintptr_t>(m_end)) {
            return allocateSlow(size, align);
        }
        m_next = reinterpret_cast<char*>(at + size);
        return reinterpret_cast<void*>(at);
    }

    TJsonNode* newNode(TJsonNode* parent, TJsonNodeKind kind)
    {
        void* place = allocate(sizeof(TJsonNode), alignof(TJsonNode));
        return new (place) TJsonNode(TJsonNode::ChildTag{}, parent, kind);
    }

    // A text stored as a 32-bit length followed by its bytes; nullptr for the empty text.
    const char* newText(std::string_view text)
    {
        if (text.empty()) return nullptr;
        char* place = textPlace(text.size());
        std::memcpy(place + sizeof(std::uint32_t), text.data(), text.size());
        return place;
    }
    // Room for a text of `size` bytes; the caller fills the bytes after the length.
    char* textPlace(std::size_t size)
    {
        if (size > UINT32_MAX) throw std::length_error("JSON text longer than 4 GiB");
        char* place = static_cast<char*>(allocate(sizeof(std::uint32_t) + size, 4));
        auto length = static_cast<std::uint32_t>(size);
        std::memcpy(place, &length, sizeof length);
        return place;
    }
    static std::string_view textOf(const char* text)
    {
        if (text == nullptr) return {};
        std::uint32_t length;
        std::memcpy(&length, text, sizeof length);
        return {text + sizeof(std::uint32_t), length};
    }

    TJsonNode** newList(std::size_t count)
    {
        return static_cast<TJsonNode**>(allocate(count * sizeof(TJsonNode*), alignof(TJsonNode*)));
    }

    // Name indexes of the large objects of this tree, by object.
    std::unordered_map<const TJsonNode*, std::unique_ptr<NameIndex>> indexes;

private:
    void* allocateSlow(std::size_t size, std::size_t align)
    {
        // Blocks grow with the tree so that small trees stay small and large ones make
        // few calls to the system allocator.
        std::size_t blockSize = m_nextBlockSize;
        if (m_nextBlockSize < kMaxBlock) m_nextBlockSize *= 2;
        if (size + align > blockSize / 4) {
            // A large piece gets a block of its own; the current block stays in use.
            char* block = static_cast<char*>(::operator new(size + align));
            m_blocks.push_back(block);
            std::uintptr_t at =
                (reinterpret_cast<std::uintptr_t>(block) + (align - 1)) & ~(align - 1);
            return reinterpret_cast<void*>(at);
        }
        char* block = static_cast<char*>(::operator new(blockSize));
        m_blocks.push_back(block);
        m_next = block;
        m_end = block + blockSize;
        return allocate(size, align);
    }

    static constexpr std::size_t kMaxBlock = std::size_t{1} << 20;
    std::vector<char*> m_blocks;
    char* m_next = nullptr;
    char* m_end = nullptr;
    std::size_t m_nextBlockSize = 1024;
};

}  // namespace json::detail
