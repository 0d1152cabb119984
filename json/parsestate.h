// The state of a running Parse that the tree's other code asks about: which node it fills
// and how many objects and arrays are open in it. The reader keeps it; the arena of the
// tree points at it while the Parse runs (Arena::parse).
#pragma once

#include <cstdint>

class TJsonNode;

namespace json::detail {

struct ParseState
{
    const TJsonNode* parsing = nullptr;
    std::int32_t nesting = 0;
};

}  // namespace json::detail
