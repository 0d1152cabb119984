#include "json/structural.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TERVOX_SCAN_SSE2 1
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define TERVOX_SCAN_AVX2 1
// What lies between these two is compiled for processors with AVX2, and run only where
// the processor has it.
#if defined(__clang__)
#define TERVOX_BEGIN_AVX2 \
    _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define TERVOX_END_AVX2 _Pragma("clang attribute pop")
#else
#define TERVOX_BEGIN_AVX2 _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define TERVOX_END_AVX2 _Pragma("GCC pop_options")
#endif
#endif

namespace json::detail {

namespace {

// The bytes of one block that matter to the pass, a bit for each byte (bit i
// for the byte at offset i).
struct Masks
{
    std::uint64_t quote = 0;
    std::uint64_t backslash = 0;
    std::uint64_t structural = 0;  // "{", "}", "[", "]", ":", "," and zero bytes
    std::uint64_t blank = 0;       // bytes up to 0x20, zero bytes included
    std::uint64_t attention = 0;   // backslash, zero byte, LF, CR: looked at inside strings
};

// The bytes escaped by a backslash. Backslashes are rare in the texts read, so this goes
// from one to the next: each one that is not itself escaped escapes the byte after it.
std::uint64_t escapedBytes(std::uint64_t backslash, std::uint64_t& carry)
{
    std::uint64_t escaped = carry;
    backslash &= ~carry;
    carry = 0;
    while (backslash != 0) {
        const std::uint64_t bit = backslash & (~backslash + 1);
        if (bit == std::uint64_t{1} << 63) {
            carry = 1;
            break;
        }
        escaped |= bit << 1;
        backslash &= ~(bit | bit << 1);
    }
    return escaped;
}

// Bit i of the result is the parity of bits 0 to i of `bits`.
std::uint64_t prefixXor(std::uint64_t bits)
{
    bits ^= bits << 1;
    bits ^= bits << 2;
    bits ^= bits << 4;
    bits ^= bits << 8;
    bits ^= bits << 16;
    bits ^= bits << 32;
    return bits;
}

// Turns the masks of the block at offset `base` into index entries at `out`; returns how
// many it wrote.
inline std::size_t indexBlock(const Masks& m, ScanState& state, std::uint32_t base,
                              std::uint32_t* out)
{
    const std::uint64_t escaped = escapedBytes(m.backslash, state.escape);
    const std::uint64_t quotes = m.quote & ~escaped;
    // Inside a string: from its opening quote up to, not including, its closing one.
    const std::uint64_t inside = prefixXor(quotes) ^ state.inString;
    state.inString = static_cast<std::uint64_t>(static_cast<std::int64_t>(inside) >> 63);
    const std::uint64_t scalar = ~(m.blank | m.structural | m.quote);
    const std::uint64_t starts = scalar & ~(scalar << 1 | state.scalar);
    state.scalar = scalar >> 63;
    std::uint64_t bits = ((m.structural | starts) & ~inside) | quotes | (m.attention & inside);
    std::uint32_t* o = out;
    while (bits != 0) {
        *o++ = base + static_cast<std::uint32_t>(std::countr_zero(bits));
        bits &= bits - 1;
    }
    return static_cast<std::size_t>(o - out);
}

constexpr unsigned kQuote = 1, kBackslash = 2, kStructural = 4, kBlank = 8, kAttention = 16;

constexpr std::array<std::uint8_t, 256> kClasses = [] {
    std::array<std::uint8_t, 256> classes{};
    for (std::size_t c = 0; c <= 0x20; ++c) classes[c] = kBlank;
    classes[0] |= kStructural | kAttention;
    classes['\n'] |= kAttention;
    classes['\r'] |= kAttention;
    classes['"'] = kQuote;
    classes['\\'] = kBackslash | kAttention;
    for (char c : {'{', '}', '[', ']', ':', ','})
        classes[static_cast<unsigned char>(c)] = kStructural;
    return classes;
}();

// Eight bytes at a time in a 64-bit word, where it is little-endian. The high bit of
// each byte of these results says whether that byte qualifies; none of them carries
// into the next byte, so every byte is told exactly.
constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kLow7 = kOnes * 0x7F;
constexpr std::uint64_t kHighs = kOnes * 0x80;

// Bytes of `word` equal to c.
std::uint64_t equalBytes(std::uint64_t word, unsigned char c)
{
    const std::uint64_t t = word ^ (kOnes * c);
    return ~(((t & kLow7) + kLow7) | t) & kHighs;
}

// Bytes of `word` up to 0x20.
std::uint64_t blankBytes(std::uint64_t word)
{
    return ~(((word & kLow7) + kOnes * (0x80 - 0x21)) | word) & kHighs;
}

// The high bits of the eight bytes as the eight low bits, byte 0 lowest.
std::uint64_t gather(std::uint64_t highs)
{
    return ((highs >> 7) * 0x0102040810204080u) >> 56;
}

std::size_t indexScalar(const char* text, std::size_t blocks, ScanState& state, std::uint32_t* out)
{
    std::size_t count = 0;
    for (std::size_t b = 0; b < blocks; ++b, text += kBlockSize) {
        Masks m;
        if constexpr (std::endian::native == std::endian::little) {
            for (unsigned k = 0; k < kBlockSize; k += 8) {
                std::uint64_t word;
                std::memcpy(&word, text + k, sizeof word);
                const std::uint64_t lower = word | kOnes * 0x20;
                const std::uint64_t zero = equalBytes(word, 0);
                const std::uint64_t backslash = equalBytes(word, '\\');
                m.quote |= gather(equalBytes(word, '"')) << k;
                m.backslash |= gather(backslash) << k;
                m.structural |= gather(equalBytes(lower, '{') | equalBytes(lower, '}') |
                                       equalBytes(word, ':') | equalBytes(word, ',') | zero)
                                << k;
                m.blank |= gather(blankBytes(word)) << k;
                m.attention |=
                    gather(backslash | zero | equalBytes(word, '\n') | equalBytes(word, '\r')) << k;
            }
        } else {
            for (unsigned i = 0; i < kBlockSize; ++i) {
                const std::uint64_t c = kClasses[static_cast<unsigned char>(text[i])];
                m.quote |= (c & 1) << i;
                m.backslash |= (c >> 1 & 1) << i;
                m.structural |= (c >> 2 & 1) << i;
                m.blank |= (c >> 3 & 1) << i;
                m.attention |= (c >> 4 & 1) << i;
            }
        }
        count += indexBlock(m, state, static_cast<std::uint32_t>(b * kBlockSize), out + count);
    }
    return count;
}

#ifdef TERVOX_SCAN_SSE2
namespace sse2 {

struct Ops
{
    using Vec = __m128i;
    static constexpr std::size_t kWidth = 16;
    static Vec load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const Vec*>(p)); }
    static Vec splat(char c) { return _mm_set1_epi8(c); }
    static Vec equal(Vec a, Vec b) { return _mm_cmpeq_epi8(a, b); }
    static Vec either(Vec a, Vec b) { return _mm_or_si128(a, b); }
    static Vec least(Vec a, Vec b) { return _mm_min_epu8(a, b); }
    static std::uint64_t bits(Vec v) { return static_cast<std::uint32_t>(_mm_movemask_epi8(v)); }
};

#include "json/structural_block.inc"

}  // namespace sse2
#endif

