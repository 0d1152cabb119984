// How the reader builds a tree. A node keeps its own invariants: outside its own files
// (jsonnode.cpp, forgetting.cpp, nodebuilder.cpp) a node is changed only through its
// public API and through these calls, which the reader makes while it gathers a
// container's children.
//
// The layout the reader makes with them, which TJsonNode::ForgetElements relies on to give
// a walked array's memory back:
// - an array's elements are made in order, each with everything below it (its nodes,
//   value texts and lists) before the next element is begun, all from the arena's main
//   chain (Arena::allocate), which carves its blocks in order;
// - the array's list is made last, once every element is read (adoptChildren, an exact
//   list): nothing of the array lies before its first element or after its list;
// - member names go to the pinned chain (Arena::newName), never given back before the root,
//   since members of later objects share the stored names of earlier ones.
#pragma once

#include "json/jsontree.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>

namespace json::detail {
class Arena;
}  // namespace json::detail

class TJsonNode::Builder
{
    using Arena = json::detail::Arena;

public:
    // A new node of `kind` under `parent`, made in `place` (room for a node).
    static TJsonNode* construct(void* place, TJsonNode* parent, TJsonNodeKind kind)
    {
        return new (place) TJsonNode(TJsonNode::ChildTag{}, parent, kind);
    }
    // `node` (childless) becomes an empty object or array.
    static void makeContainer(TJsonNode& node, bool object);
    // `node` becomes a scalar of `kind` whose JSON text is `text`, stored in `arena`.
    static void makeScalar(Arena& arena, TJsonNode& node, TJsonNodeKind kind,
                           std::string_view text);
    // A new empty-object member named `name` of `object`, in no child list yet.
    static TJsonNode* newMember(Arena& arena, TJsonNode& object, std::string_view name);
    // A new empty-object member of `object` with the name of `model`, a member of the same
    // tree, whose stored name it shares: both have the same MemberNameId.
    static TJsonNode* newMemberNamedAs(Arena& arena, TJsonNode& object, const TJsonNode& model);
    // A new empty-object element of `array` at `position`, in no child list yet.
    static TJsonNode* newElement(Arena& arena, TJsonNode& array, std::uint32_t position);
    // Gives the childless `node` the `count` children at `children`, in that order, as a
    // list sized exactly, made now: after every child and all below it.
    static void adoptChildren(Arena& arena, TJsonNode& node, TJsonNode* const* children,
                              std::size_t count);
};

namespace json::detail {
using NodeBuilder = TJsonNode::Builder;
}  // namespace json::detail
