// The libFuzzer entry of one target; TERVOX_FUZZ_TARGET names its function in fuzzchecks.h.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz/fuzzchecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        fuzz::TERVOX_FUZZ_TARGET(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const fuzz::FuzzCheckFailure& failure) {
        // A broken property is a finding like a crash: libFuzzer keeps the input.
        std::fprintf(stderr, "fuzz check failed: %s\n", failure.what());
        std::abort();
    }
    return 0;
}
