#include "layout/TypoFix.hpp"
#include "layout/NumericTypoRule.hpp"
#include "platform/sim/EventPipeline.hpp"
#include "platform/sim/TextElement.hpp"
#include "platform/text/Text.hpp"
#include "tests/layout/TypoFixFixture.hpp"

#include <sys/stat.h>

namespace {

using namespace quorvel;
using namespace quorvel::test;
using platform::foundation::Value;
using O = std::optional<std::string>;

TEST(NumericTypoRuleTest, DigitsAroundYuBecomeAPoint) {
    const std::pair<const char*, O> cases[] = {
        {"3ю14", "3.14"},
        {"3Ю14", std::nullopt},
        {"2ю5ю7", "2.5.7"},
        {"3ю14ю", "3.14ю"},
        {"ю14", std::nullopt},
        {"3юa", std::nullopt},
        {"3ю", std::nullopt},
        {"３ю４", std::nullopt},     // full-width digits
        {"٣ю٤", std::nullopt},       // Arabic-Indic digits
        {"3\u0301ю4", std::nullopt}, // a digit carrying a mark is not a plain digit
    };
    for (auto& [text, want] : cases) EXPECT_EQ(NumericTypoRule::suggestion(text), want) << text;
}

class TypoFixTest : public TypoFixFixture {};

TEST_F(TypoFixTest, Suggestions) {
    auto fix = make();
    const std::pair<const char*, O> cases[] = {
        {"3ю14", "3.14"},
        {"зделать", "сделать"},
        {"«Зделать»", "«Сделать»"},
        {"\"Recieve\",", "\"Receive\","},
        {"ЗДЕЛАТЬ", "Сделать"},    // capitals come back capitalised only
        {"teh", std::nullopt},     // a core of three characters
        {"сдeлать", std::nullopt}, // a Latin "e" among Cyrillic letters
        {"пирвет", "привет"},      // one swapped pair
        {"Пирвет", "Привет"},
        {"приввет", "привет"}, // one doubled letter
        {"коллесо", "колесо"},
        {"cheeese", "cheese"},    // two reductions, one word
        {"окошок", std::nullopt}, // only the last pair would repair it
        {"tride", std::nullopt},
        {"раннее", std::nullopt}, // "нн" is never reduced, though "ранее" is a word
        {"baerd", std::nullopt},  // "beard" and "bared": ambiguous
        {"wrod", std::nullopt},   // "word" is there, but four letters are too few
        {"hello", std::nullopt},
        {"приве7", std::nullopt},
    };
    for (auto& [word, want] : cases) EXPECT_EQ(fix->suggest(word), want) << word;
    EXPECT_EQ(fix->numericSuggestion("2ю5ю7"), "2.5.7");
    EXPECT_EQ(fix->numericSuggestion("зделать"), std::nullopt);
    EXPECT_EQ(fix->curatedSuggestion("(зделать)!"), "(сделать)!");
    EXPECT_EQ(fix->curatedSuggestion("пирвет"), std::nullopt);
    EXPECT_EQ(fix->curatedSuggestion("«»"), std::nullopt);
}

TEST_F(TypoFixTest, ProtectedWordsGetNothing) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> protect;
    };
    const Case cases[] = {
        {"ignored", [&](const std::string& w) { store->ignored.insert(w); }},
        {"learned", [&](const std::string& w) { store->learned.insert(w); }},
        {"undone in this session", [&](const std::string& w) { learner->protect(w); }},
    };
    for (auto& c : cases) {
        store->ignored.clear();
        store->learned.clear();
        learner->resetContext();
        auto fix = make();
        for (auto word : {"3ю14", "Зделать", "пирвет"}) {
            c.protect(platform::text::lowercased(word));
            EXPECT_EQ(fix->suggest(word), std::nullopt) << c.name << " " << word;
            EXPECT_EQ(fix->numericSuggestion(word), std::nullopt) << c.name << " " << word;
            EXPECT_EQ(fix->curatedSuggestion(word), std::nullopt) << c.name << " " << word;
        }
        c.protect("«зделать»"); // the whole word, punctuation and all
        EXPECT_EQ(fix->curatedSuggestion("«зделать»"), std::nullopt) << c.name;
    }
}

TEST_F(TypoFixTest, SwitchedOffItSuggestsAndLearnsNothing) {
    settings().setTypoFix(false);
    auto fix = make();
    for (auto word : {"3ю14", "зделать", "пирвет"}) {
        EXPECT_EQ(fix->suggest(word), std::nullopt) << word;
        EXPECT_EQ(fix->numericSuggestion(word), std::nullopt) << word;
        EXPECT_EQ(fix->curatedSuggestion(word), std::nullopt) << word;
    }
    fix->noteTyped("квартус");
    fix->noteTyped("квартус");
    EXPECT_FALSE(defaults().hasObject(TypoFix::personalKey));
    EXPECT_FALSE(fix->isPersonal("квартус"));

    settings().setTypoFix(true);
    fix->noteTyped("квартус");
    EXPECT_EQ(stored(), (Value{{"квартус", 1}}));
}

