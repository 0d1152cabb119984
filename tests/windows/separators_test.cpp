// The command line takes the regional separators from the user's Windows settings, as
// the window does, not from the C runtime's locale.
#include "convert/separators.h"

#include "cli/cli.h"
#include "json/jsontree.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <windows.h>

namespace {

TEST(NumberSeparatorsOfLocale, ReadsTheLocalesSeparators)
{
    const struct
    {
        const wchar_t* locale;
        char decimal;
        char thousands;
    } rows[] = {
        {L"en-US", '.', ','},
        {L"de-DE", ',', '.'},
        {L"es-ES", ',', '.'},
        // A space that is not ASCII (U+00A0 or U+202F) is more than one byte: none.
        {L"fr-FR", ',', '\0'},
        // An unknown locale leaves the defaults.
        {L"xx-unknown", '.', ','},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(row.locale)));
        const NumberSeparators separators = cli::NumberSeparatorsOfLocale(row.locale);
        EXPECT_EQ(separators.decimal, row.decimal);
        EXPECT_EQ(separators.thousands, row.thousands);
    }
}

// Sets the user's own separators and puts the earlier ones back afterwards.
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
    static bool set(const wchar_t* decimal, const wchar_t* thousands)
    {
        return SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, decimal) &&
               SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, thousands);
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

// The test below rewrites the user's regional settings for a moment: harmless under Wine,
// whose settings live in the test's own prefix, but not on someone's own Windows, where
// other programs would see them change. There it runs only when asked to.
bool mayChangeUserSettings()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const bool wine = ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    const char* allowed = std::getenv("TERVOX_TEST_MAY_CHANGE_SETTINGS");
    return wine || (allowed != nullptr && std::string(allowed) == "1");
}

TEST(UseLocaleNumberSeparators, FollowsTheUsersOwnSettings)
{
    if (!mayChangeUserSettings()) {
        GTEST_SKIP() << "changes the user's regional settings: runs under Wine, or with "
                        "TERVOX_TEST_MAY_CHANGE_SETTINGS=1";
    }
    UserSeparators saved;
    const struct
    {
        const wchar_t* decimal;
        const wchar_t* thousands;
        char expectedDecimal;
        char expectedThousands;
    } rows[] = {
        {L",", L".", ',', '.'},
        {L".", L"'", '.', '\''},
        {L",", L"\u00A0", ',', '\0'},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(row.decimal) + row.thousands));
        ASSERT_TRUE(UserSeparators::set(row.decimal, row.thousands));
        SetNumberSeparators({'?', '?'});
        cli::UseLocaleNumberSeparators();
        EXPECT_EQ(GetNumberSeparators().decimal, row.expectedDecimal);
        EXPECT_EQ(GetNumberSeparators().thousands, row.expectedThousands);
    }
}

}  // namespace
