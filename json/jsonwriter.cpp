#include "json/arena.h"
#include "json/detail.h"
#include "json/jsontree.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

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

char* putIndent(char* out, std::string_view indent, std::size_t depth)
{
    out = put(out, indent);
    for (std::size_t i = 0; i < depth; ++i) *out++ = '\t';
    return out;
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
    // Only a large text is worth the hint: a small one rarely holds a whole huge page.
    if (size >= (std::size_t{4} << 20)) json::detail::HintHugePages(out.data() + at, size);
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
