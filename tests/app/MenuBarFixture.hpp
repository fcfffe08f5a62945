#pragma once
// A status item controller on a fresh desktop, with recording stand-ins for the toasts, the
// dictation history, its password lock, the microphones and the problem-report window.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppFixture.hpp"
#include "app/MenuBarController.hpp"
#include "calls/CallServices.hpp"
#include "dictation/DictationServices.hpp"
#include "hardware/HardwareServices.hpp"
#include "history/HistoryServices.hpp"
#include "keyboard/KeyboardLayoutCache.hpp"
#include "keyboard/LayoutManager.hpp"
#include "layout/EngineServices.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/inputsources/Layouts.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/InputSourceSystem.hpp"
#include "platform/ui/Canvas.hpp"
#include "platform/ui/Menu.hpp"
#include "platform/ui/StatusItem.hpp"
#include "ui/UiServices.hpp"

namespace quorvel::test {

// Keeps text and click flag at the same index of two lists. The callback itself is neither kept
// nor run; only its presence is noted.
class RecordedToasts : public ToastPresenter {
  public:
    void showToast(const std::string& text, std::function<void()> onClick) override {
        shown.push_back(text);
        withClick.push_back(static_cast<bool>(onClick));
    }
    std::vector<std::string> shown;
    std::vector<bool> withClick;
};

// One optional drives both answers. An empty string still counts as a dictation here, which lets a
// test tell "none" from "empty".
class StubHistory : public DictationHistory {
  public:
    std::optional<std::string> lastVisibleText() override { return last; }
    bool hasAnyDictation() override { return last.has_value(); }
    bool isLocked() override { return false; }
    std::optional<std::string> last;
};

class StubLock : public HistoryLock {
  public:
    bool enabled() override { return on; }
    void promptUnlock(std::function<void(bool)> completion) override {
        ++prompts;
        // Answers before returning, so a test can check the outcome right after the click that
        // asked.
        completion(answer);
    }
    bool on = false;
    bool answer = true;
    int prompts = 0;
};

class StubInputs : public AudioInputList {
  public:
    std::vector<AudioInput> inputs() override { return devices; }
    // Read afresh on each call, so a test may change the devices between two openings of the menu.
    std::vector<AudioInput> devices;
};

class CountingFeedback : public FeedbackPresenter {
  public:
    void show() override { ++shows; }
    int shows = 0;
};

class MenuBarTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        EngineServices::shared().toasts = &toasts;
        EngineServices::shared().history = &history;
        HistoryServices::shared().historyLock = &lock;
        DictationServices::shared().audioInputs = &inputs;
        UiServices::shared().feedback = &feedback;
        healthy();
        useMark(true);
    }
    void TearDown() override {
        controller.reset();
        AppTest::TearDown();
    }

    // The engine runs and nothing is wrong.
    static void healthy() {
        AppHealth::flags().isEngineLive = [] { return true; };
    }
    static void engineDown() {
        AppHealth::flags().isEngineLive = [] { return false; };
    }
    // The bundle's resources with or without the "menubar-mark" picture (a 25 × 18 PNG).
    static void useMark(bool with) {
        std::string dir = QUORVEL_FIXTURES;
        platform::foundation::Bundle::main().setResourcePath(with ? dir + "/menubar" : dir);
        // Pictures already loaded came from the former path; without dropping them a changed path
        // would go unnoticed.
        platform::ProcessContext::current().drop<MenuBarController::ImageCaches>();
    }
    // The user switches the input source; the key labels follow, as the engine has them follow.
    static void selectLayout(const std::string& id) {
        platform::sim::Desktop::current().inputSources().userSelect(id);
        // Advancing by zero runs the work that is already due, so the switch is delivered before
        // the key labels are read again.
        platform::dispatch::Scheduler::advance(0);
        KeyboardLayoutCache::refreshOnMain();
    }
    static void selectRussian() { selectLayout(platform::inputsources::Layouts::kRussianPC); }
    static void selectEnglish() { selectLayout(platform::inputsources::Layouts::kABC); }
    static void tick(double seconds = 0.5) { platform::dispatch::Scheduler::advance(seconds); }

    MenuBarController& make() {
        // The returned reference lasts only until the next make() or a reset of `controller`.
        controller = MenuBarController::make(LayoutManager::make());
        return *controller;
    }
    platform::ui::StatusItem& item() { return *controller->statusItem(); }
    platform::ui::StatusBarButton& button() { return *controller->statusItem()->button(); }

    // A person clicks the icon; the open menu, or none.
    platform::ui::Menu* openMenu() {
        item().click(false);
        // Null when the click opened nothing, so callers check it before reading rows.
        return platform::ui::Menu::openMenu();
    }
    // The visible rows of a menu: titles, "---" for separators.
    static std::vector<std::string> rows(const platform::ui::Menu& menu) {
        std::vector<std::string> out;
        // Hidden items are left out here and collected by hiddenKeys() instead, which looks
        // through the full item list.
        for (const auto& i : menu.visibleItems()) out.push_back(i->isSeparator() ? "---" : i->title());
        return out;
    }
    static std::vector<std::string> hiddenKeys(const platform::ui::Menu& menu) {
        std::vector<std::string> out;
        for (const auto& i : menu.items())
            if (i->isHidden()) out.push_back(i->keyEquivalent());
        return out;
    }
    // What an image draws at its own size.
    static std::vector<platform::ui::RecordingCanvas::Op> drawingOf(const platform::ui::Image& image) {
        platform::ui::RecordingCanvas canvas;
        // Drawn at its own size, so the recorded coordinates are not scaled.
        image.draw(canvas, {0, 0, image.size().width, image.size().height});
        return canvas.ops();
    }

    RecordedToasts toasts;
    StubHistory history;
    StubLock lock;
    StubInputs inputs;
    CountingFeedback feedback;
    std::shared_ptr<MenuBarController> controller;
};

} // namespace quorvel::test
