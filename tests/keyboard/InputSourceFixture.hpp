#pragma once
// A fresh desktop with its input sources, the layout caches emptied, and the log at hand.

#include "keyboard/KeyboardLayoutCache.hpp"
#include "keyboard/LayoutManager.hpp"
#include "keyboard/TapServices.hpp"
#include "platform/inputsources/Layouts.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/InputSourceSystem.hpp"
#include "platform/system/Files.hpp"
#include "tests/keyboard/TapFixture.hpp"

namespace quorvel::test {

namespace L = platform::inputsources::Layouts;

class InputSourceTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        caps = FakeCapsLock{};
        TapServices::shared().capsLock = &caps;
    }
    void TearDown() override { SettingsTest::TearDown(); }
    platform::sim::InputSourceSystem& sources() { return platform::sim::Desktop::current().inputSources(); }
    void run() { platform::dispatch::Scheduler::advance(0); }
    void wait(double s) { platform::dispatch::Scheduler::advance(s); }
    // Enables exactly these sources, in this order, and selects the first.
    void useSources(const std::vector<std::string>& ids) {
        for (auto& id : ids) sources().enable(id);
        sources().userSelect(ids.front());
        for (auto& id : sources().enabledIDs())
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) sources().disable(id);
        sources().reorder(ids);
        wait(0.01);
    }
    FakeCapsLock caps;
};

} // namespace quorvel::test
