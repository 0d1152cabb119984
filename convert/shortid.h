// Short ids: the device's and the tags' ids of a device record.
#pragma once

#include <cstddef>
#include <string>

// The length of a short id: eight hexadecimal digits, "-", eight more.
inline constexpr std::size_t kShortIdLength = 17;

// Returns 17 lowercase characters: Data1 "-" Data2 Data3 of a fresh random GUID.
std::string NewShortId();

// Writes a new short id, kShortIdLength characters, at `out`.
void PutShortId(char* out);
