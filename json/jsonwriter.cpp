#include "json/arena.h"
#include "json/detail.h"
#include "json/jsontree.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// The whole text is measured first, the output grown once to its final size and then
// filled through a plain pointer, so that a large tree costs one allocation, no copy of
// the text up the tree and no capacity check per piece.

namespace {

char* put(char* out, std::string_view text)
{
    // An empty view may have no data pointer, which memcpy must not be given.
    if (!text.empty()) std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// Asks for huge pages under a large text before it is first written: the first touch
// of fresh memory is much of the cost of a large text, and a huge page takes one fault
// where 4 KiB pages take 512. Only a hint; nothing changes where it is not followed.
void hintHugePages([[maybe_unused]] char* at, [[maybe_unused]] std::size_t size)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    if (size < 2 * kHugePage) return;
    const std::uintptr_t begin =
        (reinterpret_cast<std::uintptr_t>(at) + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(at) + size) & ~(kHugePage - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

char* putIndent(char* out, std::string_view indent, std::size_t depth)
{
    out = put(out, indent);
    std::memset(out, '\t', depth);
    return out + depth;
}

}  // namespace

std::size_t TJsonNode::formattedSize(std::size_t indent, std::size_t depth) const
{
    std::size_t size = indent + depth;
    TJsonNode* parent = Parent();
    if (parent != nullptr && parent->FKind == nkObject) {
        size += json::detail::EncodedLength(json::detail::Arena::nameOf(*this)) + 2;
    }
    if (!isContainer()) return size + json::detail::Arena::valueOf(*this).size();
    if (FCount == 0) return size + 3;
    // brackets, LF after the opening one, ",\n" between children, "\n" + indent before
    // the closing one
    size += 2 + 1 + 2 * (FCount - 1) + 1 + indent + depth;
    for (std::uint32_t i = 0; i < FCount; ++i) size += FList[i]->formattedSize(indent, depth + 1);
    return size;
}

// Writes exactly formattedSize(indent.size(), depth) bytes at `out`.
char* TJsonNode::writeFormat(char* out, std::string_view indent, std::size_t depth) const
{
    out = putIndent(out, indent, depth);
    TJsonNode* parent = Parent();
    if (parent != nullptr && parent->FKind == nkObject) {
        out = json::detail::EncodeInto(json::detail::Arena::nameOf(*this), out);
        out = put(out, ": ");
    }
    if (!isContainer()) return put(out, json::detail::Arena::valueOf(*this));
    *out++ = FKind == nkObject ? '{' : '[';
    if (FCount == 0) {
        *out++ = ' ';
    } else {
        *out++ = '\n';
        for (std::uint32_t i = 0; i < FCount; ++i) {
            out = FList[i]->writeFormat(out, indent, depth + 1);
            if (i + 1 < FCount) out = put(out, ",\n");
        }
        *out++ = '\n';
        out = putIndent(out, indent, depth);
    }
    *out++ = FKind == nkObject ? '}' : ']';
    return out;
}

void TJsonNode::AppendFormat(std::string& out, std::string_view indent) const
{
    std::size_t at = out.size();
    std::size_t size = formattedSize(indent.size(), 0);
    out.reserve(at + size);
    hintHugePages(out.data() + at, size);
    out.resize(at + size);
    char* end = writeFormat(out.data() + at, indent, 0);
    if (end != out.data() + out.size()) throw std::logic_error("JSON text size mismatch");
}

std::string TJsonNode::Format(std::string_view indent) const
{
    std::string out;
    AppendFormat(out, indent);
    return out;
}
