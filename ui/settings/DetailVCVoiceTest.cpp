// The dictation shortcut's test: a small panel asks for the shortcut, the next key or modifier press
// is compared with the stored one, and an alert says whether they match and why not.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/events/Event.hpp"
#include "platform/text/Text.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/EventMonitor.hpp"
#include "platform/ui/Label.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "ui/HotkeyRecordingSession.hpp"
#include "ui/settings/DetailVC.hpp"
#include "ui/settings/VoiceHotkeyReport.hpp"

namespace quorvel {

namespace ui = platform::ui;
using platform::dispatch::Queue;

namespace {

constexpr double hkTestWidth = 340;
constexpr double hkTestHeight = 90;
constexpr double hkTestFinishSeconds = 15;
constexpr double hkTestSafetySeconds = 30;
constexpr std::int64_t hkTestEscapeKey = 53;
constexpr std::uint64_t hkTestShift = 0x20000, hkTestControl = 0x40000, hkTestOption = 0x80000,
                        hkTestCommand = 0x100000;
constexpr std::uint64_t hkTestModifiers = hkTestShift | hkTestControl | hkTestOption | hkTestCommand;

std::string hkTestMaskSymbols(std::uint64_t mask) {
    std::string out;
    if (mask & hkTestControl) out += "⌃";
    if (mask & hkTestOption) out += "⌥";
    if (mask & hkTestShift) out += "⇧";
    if (mask & hkTestCommand) out += "⌘";
    return out;
}

std::string hkTestHex(std::uint64_t value) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(value));
    return buffer;
}

// The prompt centred in the panel's content.
class HotkeyTestPromptView final : public ui::View {
  public:
    explicit HotkeyTestPromptView(std::shared_ptr<ui::Label> prompt) : prompt_(std::move(prompt)) {
        addSubview(prompt_);
    }
    void layout() override {
        const ui::Size size = prompt_->intrinsicContentSize();
        const ui::Rect b = bounds();
        prompt_->setFrame(
            {(b.width - size.width) / 2, (b.height - size.height) / 2, size.width, size.height});
    }

  private:
    std::shared_ptr<ui::Label> prompt_;
};

// One press of Test: its panel, whether it has finished, its monitor and the recording session that
// keeps the event tap out of the way meanwhile.
struct HotkeyTestRun final : ui::WindowDelegate {
    std::weak_ptr<ui::AppWindow> panel;
    bool done = false;
    std::optional<ui::EventMonitorToken> monitor;
    std::uint64_t session = 0;

    void removeMonitor() {
        if (monitor) ui::removeLocalMonitor(*monitor);
        monitor.reset();
    }
    void finish() {
        if (done) return;
        done = true;
        removeMonitor();
        // Only this test's own session; a shortcut recording begun since is left alone.
        if (HotkeyRecording::session().number == session) HotkeyRecording::end();
        if (auto shown = panel.lock()) shown->close();
    }
    // Closing the panel ends the test as Escape does: no key is judged after it.
    void windowWillClose(ui::AppWindow&) override { finish(); }
};

void reportVoiceHotkey(const VoiceHotkeyReport& report) {
    ui::Alert alert;
    alert.messageText = report.title;
    alert.informativeText = report.text;
    alert.alertStyle = report.passed ? ui::AlertStyle::informational : ui::AlertStyle::warning;
    alert.addButton("OK");
    alert.runModal();
}

} // namespace

VoiceHotkeyReport voiceHotkeyReport(std::int64_t pressedKeyCode, std::uint64_t pressedMask,
                                    const std::string& characters, const std::string& storedMode,
                                    std::int64_t storedKeyCode, std::uint64_t storedMask,
                                    const std::string& storedLabel) {
    const std::uint64_t pressed = pressedMask & hkTestModifiers;
    // The raw text stays for the report: a value no version writes is shown as it is stored.
    const std::optional<VoiceHotkeyMode> mode = fromRaw<VoiceHotkeyMode>(storedMode);
    VoiceHotkeyReport report;
    // Only a recorded key can match; the other modes have nothing to compare the press with.
    const bool keyMatches = pressedKeyCode == storedKeyCode;
    report.passed = mode == VoiceHotkeyMode::key && keyMatches && pressed == storedMask;
    report.title = L10n::t(report.passed ? "voice.hkTestOk" : "voice.hkTestFail");

    std::string& text = report.text;
    text = "Нажато:   " + hkTestMaskSymbols(pressed) +
           (characters.empty() ? std::string("?") : platform::text::uppercased(characters)) +
           "  (kc=" + std::to_string(pressedKeyCode) + ", mod=0x" + hkTestHex(pressed) + ")\n";
    text += "Сохранено: ";
    if (mode == VoiceHotkeyMode::key)
        text += hkTestMaskSymbols(storedMask) + (storedLabel.empty() ? std::string("·") : storedLabel) +
                "  (kc=" + std::to_string(storedKeyCode) + ", mod=0x" + hkTestHex(storedMask) + ")";
    else if (mode == VoiceHotkeyMode::modkey)
        text += "одиночный модификатор";
    else
        text += storedMode;
    if (report.passed) return report;
    if (mode != VoiceHotkeyMode::key)
        text += "\n\nРежим «" + storedMode + "» — хоткей-клавиша не задана (нужна запись).";
    else if (keyMatches)
        text += "\n\nМодификатор не совпадает: нажато 0x" + hkTestHex(pressed) + ", сохранено 0x" +
                hkTestHex(storedMask) + ".";
    else
        text += "\n\nkeyCode не совпадает: нажата кнопка kc=" + std::to_string(pressedKeyCode) +
                ", сохранена kc=" + std::to_string(storedKeyCode) + ".";
    return report;
}

