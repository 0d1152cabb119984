/*
 * Turns locale texts into one-byte separators and holds the process-wide pair in two atomics, each
 * loaded and stored on its own.
 */
#include "convert/separators.h"

#include <atomic>

namespace {

std::atomic<char> g_decimal{'.'};
std::atomic<char> g_thousands{','};

}  // namespace

NumberSeparators NumberSeparatorsFrom(std::string_view decimal, std::string_view thousands)
{
    NumberSeparators separators;
    // A text that is not one byte falls back: a three-byte thousands text gives '\0', an empty
    // decimal text '.'.
    separators.decimal = decimal.size() == 1 ? decimal[0] : '.';
    separators.thousands = thousands.size() == 1 ? thousands[0] : '\0';
    return separators;
}

NumberSeparators GetNumberSeparators()
{
    return {g_decimal.load(std::memory_order_relaxed), g_thousands.load(std::memory_order_relaxed)};
}

void SetNumberSeparators(NumberSeparators separators)
{
    g_decimal.store(separators.decimal, std::memory_order_relaxed);
    g_thousands.store(separators.thousands, std::memory_order_relaxed);
}
