// The command line takes the regional separators from the user's Windows settings, as
// the window does, not from the C runtime's locale.
#include "convert/separators.h"

#include "cli/cli.h"
#include "json/jsontree.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <windows.h>

#include "support/windowshost.h"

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

TEST(UseLocaleNumberSeparators, FollowsTheUsersOwnSettings)
{
    if (!testsupport::MayChangeUserSettings())
        GTEST_SKIP() << testsupport::kMayNotChangeSettingsText;
    testsupport::UserSeparators saved;
    for (const auto& row : testsupport::kUserSeparatorRows) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(row.decimal) + row.thousands));
        ASSERT_TRUE(testsupport::UserSeparators::set(row));
        SetNumberSeparators({'?', '?'});
        cli::UseLocaleNumberSeparators();
        EXPECT_EQ(GetNumberSeparators().decimal, row.expectedDecimal);
        EXPECT_EQ(GetNumberSeparators().thousands, row.expectedThousands);
    }
}

}  // namespace
