// The feedback form's summary: its fixed lines from the bundle, the machine, the health flags and
// the settings, the shortcut line, and the log's tail with the user's folders taken out.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "history/HistoryGate.hpp"
#include "history/VoiceHistory.hpp"
#include "keyboard/AppHealth.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/sim/AudioHardware.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/system/Files.hpp"
#include "platform/system/HostFacts.hpp"
#include "settings/Log.hpp"
#include "tests/history/VoiceHistoryFixture.hpp"
#include "ui/UiServices.hpp"
#include "ui/feedback/FeedbackDiagnostics.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
namespace sim = platform::sim;
using platform::foundation::Bundle;

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// What follows the log's header line.
std::string excerptOf(const std::string& summary) {
    const std::string header = std::string(FeedbackDiagnostics::logHeader) + "\n";
    auto at = summary.find(header);
    if (at == std::string::npos) return "<no header>";
    return summary.substr(at + header.size());
}

class FeedbackDiagnosticsTest : public VoiceHistoryFixture {
  protected:
    void SetUp() override {
        VoiceHistoryFixture::SetUp();
        Bundle::main().setInfoString("CFBundleShortVersionString", "1.2");
        Bundle::main().setInfoString("QuorvelBuildStamp", std::nullopt);
    }
    void TearDown() override {
        Bundle::main().reset();
        std::error_code ec;
        fs::remove(qvLogPath(), ec);
        VoiceHistoryFixture::TearDown();
    }
    // The log file holds exactly these bytes.
    static void putLog(const std::string& bytes) {
        qvLogFlush();
        std::error_code ec;
        fs::remove(qvLogPath(), ec);
        ASSERT_TRUE(platform::system::createFileExclusively(qvLogPath(), bytes, 0600));
    }
    static std::string summary() {
        platform::dispatch::Scheduler::advance(0);
        qvLogFlush();
        return FeedbackDiagnostics::build();
    }
    static std::string line(std::size_t index) {
        auto lines = linesOf(summary());
        return index < lines.size() ? lines[index] : "<missing>";
    }
};

TEST_F(FeedbackDiagnosticsTest, TheFixedLinesComeInOrderWithTheirFallbacks) {
    putLog("");
    auto lines = linesOf(summary());
    ASSERT_EQ(lines.size(), 14u); // eleven, the empty line, the header, and the end after its feed
    EXPECT_EQ(lines[0], "Quorvel 1.2 [?] · интерфейс en · работает ?");
    EXPECT_EQ(lines[2], "состояние: Работает");
    EXPECT_TRUE(lines[3].starts_with("доступы: Accessibility=false · InputMonitoring=")) << lines[3];
    EXPECT_TRUE(lines[3].ends_with(" · движок запущен=false · secure input сейчас=false")) << lines[3];
    EXPECT_EQ(lines[4], "secure input держатель (ИМЯ НЕНАДЁЖНО, поле застревает на первом за сессию): —");
    EXPECT_TRUE(lines[5].starts_with("запущено из: ")) << lines[5];
    EXPECT_TRUE(lines[6].starts_with("раскладки: ") && lines[6] != "раскладки: —") << lines[6];
    EXPECT_TRUE(lines[7].starts_with("движок: parakeet · parakeet установлен=")) << lines[7];
    EXPECT_TRUE(lines[7].ends_with(" · whisper-модель=small · выгрузка после диктовки=false")) << lines[7];
    EXPECT_EQ(lines[8], "микрофон: системный по умолчанию");
    EXPECT_EQ(lines[9], "авто-переключение=true · live-fix=true · триггеры: space=true enter=true tab=false");
    EXPECT_EQ(lines[10], FeedbackDiagnostics::hotkeysLine());
    EXPECT_EQ(lines[11], "");
    EXPECT_EQ(lines[12], FeedbackDiagnostics::logHeader);
    EXPECT_EQ(lines[13], "");

    // What the shell and the health flags report shows as it is.
    auto& ui = UiServices::shared();
    ui.uptimeDescription = [] { return std::string("1ч 5мин"); };
    ui.blockingProblem = [] { return std::optional<std::string>("Нет доступа Accessibility"); };
    AppHealth::flags().secureInputOn = true;
    AppHealth::flags().secureInputHolder = "Terminal";
    AppSettings::shared().setLanguage("ru");
    lines = linesOf(summary());
    EXPECT_EQ(lines[0], "Quorvel 1.2 [?] · интерфейс ru · работает 1ч 5мин");
    EXPECT_EQ(lines[2], "состояние: Нет доступа Accessibility");
    EXPECT_TRUE(lines[3].ends_with(" · secure input сейчас=true")) << lines[3];
    EXPECT_EQ(lines[4],
              "secure input держатель (ИМЯ НЕНАДЁЖНО, поле застревает на первом за сессию): Terminal");
}

