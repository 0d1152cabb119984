// Read-only access to a node's fields for the tree's own code (its arena and its writer),
// which needs them without the checks of the public calls.
#pragma once

#include "json/jsontree.h"

#include <cstdint>

class TJsonNode::Fields
{
public:
    // The length-prefixed stored texts of a member name and of a scalar's value.
    static const char* storedName(const TJsonNode& node) { return node.FName; }
    static const char* storedValue(const TJsonNode& node) { return node.FValue; }
    // The id of the stored member name, with no look at the parent: for a node known to
    // be an object's member.
    static JsonNameId nameId(const TJsonNode& node) { return node.nameId(); }
    static bool isContainer(const TJsonNode& node) { return node.isContainer(); }
    // A container's child list and how many children it holds.
    static TJsonNode* const* list(const TJsonNode& node) { return node.FList; }
    static std::uint32_t count(const TJsonNode& node) { return node.FCount; }
    // Whether the list was sized exactly by the reader, or is what is left after the
    // array forgot its first elements.
    static bool exactList(const TJsonNode& node)
    {
        return node.FListShape == TJsonNode::ListShape::exact;
    }
    static bool forgottenList(const TJsonNode& node)
    {
        return node.FListShape == TJsonNode::ListShape::forgotten;
    }
    // The arena of the node's tree.
    static json::detail::Arena& arena(const TJsonNode& node) { return node.arena(); }
};
