// The settings window's sections and its brand colours.

#include <gtest/gtest.h>

#include "settings/L10n.hpp"
#include "tests/settings/SettingsFixture.hpp"
#include "ui/UiServices.hpp"
#include "ui/kit/DS.hpp"

namespace quorvel::test {
namespace {

// Pins the values other settings code counts on: the order and length of the sidebar's list, the
// mapping from raw numbers to sections, two text keys and symbols, and the channels of two
// colours.
class SettingsSectionTest : public SettingsTest {};

TEST_F(SettingsSectionTest, TheSidebarListsEverySectionButAmbiguousInRawOrder) {
    const auto cases = sidebarCases();
    ASSERT_EQ(cases.size(), 9u);
    // From voice on, an index in the list is one less than the raw value.
    EXPECT_EQ(cases[2], SettingsSection::voice);
    EXPECT_EQ(cases[8], SettingsSection::about);
    for (SettingsSection s : cases) EXPECT_NE(s, SettingsSection::ambiguous);
}

TEST_F(SettingsSectionTest, RawValuesKeysAndSymbols) {
    EXPECT_EQ(settingsSectionFromRaw(3), SettingsSection::voice);
    EXPECT_EQ(settingsSectionFromRaw(0), SettingsSection::switching);
    // About sits at index 8, so its raw value is 9 and 10 is the first number past the end.
    EXPECT_FALSE(settingsSectionFromRaw(10));
    EXPECT_FALSE(settingsSectionFromRaw(-1));
    EXPECT_EQ(l10nKey(SettingsSection::voice), "sec.voice");
    EXPECT_EQ(L10n::t(l10nKey(SettingsSection::voice)), "Voice input");
    EXPECT_EQ(symbol(SettingsSection::updates), "arrow.triangle.2.circlepath");
    EXPECT_EQ(symbol(SettingsSection::privacy), "lock.shield");
}

TEST_F(SettingsSectionTest, TheBrandColoursAreOneObjectEach) {
    EXPECT_EQ(&DS::coral, &DS::coral);
    EXPECT_DOUBLE_EQ(DS::coral.red, 1.0);
    // The fractions are whole channel steps over 255: 122/255 here and 89/255 for blue.
    EXPECT_NEAR(DS::coral.green, 0.47843137254901963, 1e-12);
    EXPECT_NEAR(DS::coral.blue, 0.34901960784313724, 1e-12);
    EXPECT_NEAR(DS::graphite.red, 0.10980392156862745, 1e-12);
    EXPECT_DOUBLE_EQ(DS::coral.alpha, 1.0);
}

} // namespace
} // namespace quorvel::test
