// Operations on the selection: layout conversion, case change, and typing the last dictation.

#include "keyboard/SelectionText.hpp"
#include "layout/TranslationEngine.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/sim/OwnApplication.hpp"
#include "platform/sim/TextElement.hpp"
#include "platform/translation/ScriptedService.hpp"
#include "settings/L10n.hpp"
#include "tests/layout/EngineFixture.hpp"

namespace quorvel::test {
namespace {

// Tests what the engine does with selected text: it converts the layout, changes the case,
// translates, or types the last dictation. A test fills the simulated field, selects all of it and
// calls the engine, then uses wait where the write or its mute outlasts the call, and reads the
// field, layout, sounds and log. Whether the field answers accessibility decides the path: a
// direct write, or a copy through the pasteboard with the result typed as keys. While a write is
// in flight the engine is muted, and a request made then is postponed or refused.
class EngineSelectionTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The workspace's front application, not the engine's.
        SelectionText::setFrontmostBundleIDProvider(nullptr);
    }
    platform::sim::TextElement& field() { return *platform::sim::Desktop::current().focusedElement(); }
    // The range counts UTF-16 units, not bytes: "привет" is 6 units but 12 bytes, so size() would
    // reach past the end. The accessibility answer is set on each call, so an earlier choice does
    // not linger.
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
    // Each line has 11 characters with its line break, so 30 of them make the 330 in the log, far
    // over the 80 that the pasteboard path accepts.
    for (int i = 0; i < 30; ++i) lines += "ghbdtn vbh\n";
    select(lines);
    EXPECT_TRUE(engine->convertSelection());
    EXPECT_TRUE(text().starts_with("привет мир\nпривет мир\n"));
    EXPECT_EQ(source(), russian);
    // The text is already written here, but the mute outlasts it. The waits add up to 0.31 s, so
    // the last two checks sit on either side of the 0.3 s end.
    EXPECT_TRUE(engine->muted());
    wait(0.29);
    EXPECT_TRUE(engine->muted());
    wait(0.02);
    EXPECT_FALSE(engine->muted()); // the flight ends 0.3 s after the write
    EXPECT_EQ(logCount("convert-selection: 330 симв. → RU (через AX)"), 1);
}

// A copy may be a whole line that the application copied by itself, as the log puts it, so on this
// path the engine takes at most 80 characters and no line break. The third case has just 5
// characters but two lines.
TEST_F(EngineSelectionTest, ThroughThePasteboardLineBreaksAndLongTextsAreRefused) {
    struct Case {
        std::string text;
        bool converted;
        std::string line;
    } cases[] = {
        {std::string(80, 'f'), true, "convert-selection: 80 симв. → RU (печатью)"},
        {std::string(81, 'f'), false,
         "convert-selection: отклонено (81 симв., многострочн=false, clipboard=true) — вероятно авто-копия строки"},
        {"ab\ncd", false, "convert-selection: отклонено (5 симв., многострочн=true, clipboard=true)"},
    };
    for (auto& c : cases) {
        select(c.text, true);
        EXPECT_EQ(engine->convertSelection(), c.converted) << c.text.size();
        EXPECT_EQ(engine->inspect().selectionRefused, !c.converted);
        wait(2.0);
        EXPECT_FALSE(engine->muted());
        EXPECT_EQ(logCount(c.line), 1) << c.line;
    }
    // substr(0, 0) is empty, so the expected text is just the last case, which was refused and
    // stays as it was.
    EXPECT_EQ(text(), std::string(81, 'f').substr(0, 0) + "ab\ncd");
}

// The majority does not decide: "ghbdtn" has six Latin letters against three in "мир", yet the
// text goes to Latin. Letters already Latin stay, and "мир" becomes "vbh", the same keys on the
// other layout. Without letters there is no direction, so the call returns false and leaves no
// mute behind.
TEST_F(EngineSelectionTest, TheDirectionComesFromTheLetters) {
    select("ghbdtn мир");
    EXPECT_TRUE(engine->convertSelection());
    EXPECT_EQ(text(), "ghbdtn vbh"); // Cyrillic wins: to Latin
    EXPECT_EQ(source(), abc);
    wait(0.5);
    select("12 34");
    EXPECT_FALSE(engine->convertSelection());
    EXPECT_FALSE(engine->muted());
    EXPECT_EQ(logCount("convert-selection: в выделении нет букв, а знаки спорные — не трогаю"), 1);
}

TEST_F(EngineSelectionTest, AnUnreadableSelectionFallsBackToTheWord) {
    field().setText("");
    field().setAnswers(false);
    platform::sim::Desktop::current().setCopyDelay(std::nullopt); // nothing ever comes to the pasteboard
    EXPECT_FALSE(engine->convertSelection());
    EXPECT_FALSE(engine->muted());
    EXPECT_EQ(logCount("convert-selection: выделение не прочитано — и в буфере пусто, ничего не делаю"), 1);
}

