#pragma once
// The receiver of what the event tap recognises: ordinary key-downs and the shortcut actions.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/events/Event.hpp"

namespace quorvel {

// Posts one event through the tap's proxy: it enters the stream behind the tap.
using TapPostFunction = std::function<void(const platform::events::EventRef&)>;

class EventTapHandler {
  public:
    virtual ~EventTapHandler() = default;
    // Inside the tap's callback; true swallows the key-down.
    virtual bool handleKeyDown(std::int64_t keyCode, const std::string& characters, std::uint64_t flags,
                               double eventTime, const TapPostFunction& post) = 0;
    virtual void handleSwitchHotkey() = 0;
    virtual void handleLayoutSwitchOnly() = 0;
    // Inside the mouse monitor: a mouse button went down at this uptime.
    virtual void handleContextReset(double at) = 0;
    virtual void handleSnippetPicked(const std::string& expansion) = 0;
    virtual void handleVoiceBegin() = 0;
    virtual void handleVoiceEnd() = 0;
    virtual void handleTranslateHotkey() = 0;
    virtual void handleCaseHotkey() = 0;
    virtual void handlePasteDictationHotkey() = 0;
};

// What the tap asks only of the layout-correction engine (its inline fixes); a handler that isn't the
// engine doesn't implement it.
class InlineFixHooks {
  public:
    virtual ~InlineFixHooks() = default;
    virtual void handlePauseFixMarker(const TapPostFunction& post) = 0;
    virtual void forgetInlineSwallowedKey() = 0;
    virtual void disableInlineAfterTapTimeout() = 0;
    virtual bool consumeInlineSwallowedKeyUp(std::int64_t keyCode) = 0;
};

} // namespace quorvel
