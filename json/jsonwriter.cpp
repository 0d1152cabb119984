#include "json/arena.h"
#include "json/jsontext_detail.h"
#include "json/jsontree.h"

#include <cstring>

// The whole text is measured first and then written into one buffer, so that a large
// tree costs one allocation and no copy of the text up the tree.

std::size_t TJsonNode::formattedSize(std::size_t indent, std::size_t depth) const
{
    std::size_t size = indent + depth;
    TJsonNode* parent = Parent();
    if (parent != nullptr && parent->FKind == nkObject) {
        size += json::detail::EncodedLength(nameView()) + 2;
    }
    if (!isContainer()) return size + valueView().size();
    if (FCount == 0) return size + 3;
    // brackets, LF after the opening one, ",\n" between children, "\n" + indent before
    // the closing one
    size += 2 + 1 + 2 * (FCount - 1) + 1 + indent + depth;
    for (std::uint32_t i = 0; i < FCount; ++i) size += FList[i]->formattedSize(indent, depth + 1);
    return size;
}

void TJsonNode::appendFormat(std::string& out, std::string_view indent, std::size_t depth) const
{
    out += indent;
    out.append(depth, '\t');
    TJsonNode* parent = Parent();
    if (parent != nullptr && parent->FKind == nkObject) {
        std::string_view name = nameView();
        std::size_t at = out.size();
        out.resize(at + json::detail::EncodedLength(name));
        json::detail::EncodeInto(name, out.data() + at);
        out += ": ";
    }
    if (!isContainer()) {
        out += valueView();
        return;
    }
    char open = FKind == nkObject ? '{' : '[';
    char close = FKind == nkObject ? '}' : ']';
    out += open;
    if (FCount == 0) {
        out += ' ';
        out += close;
        return;
    }
    out += '\n';
    for (std::uint32_t i = 0; i < FCount; ++i) {
        FList[i]->appendFormat(out, indent, depth + 1);
        if (i + 1 < FCount) out += ",\n";
    }
    out += '\n';
    out += indent;
    out.append(depth, '\t');
    out += close;
}

void TJsonNode::AppendFormat(std::string& out, std::string_view indent) const
{
    out.reserve(out.size() + formattedSize(indent.size(), 0));
    appendFormat(out, indent, 0);
}

std::string TJsonNode::Format(std::string_view indent) const
{
    std::string out;
    AppendFormat(out, indent);
    return out;
}
