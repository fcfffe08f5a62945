/*
 * Checks which language the interface text comes out in and how keys, sizes, durations and
 * placeholders turn into that text. The language depends on two inputs, the stored setting and the
 * system's preferred list. Tests write them and then call L10n directly, with no reload step in
 * between. Expected strings are spelled out per language, so a change of wording has to be made
 * here too.
 */
#include "settings/L10n.hpp"
#include "tests/settings/SettingsFixture.hpp"

namespace {

using namespace quorvel;
using platform::foundation::ProcessInfo::setPreferredLanguages;

class L10nTest : public quorvel::test::SettingsTest {};

TEST_F(L10nTest, TheSettingChoosesTheLanguageOrFollowsTheSystem) {
    struct Case {
        const char* setting;
        std::vector<std::string> system;
        Lang expected;
    };
    // With automatic choice only the first preferred language counts: uk-UA before ru gives en,
    // although Russian is in the list. The region makes no difference, so ru-RU and ru both give
    // ru, and an empty list falls back to en.
    const Case cases[] = {
        {"ru", {"en-US"}, Lang::ru},
        {"en", {"ru-RU"}, Lang::en},
        {"auto", {"ru-RU", "en"}, Lang::ru},
        {"auto", {"ru"}, Lang::ru},
        {"auto", {"uk-UA", "ru"}, Lang::en},
        {"auto", {"en-GB", "ru-RU"}, Lang::en},
        {"auto", {}, Lang::en},
        {"RU", {"en"}, Lang::en},  // only the exact value forces a language
        {"", {"ru-RU"}, Lang::ru}, // anything else counts as automatic
        {"de", {"ru-RU"}, Lang::ru},
    };
    for (const auto& c : cases) {
        // front() on an empty vector is undefined, so the case without system languages gets a
        // label of its own.
        SCOPED_TRACE(std::string(c.setting) + " / " + (c.system.empty() ? "(none)" : c.system.front()));
        settings().setLanguage(c.setting);
        setPreferredLanguages(c.system);
        EXPECT_EQ(L10n::current(), c.expected);
    }
}

TEST_F(L10nTest, LookupFollowsTheLanguageAtEachCall) {
    settings().setLanguage("ru");
    EXPECT_EQ(L10n::t("menu.edit"), "Правка");
    EXPECT_EQ(L10n::t("common.cancel"), "Отмена");
    // Switching within one test matters: a text remembered from the first lookup would still come
    // back as "Правка" here.
    settings().setLanguage("en");
    EXPECT_EQ(L10n::t("menu.edit"), "Edit");
    EXPECT_EQ(L10n::t("lang.en"), "English");
}

TEST_F(L10nTest, UnknownKeysComeBackUnchanged) {
    settings().setLanguage("ru");
    EXPECT_EQ(L10n::t("no.such.key"), "no.such.key");
    EXPECT_EQ(L10n::t("Menu.Edit"), "Menu.Edit"); // keys are case-sensitive
    EXPECT_EQ(L10n::t(""), "");
}

TEST_F(L10nTest, SizesUseTheLanguagesUnits) {
    settings().setLanguage("ru");
    // Only the unit is translated. The tilde, the number and its decimal point stay, so 1.5
    // doesn't become 1,5 in Russian.
    EXPECT_EQ(L10n::size("~1.5 GB"), "~1.5 ГБ");
    EXPECT_EQ(L10n::size("465 MB / 3 GB"), "465 МБ / 3 ГБ");
    settings().setLanguage("en");
    EXPECT_EQ(L10n::size("~1.5 GB"), "~1.5 GB");
}

TEST_F(L10nTest, WarmDurationTitles) {
    struct Case {
        std::int64_t seconds;
        const char* en;
        const char* ru;
    };
    // Seconds are shown up to 59; from 60 on, whole minutes rounded down, so 119 / 60 gives 1 min.
    const Case cases[] = {{30, "30s", "30 с"},    {59, "59s", "59 с"},     {60, "1 min", "1 мин"},
                          {90, "1 min", "1 мин"}, {119, "1 min", "1 мин"}, {600, "10 min", "10 мин"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        settings().setLanguage("en");
        EXPECT_EQ(L10n::warmDurTitle(c.seconds), c.en);
        settings().setLanguage("ru");
        EXPECT_EQ(L10n::warmDurTitle(c.seconds), c.ru);
    }
}

TEST_F(L10nTest, RetentionTitles) {
    struct Case {
        std::int64_t minutes;
        const char* en;
        const char* ru;
    };
    // Some lengths have full titles, such as 240 with "4 hours"; the others get a short form in
    // days, hours or minutes. So 2880 / 1440 reads "2 d" while 10080 reads "7 days". Negative
    // values keep their sign: -60 is "-1 h".
    const Case cases[] = {
        {0, "Keep all", "Не удалять"}, {30, "30 minutes", "30 минут"},
        {60, "1 hour", "1 час"},       {120, "2 hours", "2 часа"},
        {240, "4 hours", "4 часа"},    {480, "8 hours", "8 часов"},
        {10080, "7 days", "7 дней"},   {43200, "30 days", "30 дней"},
        {1440, "1 d", "1 дн."},        {2880, "2 d", "2 дн."},
        {180, "3 h", "3 ч"},           {45, "45 min", "45 мин"},
        {-60, "-1 h", "-1 ч"},         {-1440, "-1 d", "-1 дн."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minutes);
        settings().setLanguage("en");
        EXPECT_EQ(L10n::retentionTitle(c.minutes), c.en);
        settings().setLanguage("ru");
        EXPECT_EQ(L10n::retentionTitle(c.minutes), c.ru);
    }
}

TEST_F(L10nTest, PlaceholdersAreFilledWithTypedValuesNeverAsFormats) {
    EXPECT_EQ(L10n::format("For: %@", {std::string("Перевод")}), "For: Перевод");
    EXPECT_EQ(L10n::format("%@ and %@", {std::string("a"), std::string("b")}), "a and b");
    EXPECT_EQ(L10n::format("%d%% done", {std::int64_t{42}}), "42% done");
    // An argument that itself looks like a format stays text.
    EXPECT_EQ(L10n::format("App: %@", {std::string("%@%d%n%s")}), "App: %@%d%n%s");
    // Missing arguments leave nothing behind; a lone percent sign stays.
    EXPECT_EQ(L10n::format("%@ / %d / 5%", {}), " /  / 5%");
    settings().setLanguage("en");
    // tf() takes a key where format() takes the pattern itself, so the language must be set before
    // this call.
    EXPECT_EQ(L10n::tf("hkrec.for", {std::string("Translate")}), "For: Translate");
}

} // namespace