void DetailVC::testVoiceHotkey() {
    QV_ASSERT_MAIN();
    if (!settings.voiceEnabled()) {
        ui::Alert alert;
        alert.messageText = L10n::t("voice.hkTestDisabled");
        alert.alertStyle = ui::AlertStyle::informational;
        alert.addButton(L10n::t("voice.hkTestCancel"));
        alert.runModal();
        return;
    }

    auto panel = ui::AppWindow::makePanel({0, 0, hkTestWidth, hkTestHeight},
                                          ui::StyleMask::titled | ui::StyleMask::closable |
                                              ui::StyleMask::nonactivatingPanel,
                                          ui::BackingStore::buffered, false);
    panel->setTitle("Quorvel");
    panel->setReleasedWhenClosed(false);
    panel->setLevel(ui::WindowLevel::floating);
    auto prompt = std::make_shared<ui::Label>(L10n::t("voice.hkTestPrompt"));
    prompt->setFont(ui::Font::system(14));
    prompt->setAlignment(ui::TextAlignment::center);
    auto content = std::make_shared<HotkeyTestPromptView>(prompt);
    content->setFrame({0, 0, hkTestWidth, hkTestHeight});
    panel->setContentView(content);

    auto run = std::make_shared<HotkeyTestRun>();
    run->panel = panel;
    panel->setDelegate(run.get());
    // While the test listens, the event tap passes every key as during a shortcut recording, so the
    // stored shortcut reaches the monitor instead of starting a dictation.
    HotkeyRecording::begin(
        [weakRun = std::weak_ptr<HotkeyTestRun>(run)] {
            if (auto stopped = weakRun.lock()) stopped->finish();
        },
        view()->window());
    run->session = HotkeyRecording::session().number;

    panel->center();
    panel->makeKeyAndOrderFront();

    run->monitor = ui::addLocalMonitor(
        ui::EventMask::keyDown | ui::EventMask::flagsChanged,
        [run, weakPanel = std::weak_ptr<ui::AppWindow>(panel)](
            const ui::KeyboardEvent& event) -> std::optional<ui::KeyboardEvent> {
            if (weakPanel.expired() || run->done) return event;
            const bool keyDown = event.type == platform::events::EventType::keyDown;
            if (keyDown && event.keyCode == hkTestEscapeKey) {
                run->finish();
                return std::nullopt;
            }
            // Letting go of the modifiers is no press.
            if (!keyDown && (event.modifierFlags & hkTestModifiers) == 0) return event;
            // A key shortcut is pressed with its modifiers first: they are not the
            // press to judge, or the right shortcut would always read as a mismatch.
            if (!keyDown && AppSettings::shared().parsedVoiceHotkeyMode() == VoiceHotkeyMode::key)
                return event;
            run->finish();
            const AppSettings& stored = AppSettings::shared();
            reportVoiceHotkey(voiceHotkeyReport(event.keyCode, event.modifierFlags,
                                                event.charactersIgnoringModifiers, stored.voiceHotkeyMode(),
                                                stored.voiceHotkeyKeyCode(), stored.voiceHotkeyModifiers(),
                                                stored.voiceHotkeyKeyLabel()));
            return std::nullopt;
        });

    // The timers keep the panel and the run until they have both fired.
    Queue::main().asyncAfter(hkTestFinishSeconds, [run, panel] { run->finish(); });
    Queue::main().asyncAfter(hkTestSafetySeconds, [run, panel] { run->removeMonitor(); });
}

} // namespace quorvel
