#pragma once
// A fresh desktop with TextEdit in front, the text-access state reset, and the synthetic typing's
// waits recorded.

#include <mutex>

#include "keyboard/PasteboardOwnership.hpp"
#include "keyboard/RivalTapWatch.hpp"
#include "keyboard/SecureInputPolicy.hpp"
#include "keyboard/SelectionText.hpp"
#include "keyboard/SpotlightWatch.hpp"
#include "keyboard/TextReplacer.hpp"
#include "platform/events/WindowList.hpp"
#include "platform/sim/OwnApplication.hpp"
#include "platform/sim/TextElement.hpp"
#include "platform/sim/WindowServer.hpp"
#include "platform/ui/Pasteboard.hpp"
#include "tests/keyboard/TapFixture.hpp"

namespace quorvel::test {

class TextAccessTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        waits.clear();
        TextReplacer::setSleeper([this](std::uint32_t micros) {
            waits.push_back(micros);
            platform::dispatch::sleepFor(micros / 1e6);
        });
        appPid = desktop().launch("com.apple.TextEdit", "TextEdit");
        desktop().activate(appPid);
    }
    void TearDown() override {
        TextReplacer::setSleeper(nullptr);
        SettingsTest::TearDown();
    }
    platform::sim::Desktop& desktop() { return platform::sim::Desktop::current(); }
    platform::sim::TextElement& field() { return *desktop().focusedElement(); }
    platform::sim::EventPipeline& pipeline() { return desktop().events(); }
    platform::ui::Pasteboard& pasteboard() { return platform::ui::Pasteboard::general(); }
    void run() { platform::dispatch::Scheduler::runUntilIdle(); }
    void wait(double s) { platform::dispatch::Scheduler::advance(s); }
    // The field holds the text with the caret at its end.
    void type(const std::string& s) { field().setText(s); }
    // A keyboard filter tap of another program, able to drop keys.
    void addRivalTap(
        std::optional<std::string> path = "/Applications/Karabiner-Elements.app/Contents/MacOS/karabiner") {
        platform::events::TapInformation t;
        t.tapPoint = 0;
        t.options = 0;
        t.eventsOfInterest = 0xC00;
        t.enabled = true;
        desktop().addOtherTap(t, std::move(path));
    }
    // A Spotlight panel on screen, seen by the watch.
    void openSpotlight() {
        int pid = desktop().launch("com.apple.Spotlight", "Spotlight");
        platform::events::WindowInfo w;
        w.ownerPID = pid;
        w.bounds = platform::events::WindowBounds{300, 200, 680, 56};
        w.layer = 25;
        w.alpha = 1.0;
        spotlightWindow = desktop().windowServer().addWindow(w);
        SpotlightWatch::poke();
        run();
        ASSERT_TRUE(SpotlightWatch::isOpen());
    }

    std::vector<std::uint32_t> waits;
    int appPid = 0;
    int spotlightWindow = 0;
};

} // namespace quorvel::test