TEST_F(TypoFixTest, ForgettingDropsEveryPersonalWordInMemoryAndStored) {
    auto fix = make();
    for (auto word : {"квартус", "квартус", "бетаже"}) fix->noteTyped(word);
    ASSERT_TRUE(fix->isPersonal("квартус"));
    fix->forgetPersonalWords();
    EXPECT_FALSE(fix->isPersonal("квартус"));
    EXPECT_EQ(fix->personalCount(), 0u);
    EXPECT_FALSE(defaults().hasObject(TypoFix::personalKey));
    EXPECT_FALSE(defaults().hasObject(TypoFix::personalOrderKey));
    EXPECT_EQ(logCount("опечатки: исправление выключено — личный словарь стёрт, слов: 2"), 1);
    EXPECT_EQ(logText().find("квартус"), std::string::npos) << "the words themselves are never logged";
    fix->forgetPersonalWords(); // nothing left: no second line
    EXPECT_EQ(logCount("личный словарь стёрт"), 1);
}

TEST_F(TypoFixTest, WordsStoredWhileSwitchedOffAreDroppedAtLoad) {
    struct Case {
        bool on;
        Value kept;
    } cases[] = {{true, Value{{"квартус", 2}}}, {false, Value::object()}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.on ? "on" : "off");
        defaults().set(TypoFix::personalKey, Value{{"квартус", 2}});
        defaults().set(TypoFix::personalOrderKey, Value::array({"квартус"}));
        settings().setTypoFix(c.on);
        auto fix = make();
        EXPECT_EQ(stored(), c.kept);
        EXPECT_EQ(fix->personalCount(), c.kept.size());
        EXPECT_EQ(defaults().hasObject(TypoFix::personalOrderKey), c.on);
    }
}

TEST_F(TypoFixTest, NothingBeforeLoading) {
    TypoFix fix(defaults(), &settings(), store.get(), learner.get(), &data);
    EXPECT_FALSE(fix.ready());
    EXPECT_EQ(fix.suggest("3ю14"), std::nullopt);
    fix.noteTyped("квартус");
    EXPECT_FALSE(defaults().hasObject("typoPersonalWords"));
}

TEST_F(TypoFixTest, PersonalWordsCountToTwo) {
    auto fix = make();
    int writes = 0;
    auto token = defaults().addObserver(
        [&](const std::string& key, const auto&) { writes += key == "typoPersonalWords"; });
    fix->noteTyped("Квартус");
    EXPECT_EQ(stored(), (Value{{"квартус", 1}}));
    EXPECT_FALSE(fix->isPersonal("квартус"));
    fix->noteTyped("квартус");
    EXPECT_EQ(stored(), (Value{{"квартус", 2}}));
    EXPECT_TRUE(fix->isPersonal("КВАРТУС"));
    fix->noteTyped("квартус");
    EXPECT_EQ(stored(), (Value{{"квартус", 2}}));
    EXPECT_EQ(writes, 2);
    defaults().removeObserver(token);

    // Known words, non-letters, short words and words with a fix are not the user's own.
    for (auto word : {"привет", "Hello", "r2d2x", "тест-кейс", "абв", "зделать", "пирвет"})
        fix->noteTyped(word);
    EXPECT_EQ(stored(), (Value{{"квартус", 2}}));
}

TEST_F(TypoFixTest, LoadPrunesPersonalWordsThatNowHaveAFix) {
    defaults().set("typoPersonalWords", Value{{"зделать", 2}, {"пирвет", 1}, {"r2d2", 1}, {"квартус", 2}});
    auto fix = make();
    EXPECT_EQ(stored(), (Value{{"квартус", 2}}));
    EXPECT_EQ(logCount("опечатки: из личного словаря убрано 3 записей с известной правкой"), 1);
    EXPECT_EQ(logCount("опечатки: таблица загружена (ru=3, en=2, своих слов 1)"), 1);
    EXPECT_TRUE(fix->isPersonal("квартус"));
}

TEST_F(TypoFixTest, AMalformedPersonalListStartsEmpty) {
    defaults().set("typoPersonalWords", Value{{"квартус", 2}, {"другое", "x"}});
    auto fix = make();
    EXPECT_FALSE(fix->isPersonal("квартус"));
    EXPECT_EQ(logCount("своих слов 0)"), 1);
    fix->noteTyped("квартус");
    EXPECT_EQ(stored(), (Value{{"квартус", 1}}));
}

