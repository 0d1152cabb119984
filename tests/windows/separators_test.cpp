// The regional separators come from the user's Windows settings, for the window and the
// command line alike, not from the C runtime's locale.
#include "json/separators.h"

#include "cli/cli.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <windows.h>

#include "support/windowshost.h"

namespace {

TEST(NumberSeparatorsFrom, ReadsTheLocalesSeparators)
{
    const struct
    {
        const wchar_t* locale;
        std::optional<NumberSeparators> expected;
    } rows[] = {
        {L"en-US", NumberSeparators{'.', ','}},
        {L"de-DE", NumberSeparators{',', '.'}},
        {L"es-ES", NumberSeparators{',', '.'}},
        // A space that is not ASCII (U+00A0 or U+202F) is more than one byte: none.
        {L"fr-FR", NumberSeparators{',', '\0'}},
        // An unknown locale gives nothing; the command line then keeps the defaults.
        {L"xx-unknown", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(row.locale)));
        const std::optional<NumberSeparators> separators = NumberSeparatorsFrom(row.locale);
        ASSERT_EQ(separators.has_value(), row.expected.has_value());
        if (!separators) continue;
        EXPECT_EQ(separators->decimal, row.expected->decimal);
        EXPECT_EQ(separators->thousands, row.expected->thousands);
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
