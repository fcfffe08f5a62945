// The secure-input test stand: its reports from tables of findings, one attempt's judgement, and a
// whole run on virtual time over a fake machine (holder, flag, delivery, hot key).

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/system/Files.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Pasteboard.hpp"
#include "platform/ui/TextField.hpp"
#include "tests/settings/SettingsFixture.hpp"
#include "ui/SecureInputProbe.hpp"

namespace quorvel::test {
namespace secure_input_probe_test {

namespace ui = platform::ui;
namespace Probe = SecureInputProbe;
namespace Scheduler = platform::dispatch::Scheduler;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Splits at line feeds and keeps empty pieces: "a\n" gives "a" and "", and an empty text gives one
// empty line. That is why a test that finds the closing rule in back() also proves that the report
// has no line feed after it.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

// The rule's character takes several bytes in UTF-8, so it is appended as a string n times; a
// string filled with n copies of a char could not hold it.
std::string rule(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "─";
    return out;
}

// These names are compared with the reports' wording, so they must match the probe's own names for
// the three ways of entering text, letter for letter.
const char* const typing = "печать Unicode (CGEventPost)";
const char* const paste = "вставка из буфера (⌘V)";
const char* const axWrite = "запись через Accessibility";

// ---- The typing report

TEST(SecureInputProbeReport, TypingLinesAndConclusions) {
    // A trial holds the way of entering, whether the flag was up, whether the text landed, and
    // what the field held afterwards. Here two of the three ways land without the flag.
    const std::vector<Probe::Trial> control = {{typing, false, true, "проба-контроль"},
                                               {paste, false, true, "проба-контроль"},
                                               {axWrite, false, false, ""}};
    std::vector<Probe::Trial> withFlag = control;
    withFlag.push_back({typing, true, false, "x"});
    withFlag.push_back({paste, true, true, "проба-под-флагом"});
    withFlag.push_back({axWrite, true, false, ""});

    // The arguments after the trials are the ways that landed in the control, the ways tried, and
    // whether the flag came up: 2, 3 and true.
    const std::string up = Probe::typingReport(withFlag, 2, 3, true);
    const auto lines = linesOf(up);
    ASSERT_GE(lines.size(), 13u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "──── ПРОБА SECURE INPUT ────");
    EXPECT_EQ(lines[2], "  контроль    · ДОШЛО  · печать Unicode (CGEventPost)");
    // For a trial that failed the line also quotes what was found in the field, even when that is
    // nothing.
    EXPECT_EQ(lines[4], "  контроль    · не дошло · запись через Accessibility  (в поле: «»)");
    EXPECT_EQ(lines[5], "  под флагом  · не дошло · печать Unicode (CGEventPost)  (в поле: «x»)");
    EXPECT_EQ(lines[9], "  контроль прошёл способами: 2 из 3");
    EXPECT_EQ(lines[10], "  ПОД ЧУЖИМ SECURE INPUT доходит: вставка из буфера (⌘V)");
    EXPECT_EQ(
        lines[11],
        "  ПОД ЧУЖИМ SECURE INPUT не доходит: печать Unicode (CGEventPost), запись через Accessibility");
    EXPECT_EQ(lines.back(), rule(28));
    EXPECT_NE(up.back(), '\n');

    struct Case {
        const char* name;
        std::vector<Probe::Trial> trials;
        int controlOK;
        bool secureUp;
        const char* conclusion;
    };
    std::vector<Probe::Trial> failedControl = withFlag;
    // Only the first three trials, the control, are turned into failures; the paste under the flag
    // still counts as landed. The report must call the run inconclusive all the same, because
    // without a working control a result under the flag proves nothing.
    for (int i = 0; i < 3; ++i) failedControl[static_cast<std::size_t>(i)].landed = false;
    const Case cases[] = {
        {"no control landed, the flag's attempts did", failedControl, 0, true,
         "  ВЫВОД: НЕУБЕДИТЕЛЬНО. Контроль не прошёл ни одним способом — значит дело не в"},
        {"flag down", control, 2, false,
         "  ВЫВОД: НЕУБЕДИТЕЛЬНО. Флаг поднять не удалось — холдер не запустился."},
    };
    for (const auto& c : cases) {
        const std::string text = Probe::typingReport(c.trials, c.controlOK, 3, c.secureUp);
        EXPECT_TRUE(has(text, c.conclusion)) << c.name;
        // Inconclusive reports leave out the count of ways that passed the control, although the
        // second row passes 2 as that count.
        EXPECT_FALSE(has(text, "контроль прошёл способами")) << c.name;
        EXPECT_EQ(linesOf(text).back(), rule(28)) << c.name;
    }
    EXPECT_TRUE(
        has(Probe::typingReport(failedControl, 0, 3, true), "  Судить о флаге по этому запуску нельзя."));

    std::vector<Probe::Trial> nothing = control;
    // The control still passes in two ways but nothing lands under the flag, so the list of ways
    // that get through must read as the word for nothing, not end in a blank.
    for (const char* name : {typing, paste, axWrite}) nothing.push_back({name, true, false, ""});
    EXPECT_TRUE(has(Probe::typingReport(nothing, 2, 3, true), "  ПОД ЧУЖИМ SECURE INPUT доходит: ничего"));
}

// ---- The password-field report

TEST(SecureInputProbeReport, PasswordFieldFindings) {
    struct Case {
        bool before, after;
        std::string subrole;
        bool canWrite;
        bool firstConclusion;
        const char* second;
        const char* policy;
    };
    // The first conclusion needs the flag to go from down to up: of the four before and after
    // pairs only false, true gives it. The second accepts the subrole AXSecureTextField alone, so
    // both "?" and "—" count as no usable signal. The policy remark follows canWrite and neither
    // of the others.
    const Case cases[] = {
        {false, true, "AXSecureTextField", false, true,
         "  ВЫВОД 2: Accessibility честно называет поле AXSecureTextField — сигнал годный.",
         "  ✓ молчим, как надо"},
        {false, false, "AXSecureTextField", false, false, "сигнал годный", "  ✓ молчим, как надо"},
        {true, true, "?", true, false, "  ВЫВОД 2: AX вернул subrole=? — на этот сигнал опираться нельзя.",
         "  ⚠️ ЭТО ДЫРА"},
        {true, false, "—", false, false, "subrole=— — на этот сигнал опираться нельзя.",
         "  ✓ молчим, как надо"},
    };
    for (const auto& c : cases) {
        Probe::FieldFindings f;
        f.flagBefore = c.before;
        f.flagAfter = c.after;
        f.role = c.subrole == "?" ? "?" : "AXTextField";
        f.subrole = c.subrole;
        f.verdict = "secure";
        f.canWrite = c.canWrite;
        // All three ways are listed as missing, so the line of those that land must say that there
        // are none.
        f.missing = {typing, paste, axWrite};
        const std::string text = Probe::fieldReport(f);
        // Names the row in a failure message; the first one reads "01AXSecureTextField".
        const std::string trace = std::to_string(c.before) + std::to_string(c.after) + c.subrole;
        EXPECT_EQ(has(text, "  ВЫВОД 1: фокус в поле пароля сам поднимает флаг"), c.firstConclusion) << trace;
        EXPECT_TRUE(has(text, c.second)) << trace;
        // The remark is joined to the value directly, so this checks the value and the judgement
        // of it in one piece.
        EXPECT_TRUE(has(text, std::string("canWrite=") + (c.canWrite ? "true" : "false") + c.policy))
            << trace;
        EXPECT_TRUE(has(text, "  доходит в поле пароля: ничего")) << trace;
        EXPECT_EQ(linesOf(text).back(), rule(36)) << trace;
    }
    // Findings left at their defaults except for the flag afterwards, to check the wording for a
    // flag that rose by itself.
    Probe::FieldFindings f;
    f.flagAfter = true;
    EXPECT_TRUE(has(Probe::fieldReport(f), "  Secure Input до фокуса: выключен · после фокуса: ВКЛЮЧЁН САМ"));
}

// ---- The trigger reports

TEST(SecureInputProbeReport, TriggerConclusions) {
    struct Case {
        Probe::TriggerFindings f;
        const char* automatic;
        const char* manual;
    };
    // The fields are the hot key's count and the tap's count in the control, whether the flag came
    // up, then whether the hot key and the tap worked under it. The control is judged first: the
    // second row has no flag either, yet its conclusion is about the control. The last two rows
    // differ only in the hot key; there the automatic report goes by the tap and the manual one by
    // the hot key.
    const Case cases[] = {
        {{0, 1, true, true, false}, "хоткей не сработал даже без флага", "Carbon молчит даже без флага"},
        {{0, 0, false, false, false}, "хоткей не сработал даже без флага", "на контроле не сработало ничего"},
        {{2, 1, false, false, false},
         "  ВЫВОД: НЕУБЕДИТЕЛЬНО — холдер не поднял флаг.",
         "  ВЫВОД: НЕУБЕДИТЕЛЬНО — флаг поднять не удалось."},
        {{1, 1, true, false, false},
         "замолкают ОБА пути — и тап, и Carbon-хоткей.",
         "замолкают ОБА пути. Дублировать"},
        {{1, 1, true, true, false},
         "  ВЫВОД: Carbon-хоткей РАБОТАЕТ сквозь Secure Input — тап ослеп, хоткей сработал.",
         "  ВЫВОД: Carbon-хоткей ПРОБИВАЕТ Secure Input. Тап ослеп, хоткей сработал —"},
        {{1, 1, true, true, true},
         "под флагом тап ПРОДОЛЖАЕТ видеть нажатие",
         "флаг, похоже, не действовал."},
        {{1, 1, true, false, true},
         "под флагом тап ПРОДОЛЖАЕТ видеть нажатие",
         "замолкают ОБА пути. Дублировать"},
    };
    for (const auto& c : cases) {
        const std::string automatic = Probe::triggerReport(c.f);
        const std::string manual = Probe::manualTriggerReport(c.f);
        EXPECT_TRUE(has(automatic, c.automatic)) << c.automatic;
        EXPECT_TRUE(has(manual, c.manual)) << c.manual;
        EXPECT_EQ(linesOf(automatic).back(), rule(50));
        EXPECT_EQ(linesOf(manual).back(), rule(41));
        // Only the automatic report replaces its line for the flag when the flag did not come up;
        // the manual one prints its line in either case, as the next check shows.
        EXPECT_EQ(has(automatic, "  под флагом  · не проверено: флаг поднять не удалось"), !c.f.flagUp);
        EXPECT_TRUE(has(manual, "  под флагом  · Carbon: "));
    }
    // Counts are shown as words: 3 hot key presses read as fired and 0 tap events as blind, on the
    // control's line and then on the flag's.
    EXPECT_TRUE(
        has(Probe::triggerReport({3, 0, true, true, false}),
            "  контроль    · Carbon: СРАБОТАЛ · тап: слеп\n  под флагом  · Carbon: СРАБОТАЛ · тап: слеп"));
}

// ---- A run over a fake machine

class SecureInputProbeRun : public SettingsTest {
  protected:
    // Replaces what the probe asks of the machine with callbacks over this fixture's members. The
    // base set-up runs first, then the callbacks are put in place, then the folder and the holder
    // file are made.
    void SetUp() override {
        SettingsTest::SetUp();
        auto& sys = Probe::system();
        sys.secureInputOn = [this] { return flag; };
        sys.launchHolder = [this](const std::string& path,
                                  const std::string& argument) -> std::optional<int> {
            launched.push_back(path + " " + argument);
            // The holder raises the flag a little later, from another process.
            platform::dispatch::Queue::main().asyncAfter(holderDelay, [this] { flag = true; });
            // Counted after the launch is recorded, so the first holder gets 101 and the second
            // 102; the tests recognise the stopped holders by these numbers.
            return 100 + static_cast<int>(launched.size());
        };
        // Stopping a holder lowers the flag, whoever raised it.
        sys.stopHolder = [this](int pid) {
            stopped.push_back(pid);
            flag = false;
        };
        // Stands for a keystroke as the system would deliver it: it reaches a text field only if
        // that field is the first responder of the key window, and nothing arrives while the flag
        // is up and set to blind.
        const auto typeInto = [this](const std::string& text) {
            if (flag && blindUnderFlag) return;
            for (const auto& win : ui::AppWindow::visibleWindows())
                if (win->isKeyWindow())
                    if (auto* field = dynamic_cast<ui::TextField*>(win->firstResponder()))
                        field->userType(text);
        };
        sys.typeUnicode = typeInto;
        sys.writeViaAX = typeInto;
        // Paste does nothing here while the other two ways type, so a run has two ways that land
        // in the control and one that does not.
        sys.pasteViaClipboard = [](const std::string&) {};
        sys.installHotkey = [this](std::uint32_t keyCode, std::uint32_t mods, std::function<void()> fired) {
            // Registrations are only recorded and kept. The fake never calls onHotkey, so no press
            // of the hot key is seen in these runs.
            hotkeys.push_back({keyCode, mods});
            onHotkey = std::move(fired);
            return Probe::System::HotkeyInstall{0, 0, true};
        };
        // Clearing the callback lets a test see that the hot key was taken out again.
        sys.removeHotkey = [this] { onHotkey = nullptr; };
        sys.reportFolder = [this] { return folder; };
        sys.print = [this](const std::string& text) { printed.push_back(text); };
        // The process id keeps test processes that run at the same time out of each other's
        // folder; what an earlier one may have left there is removed next.
        folder = std::filesystem::temp_directory_path() / ("qv-probe-test-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        holder = (folder / "holder").string();
        // Mode 0700 matters: a holder that others can write to is refused, as
        // RefusedHoldersAreNotStarted shows, and then the runs with a holder would never raise the
        // flag.
        platform::system::writeFileAtomically(holder, "#!/bin/sh\n", 0700);
    }
    void TearDown() override {
        std::filesystem::remove_all(folder);
        SettingsTest::TearDown();
    }
    void runToEnd(std::optional<std::string> with) {
        Probe::run(std::move(with));
        // Time moves in steps of 0.1 so that delayed work, such as the fake holder raising its
        // flag, comes due on the way. The loop ends after 400 steps, 40 virtual seconds, so a run
        // that hangs fails instead of blocking the tests.
        for (int i = 0; i < 400 && Probe::running(); ++i) Scheduler::advance(0.1);
        ASSERT_FALSE(Probe::running());
    }
    std::string report(const char* name) {
        // A report that was not written reads as a fixed marker, so a check for its text fails
        // with a message instead of reading an empty optional.
        return platform::system::readFile(folder / name).value_or("<none>");
    }

    bool flag = false;
    // When false, the flag is up but typing still lands, which lets a test produce a report of
    // ways that get through.
    bool blindUnderFlag = true;
    double holderDelay = 0.3;
    std::vector<std::string> launched;
    std::vector<int> stopped;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> hotkeys;
    std::function<void()> onHotkey;
    std::vector<std::string> printed;
    std::filesystem::path folder;
    std::string holder;
};

TEST_F(SecureInputProbeRun, WithAHolderEveryPhaseRunsAndNothingIsLeft) {
    runToEnd(holder);
    // The holder is started twice, with the arguments 8 and 6, and both starts must be matched by
    // a stop in the same order.
    EXPECT_EQ(launched, (std::vector<std::string>{holder + " 8", holder + " 6"}));
    EXPECT_EQ(stopped, (std::vector<int>{101, 102}));
    const std::string typingReport = report(Probe::typingReportName);
    EXPECT_TRUE(has(typingReport, "  контроль    · ДОШЛО  · печать Unicode (CGEventPost)"));
    // Paste fails even in the control, because the fake's paste does nothing; the flag plays no
    // part in it.
    EXPECT_TRUE(has(typingReport, "  контроль    · не дошло · вставка из буфера (⌘V)  (в поле: «»)"));
    EXPECT_TRUE(has(typingReport, "  под флагом  · не дошло · печать Unicode (CGEventPost)  (в поле: «»)"));
    // The trigger block follows the typing report in its file.
    EXPECT_TRUE(has(typingReport, "──── ПРОБА ТРИГГЕРА (Carbon-хоткей против тапа) ────"));
    EXPECT_TRUE(has(report(Probe::fieldReportName), "──── ПРОБА: НАСТОЯЩЕЕ ПОЛЕ ПАРОЛЯ ────"));
    // Registered exactly once in the whole run, with this key code and these modifiers.
    EXPECT_EQ(hotkeys, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{113, 0x1A00}}));
    EXPECT_FALSE(onHotkey); // removed again
    EXPECT_EQ(logCount("проба политики: под чужим флагом в обычном поле canWrite="), 1);
    // Three blocks are printed though only two files are written, since the trigger block shares
    // the typing report's file.
    EXPECT_EQ(printed.size(), 3u);
    // The probe's own window must be gone, and the application must end as an accessory.
    for (const auto& win : ui::AppWindow::visibleWindows()) EXPECT_NE(win->title(), "Проба Secure Input");
    EXPECT_EQ(ui::Application::shared().activationPolicy(), ui::ActivationPolicy::accessory);
}

TEST_F(SecureInputProbeRun, WithoutAFlagOnlyTheControlRuns) {
    // With no holder the fake has nothing that would raise the flag, so it stays down for the
    // whole run.
    runToEnd(std::nullopt);
    EXPECT_TRUE(launched.empty());
    const std::string typingReport = report(Probe::typingReportName);
    // Neither form of a trial line under the flag may appear: the attempts are left out, not
    // reported as failed.
    EXPECT_FALSE(has(typingReport, "под флагом  · не дошло"));
    EXPECT_FALSE(has(typingReport, "под флагом  · ДОШЛО"));
    EXPECT_TRUE(has(typingReport, "  ВЫВОД: НЕУБЕДИТЕЛЬНО. Флаг поднять не удалось — холдер не запустился."));
    EXPECT_TRUE(has(typingReport, "  под флагом  · не проверено: флаг поднять не удалось"));
    // The policy line belongs to the part under a foreign flag, so it is not logged when there was
    // none.
    EXPECT_EQ(logCount("проба политики"), 0);
}

TEST_F(SecureInputProbeRun, AFlagHeldElsewhereNeedsNoWait) {
    flag = true; // another process holds it; this machine's flag blinds nothing
    blindUnderFlag = false;
    // The holder would raise the flag only after 10 virtual seconds. The attempts under the flag
    // must go ahead on the flag that is already up.
    holderDelay = 10;
    runToEnd(holder);
    EXPECT_EQ(launched.size(), 2u); // started all the same
    const std::string typingReport = report(Probe::typingReportName);
    EXPECT_TRUE(has(typingReport, "  под флагом  · ДОШЛО  · печать Unicode (CGEventPost)"));
    // The ways that land are joined with a comma in the order they were tried; paste is absent
    // because it does nothing in this fake.
    EXPECT_TRUE(
        has(typingReport,
            "  ПОД ЧУЖИМ SECURE INPUT доходит: печать Unicode (CGEventPost), запись через Accessibility"));
}

TEST_F(SecureInputProbeRun, RefusedHoldersAreNotStarted) {
    const auto open = folder / "open-holder";
    platform::system::writeFileAtomically(open, "#!/bin/sh\n", 0777);
    // The permissions are set again because the process's umask can take bits from the mode a file
    // is created with: 0777 under a mask of 022 leaves 0755, which others cannot write to.
    std::filesystem::permissions(open, std::filesystem::perms::all);
    // Three grounds for refusal: a path that is not absolute, a file others may change, and a file
    // that does not exist. The fixture's own holder, with mode 0700, gives no refusal.
    for (const std::string& path :
         {std::string("relative/holder"), open.string(), (folder / "missing").string()})
        EXPECT_TRUE(Probe::holderRefusal(path)) << path;
    EXPECT_FALSE(Probe::holderRefusal(holder));
    runToEnd(open.string());
    EXPECT_TRUE(launched.empty());
    // Logged twice because a run starts its holder twice, and the refusal is met at both starts.
    EXPECT_EQ(logCount("проба: холдер не запущен — файл могут менять другие"), 2);
}

class SecureInputProbePaste : public SettingsTest {};

TEST_F(SecureInputProbePaste, PasteboardComesBackItemByItem) {
    // The real paste method over the simulated pasteboard: saved, used, restored in order.
    auto& board = ui::Pasteboard::general();
    struct Case {
        std::vector<ui::PasteboardItem> before;
    };
    ui::PasteboardItem rich;
    // One item with two types, to show that an item comes back with its HTML as well as its plain
    // string.
    rich.entries = {{ui::kPasteboardTypeString, ui::Bytes{'a'}},
                    {ui::kPasteboardTypeHTML, ui::Bytes{'<', 'b', '>'}}};
    // The first row is an empty pasteboard, which must be empty again afterwards and not keep the
    // text that was pasted. The second has two items, so that their order is tested too.
    const Case cases[] = {{{}}, {{rich, ui::PasteboardItem::withString("second")}}};
    for (const auto& c : cases) {
        board.clearContents();
        // Written one item at a time; each call adds to what is there, so the second row ends with
        // two items.
        for (const auto& item : c.before) board.writeItems({item});
        // standard() gives the real implementation, not the replaceable one the run tests fill
        // with fakes. The board is read as soon as the call returns, so the restore must be
        // finished by then.
        Probe::System::standard().pasteViaClipboard("проба");
        const auto after = board.items();
        // Ends the test on a wrong count before the loop indexes both lists with the same i.
        ASSERT_EQ(after.size(), c.before.size());
        for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].entries, c.before[i].entries);
    }
}

} // namespace secure_input_probe_test
} // namespace quorvel::test
