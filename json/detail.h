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

// Asks for huge pages under the whole 2 MiB pages of fresh memory at `at` before it is
// first written. Large trees and texts spend much of their time on page faults as their
// memory is first touched; a huge page takes one fault where 4 KiB pages take 512, and
// fewer translation misses afterwards. Only a hint: nothing changes where it is not
// followed. (Where the system compacts memory to follow it, a first touch may wait.)
void HintHugePages(char* at, std::size_t size);

// The nesting count of a Parse running on `node`: how many objects and arrays are open
// in it; 0 at all other times. It is kept with the tree while the Parse runs rather than
// in every node.
std::int32_t NestingCount(const TJsonNode& node);

}  // namespace json::detail
