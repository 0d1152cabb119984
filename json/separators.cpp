/*
 * Keeps the process-wide number separators and works out the system's own from the locale's texts,
 * through the Windows API or localeconv. Both ways pass through the one-byte rule of
 * NumberSeparatorsFrom. Reading the system's setting stores nothing: it reaches
 * GetNumberSeparators only when a caller hands it to SetNumberSeparators.
 */
#include "json/separators.h"

#include <atomic>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <clocale>
#endif

namespace {

// Each separator is atomic by itself, not the pair; relaxed order is enough because neither value
// announces other data.
std::atomic<char> g_decimal{'.'};
std::atomic<char> g_thousands{','};

#ifdef _WIN32

// One of the locale's texts as UTF-8; nothing when the locale does not give it.
std::optional<std::string> localeText(const wchar_t* localeName, LCTYPE type)
{
    wchar_t wide[16] = {};
    const int length = GetLocaleInfoEx(localeName, type, wide, 16);
    // The length counts the closing zero, so 1 is an empty text, which is a valid answer, and 0 is
    // a failure.
    if (length < 1) return std::nullopt;
    char narrow[64] = {};
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, wide, length - 1, narrow, sizeof narrow, nullptr, nullptr);
    return std::string(narrow, static_cast<std::size_t>(size > 0 ? size : 0));
}

#endif

}  // namespace

NumberSeparators NumberSeparatorsFrom(std::string_view decimal, std::string_view thousands)
{
    NumberSeparators separators;
    separators.decimal = decimal.size() == 1 ? decimal[0] : '.';
    // A no-break space, for example, takes two bytes in UTF-8 and so counts as no separator.
    separators.thousands = thousands.size() == 1 ? thousands[0] : '\0';
    return separators;
}

#ifdef _WIN32

std::optional<NumberSeparators> NumberSeparatorsFrom(const wchar_t* localeName)
{
    const std::optional<std::string> decimal = localeText(localeName, LOCALE_SDECIMAL);
    const std::optional<std::string> thousands = localeText(localeName, LOCALE_STHOUSAND);
    if (!decimal || !thousands) return std::nullopt;
    return NumberSeparatorsFrom(*decimal, *thousands);
}

std::optional<NumberSeparators> SystemNumberSeparators()
{
    // The C runtime's locale does not follow the user's regional settings.
    return NumberSeparatorsFrom(LOCALE_NAME_USER_DEFAULT);
}

#else

std::optional<NumberSeparators> SystemNumberSeparators()
{
    const std::lconv* conv = std::localeconv();
    if (conv == nullptr) return std::nullopt;
    // The result holds copies of the bytes, since a later setlocale or localeconv call may
    // overwrite what `conv` points to.
    return NumberSeparatorsFrom(conv->decimal_point ? conv->decimal_point : "",
                                conv->thousands_sep ? conv->thousands_sep : "");
}

#endif

NumberSeparators GetNumberSeparators()
{
    return {g_decimal.load(std::memory_order_relaxed), g_thousands.load(std::memory_order_relaxed)};
}

void SetNumberSeparators(NumberSeparators separators)
{
    g_decimal.store(separators.decimal, std::memory_order_relaxed);
    g_thousands.store(separators.thousands, std::memory_order_relaxed);
}