#ifdef TERVOX_SCAN_AVX2
TERVOX_BEGIN_AVX2
namespace avx2 {

struct Ops
{
    using Vec = __m256i;
    static constexpr std::size_t kWidth = 32;
    static Vec load(const char* p) { return _mm256_loadu_si256(reinterpret_cast<const Vec*>(p)); }
    static Vec splat(char c) { return _mm256_set1_epi8(c); }
    static Vec equal(Vec a, Vec b) { return _mm256_cmpeq_epi8(a, b); }
    static Vec either(Vec a, Vec b) { return _mm256_or_si256(a, b); }
    static Vec least(Vec a, Vec b) { return _mm256_min_epu8(a, b); }
    static std::uint64_t bits(Vec v) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(v)); }
};

#include "json/structural_block.inc"

}  // namespace avx2
TERVOX_END_AVX2
#endif

#ifdef TERVOX_SCAN_AVX2
// The LF bytes of the 64-byte blocks from `p` while at least one is left before `to`;
// moves `p` past them.
__attribute__((target("avx2"))) std::size_t countLineBreaksAvx2(const char*& p, const char* to)
{
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i zero = _mm256_setzero_si256();
    std::size_t count = 0;
    while (to - p >= 64) {
        // Each byte of the sums counts up to 255 line breaks at its place.
        const std::size_t rounds =
            std::min<std::size_t>(static_cast<std::size_t>(to - p) / 64, 255);
        __m256i first = zero;
        __m256i second = zero;
        for (std::size_t i = 0; i < rounds; ++i, p += 64) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
            first = _mm256_sub_epi8(first, _mm256_cmpeq_epi8(x, lf));
            second = _mm256_sub_epi8(second, _mm256_cmpeq_epi8(y, lf));
        }
        const __m256i total =
            _mm256_add_epi64(_mm256_sad_epu8(first, zero), _mm256_sad_epu8(second, zero));
        count += static_cast<std::size_t>(_mm256_extract_epi64(total, 0)) +
                 static_cast<std::size_t>(_mm256_extract_epi64(total, 1)) +
                 static_cast<std::size_t>(_mm256_extract_epi64(total, 2)) +
                 static_cast<std::size_t>(_mm256_extract_epi64(total, 3));
    }
    return count;
}
#endif