TEST_F(FeedbackDiagnosticsTest, TheSystemLineNamesTheVersionTheModelAndTheArchitecture) {
#if defined(__aarch64__)
    const std::string arch = "arm64";
#else
    const std::string arch = "x86_64";
#endif
    struct Case {
        std::optional<std::string> productName; // none: the file cannot be read
        std::string expected;
    };
    for (const auto& test : std::vector<Case>{
             {"Standard PC (Q35 + ICH9, 2009)\n",
              "macOS Version 15.0 · Standard PC (Q35 + ICH9, 2009) · " + arch},
             {"  \n", "macOS Version 15.0 · ? · " + arch},
             {"", "macOS Version 15.0 · ? · " + arch},
             {std::nullopt, "macOS Version 15.0 · ? · " + arch},
         }) {
        platform::system::HostFacts::setFileReader(
            [productName = test.productName](const std::string& path) -> std::optional<std::string> {
                if (path.ends_with("/dmi/id/product_name")) return productName;
                return std::nullopt;
            });
        EXPECT_EQ(line(1), test.expected) << test.productName.value_or("<unreadable>");
    }
    platform::foundation::ProcessInfo::setOperatingSystemVersion({14, 6, 1});
    EXPECT_TRUE(line(1).starts_with("macOS Version 14.6.1 · ")) << line(1);
    platform::foundation::ProcessInfo::setOperatingSystemVersion({});
}

TEST_F(FeedbackDiagnosticsTest, ThePinnedMicrophoneIsNamedWhilePluggedIn) {
    sim::AudioDeviceSpec usb;
    usb.uid = "usb-mic";
    usb.name = "USB Microphone";
    usb.inputChannels = 1;
    sim::Desktop::current().audio().addDevice(usb);
    AppSettings::shared().setVoiceMicUID("usb-mic");
    EXPECT_EQ(line(8), "микрофон: USB Microphone");

    sim::Desktop::current().audio().removeDevice("usb-mic");
    platform::dispatch::Scheduler::advance(0);
    EXPECT_EQ(line(8), "микрофон: (закреплён, но недоступен)");
}

TEST_F(FeedbackDiagnosticsTest, TheShortcutLineListsEverySlotInOrder) {
    AppSettings& s = AppSettings::shared();
    struct Case {
        bool on;
        std::string expected;
    };
    for (const auto& test : std::vector<Case>{
             {true, "хоткеи: convert=modkey/58/524288 · voice=modkey/61/524288 (hold=hold) · "
                    "translate=key/17/786432 · instant=globe/63/0 · snippet=key/1/1179648 · "
                    "plainPaste=key/9/1179648 · caseChange=key/8/262144 · pasteDictation=key/35/786432"},
             // Off everything shows its trigger in "выкл(…)", except the main switch that is never off.
             {false,
              "хоткеи: convert=combo/-1/655360 · voice=выкл(key/2/1048576) (hold=toggle) · "
              "translate=выкл(key/17/786432) · instant=выкл(modkey/63/8388608) · snippet=выкл(key/-1/0) · "
              "plainPaste=выкл(key/9/1179648) · caseChange=выкл(key/-1/0) · "
              "pasteDictation=выкл(key/-1/0)"},
         }) {
        if (test.on) {
            s.setHotkeyMode("modkey"), s.setHotkeyKeyCode(58), s.setHotkeyModifiers(0x80000);
            s.setVoiceEnabled(true), s.setVoiceHotkeyMode("modkey"), s.setVoiceHotkeyKeyCode(61);
            s.setVoiceHotkeyModifiers(524288), s.setVoiceHoldMode("hold");
            s.setTranslateEnabled(true), s.setTranslateHotkeyKeyCode(17),
                s.setTranslateHotkeyModifiers(0xC0000);
            s.setInstantSwitchEnabled(true), s.setInstantSwitchMode("globe"), s.setInstantSwitchKeyCode(63);
            s.setInstantSwitchMods(0);
            s.setSnippetPickKeyCode(1), s.setSnippetPickModifiers(0x120000);
            s.setPlainPaste(true), s.setPlainPasteKeyCode(9), s.setPlainPasteModifiers(0x120000);
            s.setCaseChangeKeyCode(8), s.setCaseChangeModifiers(0x40000);
            s.setPasteDictationKeyCode(35), s.setPasteDictationModifiers(0xC0000);
        } else {
            s.setHotkeyMode("combo"), s.setHotkeyKeyCode(-1), s.setHotkeyModifiers(0xA0000);
            s.setVoiceEnabled(false), s.setVoiceHotkeyMode("key"), s.setVoiceHotkeyKeyCode(2);
            s.setVoiceHotkeyModifiers(0x100000), s.setVoiceHoldMode("toggle");
            s.setTranslateEnabled(false);
            s.setInstantSwitchEnabled(false), s.setInstantSwitchMode("modkey"),
                s.setInstantSwitchMods(0x800000);
            s.setSnippetPickKeyCode(-1), s.setSnippetPickModifiers(0);
            s.setPlainPaste(false);
            s.setCaseChangeKeyCode(-1), s.setCaseChangeModifiers(0);
            s.setPasteDictationKeyCode(-1), s.setPasteDictationModifiers(0);
        }
        EXPECT_EQ(FeedbackDiagnostics::hotkeysLine(), test.expected);
    }
}

