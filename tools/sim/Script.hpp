#pragma once
// A scenario script: one command a line, whole-line "#" comments and blank lines ignored. The parser
// checks every line before anything runs, so a typo never leaves a half-played scenario.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/sim/KeyTable.hpp"

namespace quorvel::scenario {

struct Modifiers {
    bool shift = false, control = false, option = false, command = false, fn = false;
    bool operator==(const Modifiers&) const = default;
};

struct Command {
    enum class Kind {
        app,    // text: bundle identifier, name: application name
        field,  // secure
        source, // text: input source ID
        speed,  // seconds
        type,   // text, strokes
        key,    // keyCode, modifiers
        click,
        wait,          // seconds
        set,           // text: defaults key, value
        expectText,    // text
        expectSource,  // text
        expectLog,     // text: substring
        expectNoLog,   // text: substring
        expectSound,   // text: channel or name
        expectNoSound, // text: channel or name
        print,
        printStatus,
        printMenu,
        clickStatus, // rightButton, modifiers: control and option
        menuPick,    // path: titles from the open menu down through its submenus
        menuKey,     // keyCode, modifiers
        menuClose,
        answer,          // number: the button, from 1; path: what is typed into the alert's secure fields
        openPanel,       // path: the bundle chosen in the next open panel, empty for Cancel
        savePanel,       // path: the file (or folder ending in "/") chosen in the next save panel, empty
                         // for Cancel
        expectStatus,    // text: the status item's whole title
        expectMenuRow,   // text: substring of a row
        expectNoMenuRow, // text: substring
        expectQuit,      // number: the exit status
        micFeed,         // uid ("" for the default input), name: wav/tones/zeros/noise/none, text, level
        deviceAdd,       // name: input or output, uid, text: the device's name
        deviceRemove,    // uid
        deviceDefault,   // name: input or output, uid
        permission,      // name: granted, denied, ask yes or ask no
        printAudio,
        systemAudio,             // name: tones/file/stop/stall/resume, text: the tone text or the file
        systemAudioPermission,   // name: granted, denied or silent
        accessibilityPermission, // name: granted or denied
        expectVolume,            // name: input or output, number: percent
        mouse,                   // x, y: the pointer in screen coordinates
        screenNotch,
        screenSize, // x, y: the width and the height in points
        printIndicator,
        expectIndicator,   // text: the indicator's label
        expectIndicatorAt, // x, y: the panel's origin
        expectNoIndicator,
        clickToast,
        env,            // name: the variable, text: its value
        memoryPressure, // name: warning or critical
        secureInput,    // name: hold or release
        printSecureInput,
        modelParakeet, // name: tone or none
        modelWhisper,  // name: the model's name
        whisperSays,   // text, seconds: how long the recognition takes
        hold,          // keyCode, modifiers, text: the key as written
        release,       // keyCode, text: the key as written
        printHistory,
        expectHistory,   // text: an entry's whole text
        expectNoHistory, // text: substring of no entry
        expectFile, // path: the file ("*" in its name matches any run); text: its bytes; number: the mode or -1
        expectNoFile,   // path: no file matches
        expectRevealed, // text: substring of a file shown in the file manager
        historyAdd,     // name: dictation, imported or call, text, from, file
        historyDamage,  // name: flip, truncate, empty or folder, number: the length truncate leaves
        printFiles,     // name: the store whose folder is listed (history)
        historyLock,    // the settings window's lock switch turned on
        historyUnlock,  // and off
        copy,           // text, path: the pasteboard types
        snippetAdd,     // name: autoreplace or text, path: the trigger (or name) and the expansion (or text)
        printPicker,
        pickerHover, // number: the row, from 1 at the top
        pickerLeave,
        pickerClick, // number: the row
        printTip,
        editorOpen,   // name: autoreplace or text
        editorType,   // number: the row from 1, name: left or right, text
        editorDelete, // number: the row
        editorDrag,   // number: the row dragged, toRow: the row it is dropped on
        printEditor,
        editorClose,
        relaunch,
        printGuard,
        printHotkeys,
        printCaps,
        keyboardAttach, // name: the keyboard's product, text: "", "not-open" or "timeout"
        keyboardDetach, // name: the keyboard's product
        wake,
        expectCapsLight,  // number: 1 lit, 0 dark
        expectGlobe,      // number: the Fn-usage value, -2 for absent
        keyMappingAdd,    // value: [source usage, destination usage]
        expectKeyMapping, // text: the system's key mapping as print caps shows it
        systemShortcut,   // number: the id; name: on or off, else keyCode and modifiers
        printSystemShortcuts,
        importFile,    // path: the file, or name "cancel"
        failNextWrite, // number: the errno the next export's file creation fails with
        printImport,
        expectImport, // name: running, none or an outcome
        printCalls,
        kill,
        crashHelper,  // name: the fault (segv, abort, bus or ill)
        updateFeed,   // text: the version, feedItem
        updateSource, // name: loopback or file
        printBundle,
        expectBundle,  // text: the installed bundle's version
        systemVersion, // value: [major, minor]
        diskFree,      // value: the free bytes, null when the volume's attributes cannot be read
        expectOpened,  // text: substring of a URL opened
        printOpened,
        printBanner,
        expectBanner, // text: substring of the banner's title or body
        expectAlert,  // text: substring of an alert's message or informative text
        expectNoBanner,
        bannerPress, // text: the action's title
        // The program's windows.
        openSettings, // name: the section's case name, empty for none
        openReleaseNotes,
        openHistory,
        openWelcome,
        openFeedback,
        printWindow,        // text: the window's title, empty for the key one
        clickView,          // identifier (rightButton, modifiers.control, atFraction with amount), else
                            // text: the title of the one clickable thing
        press,              // identifier, seconds: how long the button is held
        toggle,             // identifier
        choose,             // identifier, text: the item
        slide,              // identifier, amount: the value, drag
        typeInto,           // identifier, text, pressReturn
        hover,              // identifier
        drop,               // path: the files, identifier: the view they are dropped on (empty: none)
        appearance,         // name: light or dark
        closeWindow,        // text: the window's title, empty for the key one
        resizeWindow,       // text: the window's title, empty for the key one; x, y: the frame's size
        frontWindow,        // text: the window's title
        expectWindow,       // text: substring of a line of an open window's outline
        expectNoWindow,     // text: substring of no line
        expectWindowOpen,   // text: a window's whole title
        expectNoWindowOpen, // text: the title of no open window
        // The script's feedback service.
        feedbackServer, // feedbackReply
        printFeedbackServer,
        expectFeedbackServer, // text: substring of a line print feedback-server shows
    };
    Kind kind = Kind::print;
    // The row of the language that read it: rows of one kind may be played differently.
    std::size_t row = 0;
    int line = 0;
    std::string source; // the line as written, for the echo
    std::string text;
    std::string name;
    std::string uid;
    double seconds = 0;
    double level = 0;
    double x = 0, y = 0;
    bool secure = false;
    bool rightButton = false;
    int number = 0;
    int toRow = 0;
    std::vector<std::string> path;
    std::string from; // history add: the imported file's name or the call's title
    std::string file; // history add: the WAV file of the entry's audio (empty: none)
    std::vector<KeyStroke> strokes;
    std::int64_t keyCode = 0;
    Modifiers modifiers;
    nlohmann::json value;
    // The window commands: the view named by #ID (without the #), a slider's value (or the fraction
    // of the view's width a click goes to, with atFraction), whether the slider is dragged, whether
    // Return follows the typing.
    std::string identifier;
    double amount = 0;
    bool atFraction = false;
    bool drag = false;
    bool pressReturn = false;
    // update feed: the item's channel, critical mark, minimum system version (empty: none) and what
    // is done to its archive ("", "tampered" or "unsigned").
    struct FeedItem {
        bool beta = false;
        bool critical = false;
        std::string minimumSystem;
        std::string damage;
        bool operator==(const FeedItem&) const = default;
    };
    FeedItem feedItem;
    // feedback-server: the message's status and what its reply carries ("token" with the text,
    // "no-token": an empty body, "body": the text as it is), the upload's status, and whether
    // nothing is answered at all.
    struct FeedbackReply {
        int status = 200;
        std::string reply = "no-token";
        std::string text;
        int uploadStatus = 200;
        bool silent = false;
        bool operator==(const FeedbackReply&) const = default;
    };
    FeedbackReply feedbackReply;
};

// A command of the language as the parser finds it: the words that pick its row, its syntax line as
// the README lists it, its kind and the reader of its arguments. The line's first word picks the
// row, or its first two where rows share a first word ("print status"), or the shape of its second
// word where a row's second word is "TEXT" or #ID (click "Basics", click #mode); a second word that
// picks none of them gets that first word's message, else one naming the rows. The runner plays
// each row through the row of its command table in the same place (Commands.hpp).
struct CommandSyntax {
    // Reads the arguments after the row's words into the command; the error, else nothing.
    // `command` is the row's words, for the messages.
    using Parse = std::optional<std::string> (*)(Command& c, std::string_view rest, std::string_view command);

    std::string_view words;  // "expect text"
    std::string_view syntax; // "expect text TEXT"
    Command::Kind kind;
    Parse parse;
};

// Every command of the language, in the order of the README's list.
std::span<const CommandSyntax> scenarioLanguage();

struct ParseError {
    int line = 0;
    std::string message;
};

struct Script {
    std::vector<Command> commands;
    std::vector<ParseError> errors;
};

Script parseScript(std::string_view text);

// A text argument: between double quotes exactly (\n, \t, \b, \" and \\ escapes), else the rest of
// the line with the same escapes. The error names what is wrong; empty when the text is good.
std::string parseText(std::string_view argument, std::string& error);

// A defaults value: true/false, an integer, a decimal, a quoted string, else the text as a string.
nlohmann::json parseValue(std::string_view argument, std::string& error);

// The text quoted with the escapes the parser reads, for echoing what was found.
std::string quoteText(std::string_view text);

// A script line as it may be shown on a terminal: control characters other than tabs escaped
// (\x1b, \u009b), so that a script cannot drive the terminal it is played on.
std::string shownLine(std::string_view line);

// The longest wait or key spacing a script may ask for: a day of virtual time.
inline constexpr double maxSeconds = 86400;

} // namespace quorvel::scenario
