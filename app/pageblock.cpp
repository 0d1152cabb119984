#include "app/pageblock.h"

#include <cstdint>
#include <new>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace {

#ifdef __linux__
// The huge page of x86-64 and of 4 KiB-page Arm: a block is mapped at a multiple of it, so
// that every part of it can be backed by one.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::uintptr_t roundUp(std::uintptr_t value, std::uintptr_t to)
{
    return (value + to - 1) / to * to;
}

// `length` bytes mapped at a multiple of kHugePage, with the hint given; null when no
// mapping can be had.
char* mapAligned(std::size_t length)
{
    // Mapped with a huge page to spare, then trimmed at both ends to the aligned part.
    const std::size_t spare = length + kHugePage;
    void* region =
        ::mmap(nullptr, spare, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(region);
    const std::uintptr_t aligned = roundUp(start, kHugePage);
    if (aligned > start) ::munmap(region, aligned - start);
    const std::uintptr_t end = start + spare;
    if (end > aligned + length)
        ::munmap(reinterpret_cast<void*>(aligned + length), end - aligned - length);
    auto* const block = reinterpret_cast<char*>(aligned);
    // Refused (no transparent huge pages in this kernel), the block keeps plain pages.
    ::madvise(block, length, MADV_HUGEPAGE);
    return block;
}
#endif

}  // namespace

PageBlock::PageBlock(std::size_t size) : m_size(size)
{
#ifdef __linux__
    if (size >= kHugePage) {
        const std::size_t length = roundUp(size, kHugePage);
        m_data = mapAligned(length);
        if (m_data == nullptr) throw std::bad_alloc();
        m_mapped = length;
        return;
    }
#endif
    m_data = size > 0 ? new char[size] : nullptr;
}

PageBlock::PageBlock(PageBlock&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_mapped(std::exchange(other.m_mapped, 0))
{
}

PageBlock& PageBlock::operator=(PageBlock&& other) noexcept
{
    if (this != &other) {
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_mapped = std::exchange(other.m_mapped, 0);
    }
    return *this;
}

PageBlock::~PageBlock()
{
    release();
}

void PageBlock::release() noexcept
{
#ifdef __linux__
    if (m_mapped != 0) {
        ::munmap(m_data, m_mapped);
        m_data = nullptr;
        return;
    }
#endif
    delete[] m_data;
    m_data = nullptr;
}

void AdviseHugePages([[maybe_unused]] char* data, [[maybe_unused]] std::size_t size) noexcept
{
#ifdef __linux__
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = roundUp(start, kHugePage);
    const std::uintptr_t last = (start + size) / kHugePage * kHugePage;
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}
