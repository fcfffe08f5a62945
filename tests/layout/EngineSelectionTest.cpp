// Operations on the selection: layout conversion, case change, and typing the last dictation.

#include "keyboard/SelectionText.hpp"
#include "platform/sim/OwnApplication.hpp"
#include "platform/sim/TextElement.hpp"
#include "settings/L10n.hpp"
#include "tests/layout/EngineFixture.hpp"

namespace quorvel::test {
namespace {

class EngineSelectionTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        SelectionText::resetForTests();
    }
    platform::sim::TextElement& field() { return *platform::sim::Desktop::current().focusedElement(); }
    void select(const std::string& s, bool throughPasteboard = false) {
        field().setText(s);
        field().setSelection({0, static_cast<std::int64_t>(platform::text::utf16Count(s))});
        field().setAnswers(!throughPasteboard);
    }
    int beeps() {
        int n = 0;
        for (auto& s : platform::sim::Desktop::current().playedSounds()) n += s.name == "beep";
        return n;
    }
};

TEST_F(EngineSelectionTest, ThroughAccessibilityAnyLengthAndAnyLinesAreConverted) {
    std::string lines;
    for (int i = 0; i < 30; ++i) lines += "ghbdtn vbh\n";
    select(lines);
    EXPECT_TRUE(engine->convertSelection());
    EXPECT_TRUE(text().starts_with("привет мир\nпривет мир\n"));
    EXPECT_EQ(source(), russian);
    EXPECT_TRUE(engine->muted);
    wait(0.29);
    EXPECT_TRUE(engine->muted);
    wait(0.02);
    EXPECT_FALSE(engine->muted); // the flight ends 0.3 s after the write
    EXPECT_EQ(logCount("convert-selection: 330 симв. → RU (через AX)"), 1);
}

TEST_F(EngineSelectionTest, ThroughThePasteboardLineBreaksAndLongTextsAreRefused) {
    struct Case {
        std::string text;
        bool converted;
        std::string line;
    } cases[] = {
        {std::string(80, 'f'), true, "convert-selection: 80 симв. → RU (печатью)"},
        {std::string(81, 'f'),
         false,
         "convert-selection: отклонено (81 симв., многострочн=false, clipboard=true) — вероятно авто-копия строки"},
        {"ab\ncd", false, "convert-selection: отклонено (5 симв., многострочн=true, clipboard=true)"},
    };
    for (auto& c : cases) {
        select(c.text, true);
        EXPECT_EQ(engine->convertSelection(), c.converted) << c.text.size();
        EXPECT_EQ(engine->selectionRefused, !c.converted);
        wait(2.0);
        EXPECT_FALSE(engine->muted);
        EXPECT_EQ(logCount(c.line), 1) << c.line;
    }
    EXPECT_EQ(text(), std::string(81, 'f').substr(0, 0) + "ab\ncd");
}

TEST_F(EngineSelectionTest, TheDirectionComesFromTheLetters) {
    select("ghbdtn мир");
    EXPECT_TRUE(engine->convertSelection());
    EXPECT_EQ(text(), "ghbdtn vbh"); // Cyrillic wins: to Latin
    EXPECT_EQ(source(), abc);
    wait(0.5);
    select("12 34");
    EXPECT_FALSE(engine->convertSelection());
    EXPECT_FALSE(engine->muted);
    EXPECT_EQ(logCount("convert-selection: в выделении нет букв, а знаки спорные — не трогаю"), 1);
}

TEST_F(EngineSelectionTest, AnUnreadableSelectionFallsBackToTheWord) {
    field().setText("");
    field().setAnswers(false);
    platform::sim::Desktop::current().setCopyDelay(std::nullopt); // nothing ever comes to the pasteboard
    EXPECT_FALSE(engine->convertSelection());
    EXPECT_FALSE(engine->muted);
    EXPECT_EQ(logCount("convert-selection: выделение не прочитано — и в буфере пусто, ничего не делаю"), 1);
}

TEST_F(EngineSelectionTest, AManualRequestDuringTheTypedWriteRunsWhenTheFlightEnds) {
    select("ghbdtn", true);
    EXPECT_TRUE(engine->convertSelection());
    kb().type("vbh", 0.01);
    wait(0.05);
    engine->handleSwitchHotkey();
    wait(1.5);
    EXPECT_EQ(logCount("хоткей отложен: синтетика в полёте"), 1);
    EXPECT_EQ(logCount("convert-word(хоткей)"), 1);
}

// --- case

TEST_F(EngineSelectionTest, TheCaseAlternatesBetweenUpperAndLower) {
    select("Привет, World 42");
    engine->changeSelectionCase();
    EXPECT_EQ(text(), "ПРИВЕТ, WORLD 42");
    EXPECT_EQ(logCount("регистр: 16 симв. → ЗАГЛАВНЫЕ (через AX) в com.example.editor"), 1);
    wait(0.5);
    select(text());
    engine->changeSelectionCase();
    EXPECT_EQ(text(), "привет, world 42");
    EXPECT_EQ(source(), abc); // the layout stays
}