ScanPath fastestPath()
{
    if (ScanPathAvailable(ScanPath::Avx2)) return ScanPath::Avx2;
    if (ScanPathAvailable(ScanPath::Sse2)) return ScanPath::Sse2;
    return ScanPath::Scalar;
}

std::atomic<ScanPath> g_path{fastestPath()};

}  // namespace

bool ScanPathAvailable(ScanPath path)
{
    switch (path) {
        case ScanPath::Scalar:
            return true;
        case ScanPath::Sse2:
#ifdef TERVOX_SCAN_SSE2
            return true;
#else
            return false;
#endif
        case ScanPath::Avx2:
#ifdef TERVOX_SCAN_AVX2
            // Asked for while globals are made too, perhaps before the runtime's own look.
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2") != 0;
#else
            return false;
#endif
    }
    return false;
}

ScanPath CurrentScanPath()
{
    return g_path.load(std::memory_order_relaxed);
}

void UseScanPath(ScanPath path)
{
    if (ScanPathAvailable(path)) g_path.store(path, std::memory_order_relaxed);
}

std::size_t IndexBlocks(const char* text, std::size_t blocks, ScanState& state, std::uint32_t* out)
{
    switch (g_path.load(std::memory_order_relaxed)) {
#ifdef TERVOX_SCAN_AVX2
        case ScanPath::Avx2:
            return avx2::indexBlocks<avx2::Ops>(text, blocks, state, out);
#endif
#ifdef TERVOX_SCAN_SSE2
        case ScanPath::Sse2:
            return sse2::indexBlocks<sse2::Ops>(text, blocks, state, out);
#endif
        default:
            return indexScalar(text, blocks, state, out);
    }
}

std::size_t CountLineBreaks(const char* from, const char* to)
{
    std::size_t count = 0;
    const char* p = from;
#ifdef TERVOX_SCAN_AVX2
    if (g_path.load(std::memory_order_relaxed) == ScanPath::Avx2) {
        count += countLineBreaksAvx2(p, to);
    }
#endif
#ifdef TERVOX_SCAN_SSE2
    const __m128i lf = _mm_set1_epi8('\n');
    while (to - p >= 16) {
        // Each byte of `sums` counts up to 255 line breaks at its place.
        const std::size_t rounds =
            std::min<std::size_t>(static_cast<std::size_t>(to - p) / 16, 255);
        __m128i sums = _mm_setzero_si128();
        for (std::size_t i = 0; i < rounds; ++i, p += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            sums = _mm_sub_epi8(sums, _mm_cmpeq_epi8(x, lf));
        }
        const __m128i total = _mm_sad_epu8(sums, _mm_setzero_si128());
        count += static_cast<std::size_t>(_mm_cvtsi128_si32(total)) +
                 static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(total, 8)));
    }
#endif
    for (; p != to; ++p) count += *p == '\n';
    return count;
}

}  // namespace json::detail
