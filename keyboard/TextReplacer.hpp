#pragma once
// Writes text into other applications by synthetic keystrokes that carry the program's marker: types a
// text, or erases characters before the caret and types a replacement.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keyboard/EventTapHandler.hpp"
#include "platform/context/ProcessContext.hpp"

namespace platform::dispatch {
class Queue;
}

namespace quorvel::TextReplacer {

// Runs once on the main queue: whether the text was written (false: refused under secure input).
using Completion = std::function<void(bool written)>;

void insert(const std::string& text, bool thenReturn, std::uint64_t returnMods, Completion completion = {});
void replace(std::int64_t deleteCount, const std::string& text,
             std::optional<std::uint32_t> firstKeySettleMicros, bool thenReturn, Completion completion = {});
// Inside the event tap's callback: every event handed to `post` in order, no waits. False when nothing
// was posted.
bool replaceInline(std::int64_t deleteCount, const std::string& text, const TapPostFunction& post);
void replaceCanvasObjectText(const std::string& text, Completion completion = {});
void warmUpInline();
// A marked Command shortcut (Command-C, Command-V) at the HID location, down and up without a wait.
void postCommandKey(std::uint16_t keyCode);
void sacrificeKeyAfterClipboardRead();

// The frontmost application is of the Chromium family or an Electron application (set by the engine).
struct PrimeFirstKey {
    std::atomic<bool> value{false};
};
inline std::atomic<bool>& primeFirstKey() {
    return platform::ProcessContext::current().get<PrimeFirstKey>().value;
}
inline constexpr std::uint32_t settleMicros = 9000;
bool secureInputActive();

// Text as carrier-key chunks: at most 12 UTF-16 units each, never splitting a surrogate pair and,
// where a cluster fits, never a grapheme cluster.
std::vector<std::u16string> chunks(std::u16string_view utf16);

platform::dispatch::Queue& synthQueue();
// Every wait of the typing goes through the sleeper (microseconds); by default a sleep of the queue.
using Sleeper = std::function<void(std::uint32_t micros)>;
void setSleeper(Sleeper sleeper);

} // namespace quorvel::TextReplacer
