#pragma once
// The simulated desktop driven from a terminal, for a person trying the program: the keys typed in
// the terminal are physical key presses of a US keyboard, the frontmost application is a text
// editor with one plain field (Accessibility and Input Monitoring granted), and the terminal shows
// the editor's text, the status item's title, the program's dictation lines and the newest log
// lines, redrawn after each key and a few times a second. Live dispatch mode.
//
// Keys: printable ASCII, Return, Backspace and Tab type; Ctrl-L switches the input source as the
// system shortcut does (ABC ↔ Russian – PC); Ctrl-R holds the dictation shortcut's keys down and
// the next Ctrl-R lets them go (a terminal reports no key releases); Ctrl-O ⌥-clicks the status
// item, which starts or stops a call; Ctrl-Q or Ctrl-C quits through the application's normal quit
// at once, dropping pasted keys not yet typed. Escape sequences (arrows, function keys), other
// control keys and non-ASCII bytes type nothing.
//
// The microphone plays "--mic FILE" (a WAV) from the start of each recording, or without the
// option the tones of "hello world"; then the quiet noise floor. From each call's start the
// machine's other programs play "--system-audio FILE", or without it the tones of "nice to meet
// you" from a second after the microphone's sound has played.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/TerminalFrontEnd.hpp"

namespace platform::sim {

// What the terminal's bytes mean.
struct TerminalInput {
    enum class Kind { key, switchSource, dictationKey, callKey, quit };
    Kind kind = Kind::key;
    std::int64_t keyCode = 0; // a Mac virtual key code
    bool shift = false;
    bool operator==(const TerminalInput&) const = default;
};

// Reads the bytes of a terminal in raw mode; an escape sequence may arrive split across reads.
class TerminalKeys {
  public:
    std::vector<TerminalInput> feed(std::string_view bytes);

  private:
    enum class State { plain, escape, sequence };
    State state_ = State::plain;
};

// What the terminal shows.
struct TerminalView {
    std::string application;                // the frontmost application's name
    std::string inputSource;                // the selected input source's name
    std::string field;                      // the editor's text
    std::size_t caret = 0;                  // the caret in UTF-16 units of the text
    std::optional<std::string> statusTitle; // none: the program has no status item
    bool statusHasImage = false;
    bool statusDimmed = false;
    bool statusVisible = true;
    std::vector<std::string> dictation; // the program's dictation lines
    bool dictationKeyHeld = false;      // Ctrl-R holds the shortcut's keys
    std::vector<std::string> log;       // the newest last
};

// The screen: at most `height` lines of at most `width` columns, and where the caret is (from 0).
struct TerminalFrame {
    std::vector<std::string> lines;
    int caretRow = 0;
    int caretColumn = 0;
};
TerminalFrame composeTerminalFrame(const TerminalView& view, int width, int height);

// The message of a log line, without its date: "[2025-03-14 09:26:53 +0000] text" gives "text".
std::string logMessage(std::string_view line);

// The file of a sound option ("--mic FILE", "--system-audio FILE") among the arguments, made
// absolute; none without the option. Throws std::invalid_argument with the message for the person
// when the option has no file or the file is missing or cannot be played.
std::optional<std::filesystem::path> terminalSoundFile(const std::vector<std::string>& arguments,
                                                       std::string_view option);
std::optional<std::filesystem::path> terminalMicrophoneFile(const std::vector<std::string>& arguments);

// What the terminal asks the program about its dictation and calls (Ctrl-R presses the shortcut's
// keys; a Ctrl-R outside a recording restarts the microphone's sound; a Ctrl-O that starts a call
// starts its far side).
using TerminalDictation = ui::TerminalDictationHooks;

class TerminalDesktop {
  public:
    static constexpr const char* argument = "--sim-terminal";
    static constexpr const char* microphoneOption = "--mic";
    static constexpr const char* systemAudioOption = "--system-audio";

    // With the argument among the program's arguments and a "--mic" or "--system-audio" file that
    // cannot be played (or no file after the option): the message and the end of the process with
    // status 2. Called first thing, so that nothing has changed yet.
    static void refuseBadOptions(const std::vector<std::string>& arguments);

    // With the argument among the program's arguments: prepares the desktop and its microphone,
    // takes the terminal over (raw keys, restored at exit and on fatal signals) and returns true,
    // before the run loop starts. Without it: false, and nothing happens. New lines of `logFile`
    // are shown as they are written; so are the system log's, which would otherwise write over the
    // screen. Without a terminal on standard input and output, or with bad options, the process ends
    // with status 2 and a message.
    static bool attachIfRequested(const std::vector<std::string>& arguments,
                                  const std::filesystem::path& logFile, TerminalDictation dictation = {});
};

} // namespace platform::sim
