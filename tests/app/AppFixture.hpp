#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "app/AppBanner.hpp"
#include "app/DockPresence.hpp"
#include "app/MenuBarController.hpp"
#include "app/Pause.hpp"
#include "calls/CallServices.hpp"
#include "dictation/DictationServices.hpp"
#include "hardware/HardwareServices.hpp"
#include "history/HistoryServices.hpp"
#include "keyboard/AppHealth.hpp"
#include "keyboard/KeyboardLayoutCache.hpp"
#include "keyboard/LayoutManager.hpp"
#include "keyboard/PasteboardOwnership.hpp"
#include "layout/DynamicKeymap.hpp"
#include "layout/EngineServices.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/Menu.hpp"
#include "platform/ui/StatusItem.hpp"
#include "platform/ui/View.hpp"
#include "settings/SettingsFixture.hpp"
#include "ui/UiServices.hpp"

namespace quorvel::test {

// A fresh profile, the shell's state gone with the rest of the process's.
class AppTest : public SettingsTest {
  protected:
    // A fresh process in the middle of a test, set up as the fixture sets it up.
    void restart() {
        TearDown();
        SetUp();
    }
};

// The process's local time zone for the life of the object (a POSIX zone, no zone data needed).
class LocalZone {
  public:
    explicit LocalZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) previous_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~LocalZone() {
        if (previous_)
            setenv("TZ", previous_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

  private:
    std::optional<std::string> previous_;
};

// Seconds since 1970 of a UTC date and time.
inline double utcTime(int year, int month, int day, int hour, int minute, int second = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return static_cast<double>(timegm(&tm));
}

// The first label in a view's tree that shows the text, if any.
inline const platform::ui::Label* labelWithText(const platform::ui::View& view, const std::string& text) {
    auto* label = dynamic_cast<const platform::ui::Label*>(&view);
    if (label && label->text() == text) return label;
    for (const auto& child : view.subviews())
        if (auto* found = labelWithText(*child, text)) return found;
    return nullptr;
}

} // namespace quorvel::test