TEST_F(EngineSelectionTest, AManualRequestDuringTheTypedWriteRunsWhenTheFlightEnds) {
    // Read through the pasteboard, the selection is written back as keys, which keeps the flight
    // open long enough for the new letters and the shortcut to fall into it.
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
    // Mixed case goes to capitals, and text already in capitals goes to lower case. Digits and
    // punctuation pass unchanged but count in the 16 characters logged.
    select("Привет, World 42");
    engine->changeSelectionCase();
    EXPECT_EQ(text(), "ПРИВЕТ, WORLD 42");
    EXPECT_EQ(logCount("регистр: 16 симв. → ЗАГЛАВНЫЕ (через AX) в com.example.editor"), 1);
    // A change asked for during the flight would be ignored, so its 0.3 s must pass first.
    wait(0.5);
    select(text());
    engine->changeSelectionCase();
    EXPECT_EQ(text(), "привет, world 42");
    EXPECT_EQ(source(), abc); // the layout stays
}

// A refusal beeps, logs its reason and opens no flight, which is why the next change follows
// without a wait. The length limit is inclusive: 5001 letters are refused, 5000 are changed.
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

// The typed path keeps the flight open between the two presses. A second change, run on capitals,
// would turn them back to lower case.
TEST_F(EngineSelectionTest, ASecondPressWhileTheChangeIsTypedIsIgnored) {
    select("hello", true);
    engine->changeSelectionCase();
    ASSERT_TRUE(engine->muted());
    engine->changeSelectionCase();
    wait(1.0);
    EXPECT_EQ(text(), "HELLO");
    EXPECT_EQ(logCount("регистр: 5 симв."), 1);
}

// --- translation

class FakeBanner : public BannerPresenter {
  public:
    struct Shown {
        std::string title, body;
        std::vector<Action> actions;
        double autoDismiss;
    };
    std::vector<Shown> shown;
    void show(const std::string& title, const std::string& body, std::vector<Action> actions,
              double autoDismiss, std::function<void()>, std::function<void()>) override {
        shown.push_back({title, body, std::move(actions), autoDismiss});
    }
};

class EngineTranslationTest : public EngineSelectionTest {
  protected:
    std::shared_ptr<platform::translation::ScriptedService> service =
        std::make_shared<platform::translation::ScriptedService>();
    FakeBanner banner;
    // The shared translation state belongs to the process, so it is dropped before the scripted
    // service goes in; otherwise state from an earlier test could carry over. Both directions
    // start as installed, and a test changes that when it needs to.
    void SetUp() override {
        EngineSelectionTest::SetUp();
        platform::ProcessContext::current().drop<TranslationEngine::Shared>();
        platform::translation::setService(service);
        EngineServices::shared().banner = &banner;
        for (auto [from, to] : {std::pair{"ru", "en"}, std::pair{"en", "ru"}})
            service->setStatus(from, to, platform::translation::AvailabilityStatus::installed());
        service->setTranslation("привет мир", "hello world");
    }
    void TearDown() override {
        platform::translation::setService(nullptr);
        platform::ProcessContext::current().drop<TranslationEngine::Shared>();
        EngineSelectionTest::TearDown();
    }
};

TEST_F(EngineTranslationTest, TheSelectionIsReplacedByItsTranslation) {
    select("привет мир");
    engine->translateSelection();
    wait(2.0);
    EXPECT_EQ(text(), "hello world");
    EXPECT_EQ(logCount("translate: 10 симв. ru→en…"), 1);
    EXPECT_EQ(logCount("translate: 11 симв. записано через AX в com.example.editor"), 1);
    EXPECT_EQ(source(), abc);
    EXPECT_EQ(switchCues(), 0);
    EXPECT_FALSE(engine->muted());
}

// Cyrillic letters make it ru→en even beside Latin ones, as in "hello мир"; without them, as in
// "12345", it is en→ru. The translator returns its input, so both results count as unchanged.
TEST_F(EngineTranslationTest, TheDirectionComesFromTheText) {
    std::vector<std::string> asked;
    service->setTranslator([&](const std::string& t, const std::string& from, const std::string& to) {
        asked.push_back(from + "→" + to);
        return t;
    });
    for (const char* t : {"hello мир", "12345"}) {
        select(t);
        engine->translateSelection();
        wait(2.0);
    }
    EXPECT_EQ(asked, (std::vector<std::string>{"ru→en", "en→ru"}));
    EXPECT_EQ(logCount("translate: пусто/без изменений"), 2); // an unchanged result writes nothing
    EXPECT_EQ(text(), "12345");
}

