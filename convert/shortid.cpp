#include "convert/shortid.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <random>

namespace {

// One generator per thread, seeded once from the system's entropy: reading the random
// device for every id would cost about a second per million variables.
std::mt19937_64& idGenerator()
{
    thread_local std::mt19937_64 generator = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(),
                           device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    return generator;
}

// The two lowercase hexadecimal digits of every byte value.
constexpr auto kHexPairs = [] {
    constexpr char kDigits[] = "0123456789abcdef";
    std::array<std::array<char, 2>, 256> pairs{};
    for (std::size_t i = 0; i < 256; ++i) pairs[i] = {kDigits[i >> 4], kDigits[i & 0xF]};
    return pairs;
}();

// Writes the eight lowercase hexadecimal digits of `value`, most significant first.
void putHex8(char* out, std::uint32_t value)
{
    for (int i = 3; i >= 0; --i) {
        std::memcpy(out + 2 * i, kHexPairs[value & 0xFF].data(), 2);
        value >>= 8;
    }
}

}  // namespace

void PutShortId(char* out)
{
    // A random (version 4) GUID: Data1, Data2 and Data3 are all the short id uses.
    std::uint64_t bits = idGenerator()();
    auto data1 = static_cast<std::uint32_t>(bits >> 32);
    auto data2 = static_cast<std::uint16_t>(bits >> 16);
    auto data3 = static_cast<std::uint16_t>((bits & 0x0FFF) | 0x4000);
    putHex8(out, data1);
    out[8] = '-';
    putHex8(out + 9, (std::uint32_t{data2} << 16) | data3);
}

std::string NewShortId()
{
    std::string id(kShortIdLength, '-');
    PutShortId(id.data());
    return id;
}
