// The reader's first pass over its text: where each token starts, found 64 bytes at a
// time with vector instructions where the processor has them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace json::detail {

// The pass reads its text in blocks of this many bytes, one bit of a 64-bit mask for each.
inline constexpr std::size_t kBlockSize = 64;

// What a pass carries from one block to the next. A pass that starts outside any
// string, after a blank, starts from the zero state.
struct ScanState
{
    std::uint64_t inString = 0;  // all ones while a string is open
    std::uint64_t escape = 0;    // 1 when the block before ended in an escaping backslash
    std::uint64_t scalar = 0;    // 1 when the block before ended inside a word or number
};

// The ways of making the pass; every way gives the same positions.
enum class ScanPath : std::uint8_t { Scalar, Sse2, Avx2 };

// Indexes `blocks` blocks of kBlockSize bytes at `text`, which continue the text of the blocks
// `state` comes from. Writes to `out` the offsets from `text`, in order, of
//  - every "{", "}", "[", "]", ":", "," and zero byte outside strings,
//  - the first byte of every other run of bytes above 0x20 outside strings (a number, a
//    literal, or bytes that are no token),
//  - every double quote that opens or closes a string,
//  - every backslash, zero byte, LF and CR inside a string;
// returns how many it wrote, at most kBlockSize * blocks. A backslash escapes the byte after it,
// which then neither opens nor closes a string.
std::size_t IndexBlocks(const char* text, std::size_t blocks, ScanState& state, std::uint32_t* out);

// Whether this processor can take `path`.
bool ScanPathAvailable(ScanPath path);
// The path that IndexBlocks takes: at start, the fastest available one.
ScanPath CurrentScanPath();
// Makes IndexBlocks take `path`, which must be available; for tests that run every path.
void UseScanPath(ScanPath path);

// The number of LF bytes in [from, to).
std::size_t CountLineBreaks(const char* from, const char* to);

}  // namespace json::detail