TEST_F(TypoFixTest, AMissingOrBrokenTableLeavesTheRestWorking) {
    const std::pair<const char*, const char*> files[] = {
        {"missing", nullptr},
        {"not JSON", "{\"ru\": "},
        {"an array", "[]"},
        {"a rule that is not a string", R"({"ru": {"зделать": 1}})"},
        {"a language that is not an object", R"({"en": ["recieve"]})"},
        {"nested ten thousand levels", nullptr},
        {"a folder", nullptr},
        {"a FIFO", nullptr},
        {"a link to /dev/zero", nullptr},
    };
    for (auto& [name, contents] : files) {
        auto path = dir / "typo_rules.json";
        std::filesystem::remove_all(path);
        std::string kind = name;
        if (contents) std::ofstream(path) << contents;
        if (kind == "nested ten thousand levels")
            std::ofstream(path) << "{\"ru\": " + std::string(10000, '[') + std::string(10000, ']') + "}";
        if (kind == "a folder") std::filesystem::create_directory(path);
        if (kind == "a FIFO") {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        }
        if (kind == "a link to /dev/zero") std::filesystem::create_symlink("/dev/zero", path);
        clearLog();
        auto fix = make();
        EXPECT_TRUE(fix->ready()) << name;
        EXPECT_EQ(logCount("опечатки: таблица правил не найдена — функция молчит"), 1) << name;
        EXPECT_EQ(logCount("опечатки: таблица загружена"), 0) << name;
        EXPECT_EQ(fix->suggest("зделать"), std::nullopt) << name;
        EXPECT_EQ(fix->suggest("3ю14"), "3.14") << name;
        EXPECT_EQ(fix->suggest("пирвет"), "привет") << name;
    }
}

TEST_F(TypoFixTest, TheBundleTableIsTheFallback) {
    std::filesystem::remove(dir / "typo_rules.json");
    std::ofstream(bundle / "typo_rules.json") << R"({"en": {"recieve": "receive"}, "notes": "ignored"})";
    auto fix = make();
    EXPECT_EQ(logCount("опечатки: таблица загружена (ru=0, en=1, своих слов 0)"), 1);
    EXPECT_EQ(fix->suggest("recieve"), "receive");
}

TEST_F(TypoFixTest, LoadingTwiceLoadsOnce) {
    auto fix = make();
    fix->load();
    EXPECT_EQ(logCount("опечатки: таблица загружена"), 1);
}

TEST_F(TypoFixTest, PersonalWordsKeepTheMostRecent) {
    auto fix = make(3);
    for (auto w : {"альфаш", "бетаже", "гаммаш"}) fix->noteTyped(w);
    fix->noteTyped("альфаш"); // typed again: the most recent now
    fix->noteTyped("дельташ");
    EXPECT_EQ(stored(), (Value{{"альфаш", 2}, {"гаммаш", 1}, {"дельташ", 1}}));
    EXPECT_EQ(*defaults().arrayForKey("typoPersonalOrder"), Value::array({"гаммаш", "альфаш", "дельташ"}));

    fix->noteTyped("альфаш");   // already personal: it moves without a write...
    fix->noteTyped("эпсилонш"); // ...and the next change saves the new order
    EXPECT_EQ(*defaults().arrayForKey("typoPersonalOrder"), Value::array({"дельташ", "альфаш", "эпсилонш"}));

    auto again = make(3);
    again->noteTyped("жетаже");
    EXPECT_EQ(stored(), (Value{{"альфаш", 2}, {"жетаже", 1}, {"эпсилонш", 1}}));
}

TEST_F(TypoFixTest, AnOversizedListIsCutAtLoad) {
    // An older profile: no order, so the words count as equally old and go in key order.
    defaults().set("typoPersonalWords",
                   Value{{"альфаш", 1}, {"бетаже", 2}, {"гаммаш", 1}, {"дельташ", 2}, {"жетаже", 1}});
    auto fix = make(3);
    EXPECT_EQ(logCount("опечатки: личный словарь урезан до 3 слов (убрано 2 самых старых)"), 1);
    EXPECT_EQ(stored(), (Value{{"гаммаш", 1}, {"дельташ", 2}, {"жетаже", 1}}));
    EXPECT_EQ(TypoFix::defaultPersonalCap, 3000u);
}

TEST_F(TypoFixTest, WordsTypedWhereWritingIsRefusedAreNotCounted) {
    auto& desktop = platform::sim::Desktop::current();
    int pid = desktop.launch("com.apple.TextEdit", "TextEdit");
    desktop.activate(pid);
    auto fix = make();
    desktop.events().setSecureInput(true);
    desktop.focusedElement()->setSubrole("AXSecureTextField");
    fix->noteTyped("квартус");
    EXPECT_FALSE(defaults().hasObject("typoPersonalWords"));
    EXPECT_EQ(logCount("не пишу: под кареткой поле пароля"), 1);
    EXPECT_EQ(logText().find("квартус"), std::string::npos);

    desktop.focusedElement()->setSubrole(std::nullopt); // secure input held elsewhere, an ordinary field
    fix->noteTyped("квартус");
    EXPECT_EQ(stored(), (Value{{"квартус", 1}}));
}

} // namespace
