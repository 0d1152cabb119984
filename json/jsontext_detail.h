// Internal pieces of the string literal and number text, shared by the node and the writer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace json::detail {

// The exact length of JsonStringEncode(text), quotes included.
std::size_t EncodedLength(std::string_view text);
// Writes JsonStringEncode(text) at `out`; returns one past the last byte written.
char* EncodeInto(std::string_view text, char* out);
std::string NumberText(double value, char decimal);

}  // namespace json::detail