TEST_F(EngineSelectionTest, CaseChangeRefusals) {
    select("123 !");
    engine->changeSelectionCase();
    EXPECT_EQ(beeps(), 1);
    EXPECT_EQ(logCount("регистр: букв в выделении нет"), 1);
    select(std::string(5001, 'a'));
    engine->changeSelectionCase();
    EXPECT_EQ(beeps(), 2);
    EXPECT_EQ(logCount("регистр: отклонено, 5001 симв. — это больше похоже на случайное ⌘A"), 1);
    select(std::string(5000, 'a'));
    engine->changeSelectionCase();
    EXPECT_EQ(text(), std::string(5000, 'A'));
}

TEST_F(EngineSelectionTest, ASecondPressWhileTheChangeIsTypedIsIgnored) {
    select("hello", true);
    engine->changeSelectionCase();
    ASSERT_TRUE(engine->muted);
    engine->changeSelectionCase();
    wait(1.0);
    EXPECT_EQ(text(), "HELLO");
    EXPECT_EQ(logCount("регистр: 5 симв."), 1);
}

// --- the last dictation

class FakeHistory : public DictationHistory {
public:
    std::optional<std::string> last;
    bool any = false, locked = false;
    std::optional<std::string> lastVisibleText() override { return last; }
    bool hasAnyDictation() override { return any; }
    bool isLocked() override { return locked; }
};

class FakeToasts : public ToastPresenter {
public:
    std::vector<std::string> shown;
    void showToast(const std::string& text, std::function<void()>) override { shown.push_back(text); }
};

class FakeVoice : public VoiceControl {
public:
    bool busy = false;
    void begin() override {}
    void end() override {}
    bool isBusyWithDictation() const override { return busy; }
};

TEST_F(EngineSelectionTest, PastingTheLastDictationRefusesInOrder) {
    FakeHistory history;
    FakeToasts toasts;
    FakeVoice voice;
    EngineServices::history = &history;
    EngineServices::toasts = &toasts;
    EngineServices::voice = &voice;
    settings().setVoiceHistoryEnabled(true);
    struct Step {
        std::function<void()> make;
        std::function<void()> undo;
        const char* toast;
        std::string line;
    } steps[] = {
        {[&] { engine->beginSyntheticFlight(); }, [&] { engine->muted = false; }, nullptr,
         "последняя диктовка: синтетика в полёте, пропускаю"},
        {[&] { voice.busy = true; }, [&] { voice.busy = false; }, "voice.pasteLastBusy",
         "последняя диктовка: идёт запись или расшифровка, вставлять рано"},
        {[&] { history.locked = true; }, [&] { history.locked = false; }, "voice.pasteLastLocked",
         "последняя диктовка: не вставляем, история под паролем"},
        {[&] { settings().setVoiceHistoryEnabled(false); }, [&] { settings().setVoiceHistoryEnabled(true); },
         "voice.pasteLastNoHistory", "последняя диктовка: история диктовок выключена"},
        {[&] { platform::sim::Desktop::current().ownApplication().setActive(true); },
         [&] { platform::sim::Desktop::current().ownApplication().setActive(false); }, "voice.pasteLastOurWindow",
         "последняя диктовка: активно наше окно, не вставляю"},
        {[&] { history.any = true; }, [&] { history.any = false; }, "menu.copyLastEmpty",
         "последняя диктовка: нечего вставлять (просрочена)"},
        {[&] {}, [&] { history.last = "текст диктовки"; }, "voice.pasteLastNever",
         "последняя диктовка: нечего вставлять (ни одной)"},
        {[&] { field().setSubrole(platform::sim::TextElement::kSecureSubrole); },
         [&] { field().setSubrole(std::nullopt); }, "voice.pasteLastSecure",
         "последняя диктовка: Secure Input не даёт писать"},
    };
    // Every refusal holds with all the later conditions set as well: the order decides.
    for (auto& s : steps) s.make();
    platform::sim::Desktop::current().events().setSecureInput(true);
    for (auto& s : steps) {
        toasts.shown.clear();
        engine->pasteLastDictation();
        EXPECT_EQ(logCount(s.line), 1) << s.line;
        if (s.toast) {
            EXPECT_EQ(toasts.shown, std::vector<std::string>{L10n::t(s.toast)}) << s.line;
        } else {
            EXPECT_TRUE(toasts.shown.empty());
        }
        s.undo();
    }
    platform::sim::Desktop::current().events().setSecureInput(false);
    engine->pasteLastDictation();
    wait(1.0);
    EXPECT_EQ(text(), "текст диктовки");
    EXPECT_EQ(logCount("последняя диктовка: вставляю 14 симв."), 1);
    EXPECT_EQ(switchCues(), 0);
    EXPECT_EQ(source(), abc);
    EXPECT_FALSE(engine->muted);
}

} // namespace
} // namespace quorvel::test
