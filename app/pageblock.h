// Memory for a large block that is filled once, front to back, and then kept as it is: the
// text of a file that Memo4 shows, and its line index.
#pragma once

#include <cstddef>

// A block of `size` bytes, uninitialised, owned alone. On Linux a block of 2 MiB or more is
// mapped on its own and asks for transparent huge pages, so that filling tens of megabytes
// costs a page fault every 2 MiB rather than every 4 KiB: on a virtual machine a fault can
// cost several microseconds, and then the faults are most of the time a fresh block takes
// to fill. The hint is only a hint: a system that grants no huge pages gives plain ones.
// Smaller blocks, and every block elsewhere, come from the heap.
class PageBlock
{
public:
    PageBlock() noexcept = default;
    // Throws std::bad_alloc when the memory cannot be had.
    explicit PageBlock(std::size_t size);
    PageBlock(PageBlock&& other) noexcept;
    PageBlock& operator=(PageBlock&& other) noexcept;
    PageBlock(const PageBlock&) = delete;
    PageBlock& operator=(const PageBlock&) = delete;
    ~PageBlock();

    char* data() noexcept { return m_data; }
    const char* data() const noexcept { return m_data; }
    std::size_t size() const noexcept { return m_size; }

private:
    void release() noexcept;

    char* m_data = nullptr;
    std::size_t m_size = 0;
    // The length mapped, when the block is a mapping of its own; 0 for heap memory.
    std::size_t m_mapped = 0;
};

// Asks for huge pages behind the whole, aligned 2 MiB stretches of a large buffer that is
// about to be filled and that other code allocated (a QByteArray of a copied text): the
// same saving as a PageBlock's, for memory that must come in another type. Only a hint, for
// memory of its own mapping; nothing on systems other than Linux.
void AdviseHugePages(char* data, std::size_t size) noexcept;
