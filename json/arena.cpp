// The arena's slow paths: new blocks, shared names, and blocks and lists given back.
#include "json/arena.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>

namespace json::detail {

void* Arena::allocateSlow(Chain& chain, std::size_t size, std::size_t align)
{
    // Blocks grow with the tree so that small trees stay small and large ones make
    // few calls to the system allocator.
    std::size_t blockSize = chain.nextBlockSize;
    if (chain.nextBlockSize < kMaxBlock) chain.nextBlockSize *= 2;
    // Room in the list first, so that a failure cannot lose a block.
    m_blocks.reserve(m_blocks.size() + 1);
    if (size + align > blockSize / 4) {
        // A large piece gets a block of its own; the current block stays in use.
        char* block = static_cast<char*>(::operator new(size + align));
        m_blocks.push_back({block, size + align, chain.pinned});
        std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(block) + (align - 1)) & ~(align - 1);
        return reinterpret_cast<void*>(at);
    }
    // No huge-page hint: it saves page faults where they are dear, but a huge page is
    // cleared whole at its first touch, and where the system must compact memory to find
    // one, that first touch waits. Plain pages touch no more memory than is used.
    char* block = static_cast<char*>(::operator new(blockSize));
    m_blocks.push_back({block, blockSize, chain.pinned});
    chain.next = block;
    chain.end = block + blockSize;
    return chain.allocate(*this, size, align);
}

const char* Arena::sharedName(std::string_view name)
{
    if (name.empty() || name.size() > NameTable::kMaxLength) return nullptr;
    const char*& slot = m_names.slotFor(name);
    if (slot != nullptr) return slot;
    const char* stored = newText(m_pinned, name);
    return m_names.enter(slot, stored) ? stored : nullptr;
}

void Arena::releaseBlock(std::size_t at)
{
    Block& block = m_blocks[at];
    if (block.pinned || block.begin == nullptr) return;
    const auto inBlock = [&block](const void* p) {
        return std::less_equal<>{}(block.begin, p) && std::less<>{}(p, block.begin + block.size);
    };
    // Nothing may hand out a place in it again: neither an index of an object that lived
    // there nor a list taken back for reuse.
    for (auto it = m_indexes.begin(); it != m_indexes.end();) {
        it = inBlock(it->first) ? m_indexes.erase(it) : std::next(it);
    }
    m_lastObject = nullptr;
    m_lastIndex = nullptr;
    std::fill(std::begin(m_freedLists), std::end(m_freedLists), nullptr);
    ::operator delete(block.begin);
    block.begin = nullptr;
}

void Arena::releaseLargeList(TJsonNode** list, std::size_t count)
{
    // A list of a block of its own is the block's only piece, at its start, and the block
    // is as long as the list and its alignment: no block shared by several pieces is.
    const std::size_t size = count * sizeof(TJsonNode*) + alignof(TJsonNode*);
    for (std::size_t at = m_blocks.size(); at-- > 0;) {
        const Block& block = m_blocks[at];
        if (block.begin == nullptr || block.size != size || block.pinned) continue;
        const auto start = reinterpret_cast<std::uintptr_t>(block.begin);
        const auto place = reinterpret_cast<std::uintptr_t>(list);
        if (place >= start && place < start + alignof(TJsonNode*)) {
            releaseBlock(at);
            return;
        }
    }
}

std::uint64_t Arena::nextSerial()
{
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

}  // namespace json::detail
