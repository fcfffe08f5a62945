#pragma once
// The simulated desktop driven from a terminal, for a person trying the program: the keys typed in
// the terminal are physical key presses of a US keyboard, the frontmost application is a text
// editor with one plain field (Accessibility and Input Monitoring granted), and the terminal shows
// the editor's text, the status item's title, the program's dictation lines and the newest log
// lines, redrawn after each key and a few times a second. Live dispatch mode.
//
// Keys: printable ASCII, Return, Backspace, Tab, Shift-Tab, Escape and the arrows are pressed on
// the keyboard, so they reach the editor or, while one of the program's windows is key, that
// window (its key monitors first), which also gets the other Ctrl keys with ⌃ and Alt keys with ⌥
// held (the editor gets an Alt key as the key alone); Ctrl-L switches the input source as the system shortcut does (ABC ↔ Russian – PC);
// Ctrl-R holds the dictation shortcut's keys down and the next Ctrl-R lets them go (a terminal
// reports no key releases); Ctrl-O ⌥-clicks the status item, which starts or stops a call; Ctrl-P
// opens the settings window as the menu's row does; Ctrl-M (or F10, for the terminals that send
// Ctrl-M as Return) opens the status item's menu, which the arrows, Return and Escape then drive;
// Ctrl-N gives the program's banner the keys and takes them back (TerminalBanner.hpp);
// Ctrl-Q or Ctrl-C quits through the application's normal quit at once, dropping pasted keys not
// yet typed. Other escape sequences (function keys, modified arrows), the other control keys in the
// editor and non-ASCII bytes type nothing. While a window is key the screen shows its outline in place of the
// editor, the focused control marked; while the menu is open, its rows. A person answers the
// program's alerts here: a sheet waits on its window, and an app-modal alert waits in its modal loop
// (the main queue turning), drawn in the pane over the key window's outline, with every key but the
// quit, which still ends the program through its normal quit.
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

#include "platform/sim/TerminalBanner.hpp"
#include "platform/ui/TerminalFrontEnd.hpp"

namespace platform::sim {

// What the terminal's bytes mean.
struct TerminalInput {
    enum class Kind { key, switchSource, dictationKey, callKey, settings, menu, bannerKeys, quit };
    Kind kind = Kind::key;
    std::int64_t keyCode = 0; // a Mac virtual key code
    bool shift = false;
    // A Ctrl- or Alt-modified key: ⌃ and ⌥ go with it only to the program's own windows.
    bool control = false;
    bool option = false;
    bool operator==(const TerminalInput&) const = default;
};

// Reads the bytes of a terminal in raw mode; an escape sequence may arrive split across reads.
// Besides the classic bytes it reads the keys that terminals report with their modifiers when
// asked to (xterm's "CSI 27;MOD;CODE~", the "CSI CODE;MOD u" of others), which is how Ctrl-M comes
// apart from Return.
class TerminalKeys {
  public:
    std::vector<TerminalInput> feed(std::string_view bytes);
    // An Escape byte waits for what may follow it.
    bool waiting() const { return state_ != State::plain; }
    // No byte followed in time: a lone Escape is the Escape key; a sequence cut short is dropped.
    std::vector<TerminalInput> flush();

  private:
    enum class State { plain, escape, sequence, singleShift };
    void plainByte(unsigned char c, std::vector<TerminalInput>& out);
    void endSequence(char final, std::vector<TerminalInput>& out);
    // A key reported with its modifiers ("1 + bits" less one: Shift 1, Alt 2, Ctrl 4).
    void modifiedKey(int code, int modifiers, std::vector<TerminalInput>& out);
    // The key typed after a lone Escape byte, which is how terminals send Alt.
    void altByte(unsigned char c, std::vector<TerminalInput>& out);
    State state_ = State::plain;
    std::string parameters_; // of the sequence being read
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
    // What shows in place of the editor: the key window's outline or the open menu's rows.
    struct Panel {
        std::string name;               // "window" or "menu"
        std::vector<std::string> lines; // as printed
        int focus = -1;                 // the line of the focused control or the selected row
        // The program's key monitors take the keys before the window (a shortcut being recorded).
        bool keysWatched = false;
        // An alert or a sheet waits for its answer and has the keys.
        bool answering = false;
        bool operator==(const Panel&) const = default;
    };
    std::optional<Panel> panel;
    // The program's banner in a block of its own, below the panel or the editor.
    std::optional<TerminalBannerBlock> banner;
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

// What the terminal asks the program about its dictation, calls and settings (Ctrl-R presses the
// shortcut's keys; a Ctrl-R outside a recording restarts the microphone's sound; a Ctrl-O that
// starts a call starts its far side; Ctrl-P opens the settings).
using TerminalDictation = ui::TerminalDictationHooks;

// The panel of the moment, main queue only: an app-modal alert waiting for its answer (the key
// window's outline, then `alert`, its texts, its accessory's lines and its buttons, the marked field
// or button focused), else the open menu's rows (each submenu opened from the terminal indented
// below its row, the selected row marked), else the outline of the program's key window as `print
// window` prints it, the focused control marked (a sheet waiting for its answer: its marked field or
// button); none while the editor has the keys.
std::optional<TerminalView::Panel> terminalPanel();

// What a key of the terminal does to the program's windows and menu, on the main queue. While an
// app-modal alert waits for its answer it takes every key (AlertKeys::key; a secure field types
// what an ASCII layout gives) and Ctrl-P and Ctrl-M do nothing. Otherwise Ctrl-P opens the settings
// through the hooks; Ctrl-M opens the status item's menu with a click, or
// closes the open one. While a menu is open the keys drive it: Up and Down move the selection over
// its enabled rows, Right or Return opens the selected row's submenu, Left or Escape closes the
// innermost submenu opened (Escape the menu at the top), Return picks the selected row, and other
// keys do nothing. Otherwise a key is pressed on the desktop's keyboard, which hands it to the
// program's key window or to the application in front. Answers false, doing nothing, for the
// other inputs (the input source, the dictation and call keys, the quit).
bool routeTerminalInput(const TerminalInput& input, const TerminalDictation& hooks);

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