TEST_F(FeedbackDiagnosticsTest, TheLogExcerptIsTheLastNonEmptyLines) {
    std::string thousand, last300;
    for (int i = 1; i <= 1000; ++i) {
        const std::string l = "[2026-12-27 10:00:00 +0000] строка " + std::to_string(i);
        thousand += l + "\n";
        if (i > 700) last300 += (last300.empty() ? "" : "\n") + l;
    }
    std::string spaced, ten;
    for (int i = 1; i <= 10; ++i) {
        spaced += "line " + std::to_string(i) + (i < 10 ? "\n\n\n\n\n\n" : "");
        ten += (i > 1 ? "\n" : "") + std::string("line ") + std::to_string(i);
    }
    const std::string home = platform::foundation::FileLocations::home().string();
    struct Case {
        std::string name;
        std::optional<std::string> log; // none: no file
        std::string excerpt;
    };
    for (const auto& test : std::vector<Case>{
             {"1,000 lines", thousand, last300},
             {"blank lines between", spaced, ten},
             {"no final feed", "a\nb", "a\nb"},
             {"only feeds", "\n\n\n", ""},
             {"no file", std::nullopt, "(лог пуст или недоступен)"},
             {"not UTF-8", "fine\nbad \xC3\x28 byte\n", "(лог пуст или недоступен)"},
             {"folders", "импорт: " + home + "/Music/call.m4a\nсм. /home/olga/notes.txt\n",
              "импорт: ~/Music/call.m4a\nсм. /home/…/notes.txt"},
         }) {
        if (test.log) {
            putLog(*test.log);
        } else {
            qvLogFlush();
            fs::remove(qvLogPath());
        }
        EXPECT_EQ(excerptOf(summary()), test.excerpt) << test.name;
    }
}

TEST_F(FeedbackDiagnosticsTest, NoHistoryTextKeyOrPasswordReachesTheSummary) {
    auto& history = VoiceHistory::shared();
    history.add("диктовка про отпуск в Казани", std::nullopt, std::nullopt);
    history.add("second dictation about the budget", std::nullopt, std::nullopt);
    ASSERT_TRUE(
        history.addImported("расшифровка интервью с Петровым", "interview.m4a", std::nullopt, std::nullopt));
    const std::string password = "Kor0va-na-Lugu!";
    ASSERT_TRUE(HistoryGate::setPassword(password));
    qvLog("feedback: test marker");
    const auto key = VoiceHistory::storageKey();
    ASSERT_TRUE(key);

    const std::string text = summary();
    EXPECT_NE(text.find("feedback: test marker"), std::string::npos) << "the log excerpt is there";
    for (const std::string secret :
         {"диктовка про отпуск", "dictation about the budget", "интервью с Петровым", password.c_str()})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    const std::string raw(key->begin(), key->end());
    std::string hex;
    for (std::uint8_t b : *key) {
        static constexpr char digits[] = "0123456789abcdef";
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    EXPECT_EQ(text.find(raw), std::string::npos);
    EXPECT_EQ(text.find(hex), std::string::npos);
}

} // namespace
} // namespace quorvel::test