TEST_F(EngineTranslationTest, AMissingPackOffersTheDownload) {
    service->setStatus("ru", "en", platform::translation::AvailabilityStatus::supported());
    select("привет мир");
    engine->translateSelection();
    wait(1.0);
    ASSERT_EQ(banner.shown.size(), 1u);
    EXPECT_EQ(banner.shown[0].title, L10n::t("tr.needPackTitle"));
    EXPECT_EQ(banner.shown[0].body, L10n::t("tr.needPackBody"));
    ASSERT_EQ(banner.shown[0].actions.size(), 1u);
    EXPECT_EQ(banner.shown[0].actions[0].title, L10n::t("tr.download"));
    EXPECT_TRUE(banner.shown[0].actions[0].coral);
    EXPECT_EQ(banner.shown[0].autoDismiss, 0);
    EXPECT_EQ(logCount("translate: языковой пакет ru→en не установлен"), 1);
    EXPECT_EQ(text(), "привет мир");
}

TEST_F(EngineTranslationTest, OldSystemsOnlyBeep) {
    platform::foundation::ProcessInfo::setOperatingSystemVersion({14, 6, 0});
    select("привет мир");
    engine->translateSelection();
    wait(1.0);
    EXPECT_EQ(beeps(), 1);
    EXPECT_EQ(logCount("translate: нужна macOS 15"), 1);
    platform::foundation::ProcessInfo::setOperatingSystemVersion({15, 0, 0});
}

// The first result is due 1.0 s after its request. At 0.2 s a second request is refused at once,
// and then the selection changes. When the result arrives, the engine finds another selection than
// the one it read and drops the translation, since writing it would replace text it does not
// belong to.
TEST_F(EngineTranslationTest, ASelectionChangedDuringTheWaitIsNotWritten) {
    service->setTranslateDelay(1.0);
    select("привет мир");
    engine->translateSelection();
    wait(0.2);
    engine->translateSelection(); // a second one while the first is pending
    EXPECT_EQ(logCount("translate: прошлый перевод ещё не записан — этот не начинаю"), 1);
    select("другой текст"); // the user selected something else meanwhile
    wait(2.0);
    EXPECT_EQ(text(), "другой текст");
    EXPECT_EQ(logCount("translate: выделение сменилось, пока шёл перевод — не записываю"), 1);
    EXPECT_EQ(beeps(), 2);
}

// --- the last dictation

class FakeHistory : public DictationHistory {
  public:
    // Empty means there is nothing to paste; the flag any then tells a dictation that has expired
    // from there never having been one.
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

// Puts up all the obstacles at once and takes them away one at a time, so each call must report
// the first one still standing in the engine's order.
TEST_F(EngineSelectionTest, PastingTheLastDictationRefusesInOrder) {
    FakeHistory history;
    FakeToasts toasts;
    FakeVoice voice;
    EngineServices::shared().history = &history;
    EngineServices::shared().toasts = &toasts;
    EngineServices::shared().voice = &voice;
    settings().setVoiceHistoryEnabled(true);
    struct Step {
        std::function<void()> make;
        std::function<void()> undo;
        const char* toast;
        std::string line;
    } steps[] = {
        {[&] { engine->beginSyntheticFlight(); }, [&] { engine->endSyntheticFlight(); }, nullptr,
         "последняя диктовка: синтетика в полёте, пропускаю"},
        {[&] { voice.busy = true; }, [&] { voice.busy = false; }, "voice.pasteLastBusy",
         "последняя диктовка: идёт запись или расшифровка, вставлять рано"},
        {[&] { history.locked = true; }, [&] { history.locked = false; }, "voice.pasteLastLocked",
         "последняя диктовка: не вставляем, история под паролем"},
        {[&] { settings().setVoiceHistoryEnabled(false); }, [&] { settings().setVoiceHistoryEnabled(true); },
         "voice.pasteLastNoHistory", "последняя диктовка: история диктовок выключена"},
        {[&] { platform::sim::Desktop::current().ownApplication().setActive(true); },
         [&] { platform::sim::Desktop::current().ownApplication().setActive(false); },
         "voice.pasteLastOurWindow", "последняя диктовка: активно наше окно, не вставляю"},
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
        // Undoing the expired step clears any, which turns the same empty history into the case of
        // no dictation at all; undoing that one fills last, so the secure field is the obstacle
        // left.
        s.undo();
    }
    platform::sim::Desktop::current().events().setSecureInput(false);
    engine->pasteLastDictation();
    wait(1.0);
    EXPECT_EQ(text(), "текст диктовки");
    EXPECT_EQ(logCount("последняя диктовка: вставляю 14 симв."), 1);
    EXPECT_EQ(switchCues(), 0);
    EXPECT_EQ(source(), abc);
    EXPECT_FALSE(engine->muted());
}

} // namespace
} // namespace quorvel::test
