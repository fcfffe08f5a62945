#pragma once
// A fresh indicator on a fresh desktop: one plain 1440 × 900 screen, TextEdit in front with an empty
// field the caret can be put anywhere with, the island's environment switch unset.

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "dictation/VoiceIndicator.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/TextElement.hpp"
#include "platform/ui/Screen.hpp"
#include "tests/settings/SettingsFixture.hpp"

namespace quorvel::test {

class VoiceIndicatorTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        if (const char* v = std::getenv("QUORVEL_ISLAND")) savedIsland = v;
        ::unsetenv("QUORVEL_ISLAND");
        desktop().setAccessibilityTrusted(true);
        appPid = desktop().launch("com.apple.TextEdit", "TextEdit");
        desktop().activate(appPid);
        noCaret();
    }
    void TearDown() override {
        if (savedIsland)
            ::setenv("QUORVEL_ISLAND", savedIsland->c_str(), 1);
        else
            ::unsetenv("QUORVEL_ISLAND");
        SettingsTest::TearDown();
    }

    static platform::sim::Desktop& desktop() { return platform::sim::Desktop::current(); }
    static VoiceIndicator& hud() { return VoiceIndicator::shared(); }
    // Runs what is due now: the blocks the operations queued.
    static void run() { platform::dispatch::Scheduler::advance(0); }
    static void wait(double seconds) { platform::dispatch::Scheduler::advance(seconds); }

    // The caret at a point of the screen (bottom-left origin), 18 points high, in an empty field.
    void caretAt(double x, double y) {
        auto field = std::make_shared<platform::sim::TextElement>();
        double screenHeight = desktop().screens().front().height;
        field->setFrame({x, screenHeight - y - platform::sim::TextElement::kLineHeight, 600, 200});
        desktop().setFocusedElement(appPid, field);
    }
    void noCaret() { desktop().setFocusedElement(appPid, nullptr); }
    void mouseAt(double x, double y) { desktop().setMouseLocation({x, y}); }

    // The indicator's lines of the log, in order.
    std::vector<std::string> hudLines() {
        std::vector<std::string> out;
        for (auto& line : logged())
            if (line.starts_with("hud: ")) out.push_back(line);
        return out;
    }

    // Where the panel's label is, in the panel's coordinates, at its middle.
    platform::ui::Point labelMiddle() {
        auto f = hud().label().frame();
        return {f.x + f.width / 2, f.y + f.height / 2};
    }

    int appPid = 0;
    std::optional<std::string> savedIsland;
};

} // namespace quorvel::test
