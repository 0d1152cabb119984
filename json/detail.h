// Internal pieces of the JSON tree shared by its source files, and what tests and fuzz
// checks look at inside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

class TJsonNode;

namespace json::detail {

// The exact length of JsonStringEncode(text), quotes included.
std::size_t EncodedLength(std::string_view text);
// Writes JsonStringEncode(text) at `out`; returns one past the last byte written.
char* EncodeInto(std::string_view text, char* out);

// The nesting count of a Parse running on `node`: how many objects and arrays are open
// in it; 0 at all other times. It is kept with the tree while the Parse runs rather than
// in every node.
std::int32_t NestingCount(const TJsonNode& node);

}  // namespace json::detail
