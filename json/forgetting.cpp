// Forgetting the first elements of an array: the array's list moves past them, and the
// blocks that held nothing but them are given back where the reader laid them out.
#include "json/forgetting.h"

#include "json/arena.h"
#include "json/jsontree.h"
#include "json/nodefields.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

using json::detail::Arena;

void TJsonNode::ForgetElements(std::int32_t count)
{
    if (FKind != nkArray || count <= 0 || FCount == 0) return;
    const std::uint32_t gone = std::min(static_cast<std::uint32_t>(count), FCount);
    const std::uintptr_t before = FListShape == ListShape::forgotten ? forgottenCount() : 0;
    arena().forgetElements(*this, gone);
    // The list now starts at the first element that stays; the entry before it, that of
    // a forgotten element, keeps how many are gone. What is left of the list is all the
    // room it has: the next element moves it to a new list.
    FList += gone;
    FCount -= gone;
    const std::uintptr_t forgotten = before + gone;
    std::memcpy(FList - 1, &forgotten, sizeof forgotten);
    FListShape = ListShape::forgotten;
    FCapacity = 0;
}

void Arena::forgetElements(const TJsonNode& array, std::uint32_t count)
{
    TJsonNode* const* list = TJsonNode::Fields::list(array);
    ForgettingState& state = m_forgetting;
    if (state.array != &array || state.rest != list || !TJsonNode::Fields::forgottenList(array)) {
        // A new array, or one read anew or grown since: what was forgotten of it is gone.
        state = {};
        state.array = &array;
        // The reader lays an array out in a known order (see NodeBuilder): whatever lies
        // in the blocks from the one after that of element 0 to the one before that of
        // element n belongs to elements 0 to n - 1 (names excepted, which are pinned). Only
        // a list that the reader made and that has forgotten nothing yet (an exact list,
        // not a forgotten one) is known to be laid out so; elements added in any other
        // way may lie anywhere among other nodes.
        if (TJsonNode::Fields::exactList(array)) {
            for (std::size_t at = 0; at < m_blocks.size(); ++at) {
                const Block& block = m_blocks[at];
                if (block.begin != nullptr &&
                    std::less_equal<>{}(block.begin, static_cast<void*>(list[0])) &&
                    std::less<>{}(static_cast<void*>(list[0]), block.begin + block.size)) {
                    state.first = state.cursor = at;
                    state.freeing = !block.pinned;
                    break;
                }
            }
        }
    }
    if (state.freeing) {
        // The block of the first element that stays (of the last one when none stays: the
        // rest of its block may hold what the reader stored after the array).
        const void* target = list[std::min(count, TJsonNode::Fields::count(array) - 1)];
        std::size_t at = state.cursor;
        while (at < m_blocks.size() &&
               !(m_blocks[at].begin != nullptr && std::less_equal<>{}(m_blocks[at].begin, target) &&
                 std::less<>{}(target, m_blocks[at].begin + m_blocks[at].size))) {
            ++at;
        }
        if (at == m_blocks.size()) {
            // Not laid out as the reader lays elements out: nothing is given back.
            state.freeing = false;
        } else {
            for (std::size_t b = std::max(state.cursor, state.first + 1); b < at; ++b)
                releaseBlock(b);
            state.cursor = at;
        }
    }
    state.rest = list + count;
}
