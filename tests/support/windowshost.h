// The Windows the tests run on: Wine or a real one, and the user's own regional separators,
// changed by a test and put back afterwards, with the settings such tests go through.
// Changing them is harmless under Wine, whose settings live in the test run's own
// installation, but not on someone's own Windows, where other programs would see them
// change: there the tests that change them run only when asked to.
#pragma once

#ifdef _WIN32

#include "json/separators.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <windows.h>

namespace testsupport {

inline bool RunningUnderWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// True under Wine, or when TERVOX_TEST_MAY_CHANGE_SETTINGS is 1.
inline bool MayChangeUserSettings()
{
    const bool wine = RunningUnderWine();
    const char* allowed = std::getenv("TERVOX_TEST_MAY_CHANGE_SETTINGS");
    return wine || (allowed != nullptr && std::string_view(allowed) == "1");
}

inline constexpr const char* kMayNotChangeSettingsText =
    "changes the user's regional settings: runs under Wine, or with "
    "TERVOX_TEST_MAY_CHANGE_SETTINGS=1";

// The user's separators as set in the regional settings, and the separators a conversion
// then uses.
struct UserSeparatorRow
{
    const wchar_t* decimal;
    const wchar_t* thousands;
    char expectedDecimal;
    char expectedThousands;
};
inline constexpr UserSeparatorRow kUserSeparatorRows[] = {
    {L",", L".", ',', '.'},
    {L".", L"'", '.', '\''},
    // A thousands separator of more than one byte (a no-break space here) counts as none.
    {L",", L"\u00A0", ',', '\0'},
};

// Keeps the user's separators and the process's own, and puts both back when it goes.
class UserSeparators
{
public:
    UserSeparators()
        : m_decimal(read(LOCALE_SDECIMAL)),
          m_thousands(read(LOCALE_STHOUSAND)),
          m_used(GetNumberSeparators())
    {
    }
    ~UserSeparators()
    {
        SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, m_decimal.c_str());
        SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, m_thousands.c_str());
        SetNumberSeparators(m_used);
    }
    UserSeparators(const UserSeparators&) = delete;
    UserSeparators& operator=(const UserSeparators&) = delete;

    static bool set(const UserSeparatorRow& row)
    {
        return SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, row.decimal) &&
               SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, row.thousands);
    }

private:
    static std::wstring read(LCTYPE type)
    {
        wchar_t text[16] = {};
        GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, text, 16);
        return text;
    }
    std::wstring m_decimal;
    std::wstring m_thousands;
    NumberSeparators m_used;
};

}  // namespace testsupport

#endif
