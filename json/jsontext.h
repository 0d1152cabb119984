// The JSON string literal: the text a string value is stored and written as, and the
// bytes it stands for.
#pragma once

#include <string>
#include <string_view>

// Returns the JSON string literal of a byte string, quotes included. Bytes 08..0D other
// than 0B get their one-letter escape, every other byte below 20 (zero included) a
// "\u00XX" escape, quote and backslash a backslash; all other bytes pass unchanged.
std::string JsonStringEncode(std::string_view text);

// Returns the bytes of a JSON string literal, escapes decoded; the empty text for a
// malformed literal (no leading quote, unclosed, "\u" without four hex digits). A
// surrogate pair becomes one 4-byte UTF-8 sequence; a lone surrogate its 3-byte form.
std::string JsonStringDecode(std::string_view literal);
