// How the reader builds a tree: the NodeBuilder calls (see nodebuilder.h).
#include "json/nodebuilder.h"

#include "json/arena.h"
#include "json/jsontree.h"

#include <algorithm>

using json::detail::Arena;
using json::detail::NodeBuilder;

// Only the kind and value change here; the list fields keep what they hold, so the node must still
// be childless.
void NodeBuilder::makeContainer(TJsonNode& node, bool object)
{
    node.FKind = object ? nkObject : nkArray;
    node.FValue = nullptr;
}

void NodeBuilder::makeScalar(Arena& arena, TJsonNode& node, TJsonNodeKind kind,
                             std::string_view text)
{
    node.FKind = kind;
    node.FValue = arena.newText(text);
}

TJsonNode* NodeBuilder::newMember(Arena& arena, TJsonNode& object, std::string_view name)
{
    // nkObject is just a starting kind, which makeScalar or makeContainer can replace; the
    // parent's list stays untouched until adoptChildren.
    TJsonNode* child = arena.newNode(&object, nkObject);
    child->FName = arena.newName(name);
    return child;
}

TJsonNode* NodeBuilder::newMemberNamedAs(Arena& arena, TJsonNode& object, const TJsonNode& model)
{
    TJsonNode* child = arena.newNode(&object, nkObject);
    // Taking over the model's FName avoids another newName call for the same text.
    child->FName = model.FName;
    return child;
}

TJsonNode* NodeBuilder::newElement(Arena& arena, TJsonNode& array, std::uint32_t position)
{
    TJsonNode* child = arena.newNode(&array, nkObject);
    // adoptChildren sets no positions, so this one has to match the element's place in the
    // children passed there.
    child->FPosition = position;
    return child;
}

void NodeBuilder::adoptChildren(Arena& arena, TJsonNode& node, TJsonNode* const* children,
                                std::size_t count)
{
    TJsonNode** list = arena.newList(count);
    // Pointers are copied, not nodes, so the caller's array can be reused afterwards.
    std::copy(children, children + count, list);
    node.FList = list;
    node.FCount = static_cast<std::uint32_t>(count);
    node.FListShape = TJsonNode::ListShape::exact;
    // Three children leave FCount 3 but FCapacity 0.
    node.FCapacity = 0;
}
