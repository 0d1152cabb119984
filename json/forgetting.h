// What an arena keeps between calls of TJsonNode::ForgetElements on one array, so that
// each call gives back only the blocks that the elements it forgets leave empty.
#pragma once

#include <cstddef>

class TJsonNode;

namespace json::detail {

// Where forgetElements stands in the array it was last called on.
struct ForgettingState
{
    const TJsonNode* array = nullptr;
    TJsonNode* const* rest = nullptr;  // the array's list after the last call
    std::size_t first = 0;             // the block of the array's first element, which stays
    std::size_t cursor = 0;            // the block of the first element not forgotten
    bool freeing = false;              // its blocks may be given back
};

}  // namespace json::detail
