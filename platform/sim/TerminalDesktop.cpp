#include "platform/sim/TerminalDesktop.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <span>
#include <stdexcept>
#include <thread>

#include "platform/audio/AudioFile.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/events/KeyCodes.hpp"
#include "platform/foundation/DomainError.hpp"
#include "platform/inputsources/InputSources.hpp"
#include "platform/sim/AudioHardware.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/EventPipeline.hpp"
#include "platform/sim/InputSourceSystem.hpp"
#include "platform/sim/OwnApplication.hpp"
#include "platform/sim/TextElement.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "platform/system/SystemLog.hpp"
#include "platform/text/Text.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/EventMonitor.hpp"
#include "platform/ui/Menu.hpp"
#include "platform/ui/MenuPicture.hpp"
#include "platform/ui/Outline.hpp"
#include "platform/ui/SecureTextField.hpp"
#include "platform/ui/StatusItem.hpp"

namespace platform::sim {

namespace {

constexpr char kCtrlC = 0x03, kCtrlL = 0x0C, kCtrlN = 0x0E, kCtrlO = 0x0F, kCtrlP = 0x10, kCtrlQ = 0x11,
               kCtrlR = 0x12, kEscape = 0x1B;
// How long an Escape byte waits for the rest of a sequence before it counts as the Escape key.
constexpr int kEscapeWaitMs = 30;
// Asks the terminal to report keys with their modifiers (xterm's modifyOtherKeys, and the
// disambiguation flag of the progressive keyboard protocol) so that Ctrl-M comes apart from
// Return; terminals that know neither ignore both. restoreTerminal undoes them.
constexpr const char* kModifiedKeys = "\x1b[>4;2m\x1b[>1u";
constexpr int kTabWidth = 4;
constexpr const char* kSpokenByDefault = "hello world";
constexpr const char* kFarSideByDefault = "nice to meet you";
// The far side's default words wait this long after the microphone's sound has played.
constexpr double kFarSidePause = 1.0;

std::string helpLine(const TerminalView& view) {
    if (view.panel && view.panel->name == "menu")
        return "↑↓ choose · → or Return open a submenu · ← back · Return pick · Escape close · Ctrl-Q quit";
    if (view.panel && view.panel->keysWatched)
        return "Every key is recorded, Tab and Return too · Escape ends the recording · Ctrl-Q quit";
    if (view.panel && view.panel->answering)
        return "Tab, arrows move · type into a field · Return answer · Escape cancel · Ctrl-Q quit";
    if (view.panel)
        return "Tab, Shift-Tab move · Space or Return press · arrows change a value · Escape close · Ctrl-Q "
               "quit";
    return std::string("Ctrl-P settings · Ctrl-M menu · Ctrl-R ") +
           (view.dictationKeyHeld ? "release" : "hold") +
           " the dictation key · Ctrl-O call · Ctrl-L input source · Ctrl-Q quit";
}

// While a banner shows the help line tells how to reach it, and while it has the keys what they do;
// an alert that waits for its answer has them before the banner.
std::string bannerHelpLine(const TerminalView& view) {
    if (!view.banner || (view.panel && view.panel->name == "alert")) return helpLine(view);
    if (view.banner->hasKeys)
        return "Banner: ←→ Tab choose · Return press · Escape close · Ctrl-N back · Ctrl-Q quit";
    return "Ctrl-N banner · " + helpLine(view);
}

// --- drawing

// A line as terminal cells: one code point each, tabs to the next stop, control characters as "?".
std::u32string cells(std::u32string_view line, std::size_t* caret = nullptr) {
    std::u32string out;
    std::size_t caretCell = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (caret && i == *caret) caretCell = out.size();
        char32_t c = line[i];
        if (c == U'\t') {
            do out += U' ';
            while (out.size() % kTabWidth);
        } else {
            out += (c < 0x20 || c == 0x7F) ? U'?' : c;
        }
    }
    if (caret) *caret = *caret >= line.size() ? out.size() : caretCell;
    return out;
}

std::string fitted(std::string_view text, int width) {
    auto u = cells(platform::text::toUtf32(text));
    if (static_cast<int>(u.size()) > width) {
        u.resize(static_cast<std::size_t>(std::max(width - 1, 0)));
        if (width > 0) u += U'…';
    }
    return platform::text::fromUtf32(u);
}

std::string rule(int width) {
    std::string out;
    for (int i = 0; i < width; ++i) out += "─";
    return out;
}

// --- the terminal and the process's state, kept for the process's whole life: the exit handler,
// the signal handler and other threads' log lines may come at any time.

struct TerminalState {
    int inFd = 0;
    int outFd = 1;
    termios saved{};
    std::atomic<bool> raw{false};
    std::atomic<bool> stop{false};
    std::atomic<bool> quitPosted{false};
    std::atomic<bool> keysDropped{false}; // the person quit: keys still waiting are not typed
    std::thread reader;

    std::filesystem::path logFile;
    std::uintmax_t logOffset = 0;
    std::string logPartial;
    std::mutex logMutex; // the system log's lines come from any thread
    std::deque<std::string> log;

    std::string shownFrame;
    int shownWidth = 0, shownHeight = 0;

    // Main queue only.
    TerminalDictation dictation;
    std::vector<std::int64_t> heldKeys; // what Ctrl-R holds down, in the order pressed
    bool dictationKeyHeld = false;
    std::string microphoneUID;
    AudioFeed microphone;
    // The far side of a call: the file of "--system-audio", else the default words after this delay.
    std::optional<std::filesystem::path> systemAudioFile;
    double farSideDelay = 0;
    int callTake = 0; // counts the calls started, so a delayed far side plays into its own call only
};

TerminalState& terminal() {
    static auto* s = new TerminalState;
    return *s;
}

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Async-signal-safe: the signal handler calls it too.
void restoreTerminal() {
    auto& t = terminal();
    if (!t.raw.exchange(false)) return;
    ::tcsetattr(t.inFd, TCSANOW, &t.saved);
    static const char leave[] = "\x1b[<u\x1b[>4m\x1b[?1049l\x1b[?25h";
    ssize_t ignored = ::write(t.outFd, leave, sizeof leave - 1);
    (void)ignored;
}

void atExit() {
    auto& t = terminal();
    t.stop = true;
    if (t.reader.joinable() && t.reader.get_id() != std::this_thread::get_id()) t.reader.join();
    restoreTerminal();
}

void onFatalSignal(int signo) {
    restoreTerminal();
    ::raise(signo); // the default action, as the handler was reset
}

void keepLogLine(std::string line) {
    auto& t = terminal();
    std::lock_guard lock(t.logMutex);
    t.log.push_back(std::move(line));
    while (t.log.size() > 200) t.log.pop_front();
}

// New whole lines of the log file since the last look.
void readLogFile() {
    auto& t = terminal();
    std::error_code ec;
    auto size = std::filesystem::file_size(t.logFile, ec);
    if (ec) return;
    if (size < t.logOffset) { // trimmed or replaced: start again from its top
        t.logOffset = 0;
        t.logPartial.clear();
    }
    if (size == t.logOffset) return;
    std::ifstream in(t.logFile, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(t.logOffset));
    std::string chunk(static_cast<std::size_t>(size - t.logOffset), '\0');
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    chunk.resize(static_cast<std::size_t>(in.gcount()));
    t.logOffset += chunk.size();
    t.logPartial += chunk;
    std::size_t start = 0;
    for (auto lf = t.logPartial.find('\n'); lf != std::string::npos; lf = t.logPartial.find('\n', start)) {
        keepLogLine(logMessage(std::string_view(t.logPartial).substr(start, lf - start)));
        start = lf + 1;
    }
    t.logPartial.erase(0, start);
}

TerminalView currentView() {
    auto& desktop = Desktop::current();
    TerminalView view;
    if (auto front = desktop.frontmost()) view.application = front->localizedName;
    if (auto source = desktop.inputSources().current())
        view.inputSource = source->localizedName().value_or(source->inputSourceID().value_or(""));
    if (auto field = desktop.focusedElement()) {
        view.field = field->text();
        view.caret = static_cast<std::size_t>(std::max<std::int64_t>(field->caret(), 0));
    }
    auto items = ui::StatusBar::system().items();
    if (!items.empty()) {
        const auto& item = items.front();
        view.statusVisible = item->isVisible();
        if (const auto* button = item->button()) {
            view.statusTitle = button->shownTitle();
            view.statusHasImage = button->image() != nullptr;
            view.statusDimmed = button->appearsDisabled();
        } else {
            view.statusTitle = "";
        }
    }
    view.panel = terminalPanel();
    auto& t = terminal();
    if (t.dictation.statusLines) view.dictation = t.dictation.statusLines();
    view.dictationKeyHeld = t.dictationKeyHeld;
    readLogFile();
    std::lock_guard lock(t.logMutex);
    view.log.assign(t.log.begin(), t.log.end());
    return view;
}

void redraw() {
    auto& t = terminal();
    if (!t.raw) return;
    winsize ws{};
    int width = 80, height = 24;
    if (::ioctl(t.outFd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        width = ws.ws_col;
        height = ws.ws_row;
    }
    auto view = currentView();
    view.banner = terminalBannerBlock(width);
    auto frame = composeTerminalFrame(view, width, height);
    std::string out;
    if (width != t.shownWidth || height != t.shownHeight) out += "\x1b[2J";
    out += "\x1b[H";
    for (std::size_t i = 0; i < frame.lines.size(); ++i) {
        out += frame.lines[i];
        out += "\x1b[K";
        if (i + 1 < frame.lines.size()) out += "\r\n";
    }
    out += "\x1b[J";
    out += "\x1b[" + std::to_string(frame.caretRow + 1) + ";" + std::to_string(frame.caretColumn + 1) + "H";
    if (out == t.shownFrame) return;
    t.shownFrame = out;
    t.shownWidth = width;
    t.shownHeight = height;
    writeAll(t.outFd, out);
}

// --- keys

// The next enabled source that can be selected, after the selected one: ABC ↔ Russian – PC on a
// fresh desktop.
void switchInputSource() {
    auto& sources = Desktop::current().inputSources();
    auto enabled = sources.enabledIDs();
    if (enabled.empty()) return;
    auto at = std::find(enabled.begin(), enabled.end(), sources.selectedID());
    std::size_t from = at == enabled.end() ? 0 : static_cast<std::size_t>(at - enabled.begin());
    for (std::size_t step = 1; step <= enabled.size(); ++step)
        if (sources.userSelect(enabled[(from + step) % enabled.size()])) return;
}

// Setting the feed again restarts it in a running capture session too: a recording on a session
// kept warm from the last one hears the sound from its start as well.
void restartMicrophone() {
    auto& t = terminal();
    if (!t.microphoneUID.empty()) Desktop::current().audio().setFeed(t.microphoneUID, t.microphone);
}

// Holds the dictation shortcut's keys down, or lets go of them (the last pressed first). The
// sound restarts unless a recording is running: a recording starts at the press in hold mode and
// at the release of a modifier tapped in toggle mode.
void toggleDictationKey() {
    auto& t = terminal();
    if (!t.dictation.recording || !t.dictation.recording()) restartMicrophone();
    auto& keyboard = Desktop::current().keyboard();
    if (t.dictationKeyHeld) {
        for (auto key = t.heldKeys.rbegin(); key != t.heldKeys.rend(); ++key) keyboard.release(*key);
        t.heldKeys.clear();
        t.dictationKeyHeld = false;
        return;
    }
    if (!t.dictation.shortcutKeys) return;
    t.heldKeys = t.dictation.shortcutKeys();
    for (auto key : t.heldKeys) keyboard.press(key);
    t.dictationKeyHeld = true;
}

// From the call's start: the file, or nothing until the default words come in.
void startFarSide() {
    QV_ASSERT_MAIN();
    namespace dispatch = platform::dispatch;
    auto& t = terminal();
    const int take = ++t.callTake;
    auto& audio = Desktop::current().audio();
    if (t.systemAudioFile) {
        audio.setSystemAudio({SystemAudio::Kind::file, {}, *t.systemAudioFile});
        return;
    }
    audio.setSystemAudio({});
    dispatch::Queue::main().asyncAfter(t.farSideDelay, [take] {
        auto& later = terminal();
        if (take != later.callTake || !later.dictation.callRecording || !later.dictation.callRecording())
            return;
        Desktop::current().audio().setSystemAudio({SystemAudio::Kind::tones, kFarSideByDefault, {}});
    });
}

// A ⌥-click on the status item, as a person starts and stops a call; one that starts a call starts
// its far side too.
void toggleCall() {
    QV_ASSERT_MAIN();
    auto& t = terminal();
    auto items = ui::StatusBar::system().items();
    if (items.empty()) return;
    const bool wasRecording = t.dictation.callRecording && t.dictation.callRecording();
    items.front()->click(false, events::Flags::alternate);
    if (!wasRecording && t.dictation.callRecording && t.dictation.callRecording()) startFarSide();
}

// A pasted run of bytes arrives at once; a keyboard's presses never do, so they are spaced out.
constexpr double kKeySpacing = 0.04;

void perform(const TerminalInput& input, double delay) {
    namespace dispatch = platform::dispatch;
    auto& t = terminal();
    switch (input.kind) {
    case TerminalInput::Kind::key:
    case TerminalInput::Kind::settings:
    case TerminalInput::Kind::menu:
    case TerminalInput::Kind::bannerKeys:
        dispatch::Queue::main().asyncAfter(delay, [input] {
            if (terminal().keysDropped) return;
            routeTerminalInput(input, terminal().dictation);
            // After the key's events, which the keyboard queued on the main queue.
            dispatch::Queue::main().async(redraw);
        });
        break;
    case TerminalInput::Kind::switchSource:
        dispatch::Queue::main().asyncAfter(delay, [] {
            if (terminal().keysDropped) return;
            switchInputSource();
            dispatch::Queue::main().async(redraw);
        });
        break;
    case TerminalInput::Kind::dictationKey:
        dispatch::Queue::main().asyncAfter(delay, [] {
            if (terminal().keysDropped) return;
            toggleDictationKey();
            dispatch::Queue::main().async(redraw);
        });
        break;
    case TerminalInput::Kind::callKey:
        dispatch::Queue::main().asyncAfter(delay, [] {
            if (terminal().keysDropped) return;
            toggleCall();
            dispatch::Queue::main().async(redraw);
        });
        break;
    case TerminalInput::Kind::quit:
        if (!t.quitPosted.exchange(true))
            dispatch::Queue::main().asyncAfter(delay, [] { ui::Application::shared().terminate(); });
        break;
    }
}

void readKeys() {
    auto& t = terminal();
    TerminalKeys keys;
    char buffer[256];
    double nextPress = 0;
    auto performAll = [&](const std::vector<TerminalInput>& inputs) {
        double now = platform::dispatch::Clock::uptime();
        for (const auto& input : inputs) {
            if (input.kind == TerminalInput::Kind::quit) {
                // Ctrl-Q and Ctrl-C act at once, not after the rest of a long paste.
                t.keysDropped = true;
                perform(input, 0);
                continue;
            }
            nextPress = std::max(nextPress, now);
            perform(input, nextPress - now);
            nextPress += kKeySpacing;
        }
    };
    while (!t.stop) {
        pollfd p{t.inFd, POLLIN, 0};
        int ready = ::poll(&p, 1, keys.waiting() ? kEscapeWaitMs : 100);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0 && keys.waiting()) performAll(keys.flush());
        if (ready <= 0) continue;
        ssize_t n = ::read(t.inFd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) { // the terminal is gone
            double now = platform::dispatch::Clock::uptime();
            perform({TerminalInput::Kind::quit}, std::max(nextPress - now, 0.0));
            return;
        }
        performAll(keys.feed({buffer, static_cast<std::size_t>(n)}));
    }
}

bool enterRawMode() {
    auto& t = terminal();
    if (::tcgetattr(t.inFd, &t.saved) != 0) return false;
    termios raw = t.saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(t.inFd, TCSANOW, &raw) != 0) return false;
    t.raw = true;
    // The alternate screen keeps what the terminal showed before, for when the program ends.
    writeAll(t.outFd, "\x1b[?1049h\x1b[2J\x1b[H");
    writeAll(t.outFd, kModifiedKeys);
    return true;
}

// Signals that would end the process with the terminal still raw; one the program handles itself
// (installed already, or later through its signal sources) is left to it.
void restoreOnSignals() {
    for (int signo : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        struct sigaction current {};
        if (::sigaction(signo, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = onFatalSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        ::sigaction(signo, &action, nullptr);
    }
}

} // namespace

// --- the keys

void TerminalKeys::plainByte(unsigned char c, std::vector<TerminalInput>& out) {
    using Kind = TerminalInput::Kind;
    switch (c) {
    case kEscape: state_ = State::escape; return;
    case '\r':
    case '\n': out.push_back({Kind::key, Keys::returnKey}); return;
    case 0x7F:
    case 0x08: out.push_back({Kind::key, Keys::deleteKey}); return;
    case '\t': out.push_back({Kind::key, Keys::tab}); return;
    case kCtrlL: out.push_back({Kind::switchSource}); return;
    case kCtrlR: out.push_back({Kind::dictationKey}); return;
    case kCtrlO: out.push_back({Kind::callKey}); return;
    case kCtrlP: out.push_back({Kind::settings}); return;
    case kCtrlN: out.push_back({Kind::bannerKeys}); return;
    case kCtrlQ:
    case kCtrlC: out.push_back({Kind::quit}); return;
    default: break;
    }
    if (c >= 0x01 && c <= 0x1A) { // the other Ctrl letters
        if (auto key = USLayout::keyFor(static_cast<unsigned char>('a' + c - 1))) {
            TerminalInput input{Kind::key, key->first};
            input.control = true;
            out.push_back(input);
        }
        return;
    }
    if (c < 0x20 || c > 0x7E) return;
    if (auto key = USLayout::keyFor(c)) out.push_back({Kind::key, key->first, key->second});
}

void TerminalKeys::altByte(unsigned char c, std::vector<TerminalInput>& out) {
    const auto before = out.size();
    plainByte(c, out);
    for (auto i = before; i < out.size(); ++i)
        if (out[i].kind == TerminalInput::Kind::key) out[i].option = true;
}

namespace {

// The numbers of a sequence's parameters, the first of each field's colon-separated parts; none
// for a private sequence (a report the terminal sends back).
std::optional<std::vector<int>> sequenceNumbers(const std::string& parameters) {
    if (!parameters.empty() && (parameters[0] < '0' || parameters[0] > ';')) return std::nullopt;
    std::vector<int> numbers{0};
    bool inFirstPart = true;
    for (char c : parameters) {
        if (c == ';') {
            numbers.push_back(0);
            inFirstPart = true;
        } else if (c == ':') {
            inFirstPart = false;
        } else if (c >= '0' && c <= '9' && inFirstPart) {
            numbers.back() = std::min(numbers.back() * 10 + (c - '0'), 1 << 21);
        } else if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    if (parameters.empty()) numbers.clear();
    return numbers;
}

} // namespace

void TerminalKeys::endSequence(char final, std::vector<TerminalInput>& out) {
    using Kind = TerminalInput::Kind;
    auto numbers = sequenceNumbers(parameters_);
    parameters_.clear();
    if (!numbers) return;
    const auto& p = *numbers;
    // The modifiers as "1 + bits" (Shift 1, Alt 2, Ctrl 4); 1 or nothing is none.
    auto modifiersAt = [&](std::size_t i) { return i < p.size() && p[i] > 1 ? p[i] - 1 : 0; };
    switch (final) {
    case 'A':
    case 'B':
    case 'C':
    case 'D': {
        if (p.size() > 2 || modifiersAt(1) != 0) return; // a modified arrow types nothing
        const std::int64_t arrows[] = {Keys::upArrow, Keys::downArrow, Keys::rightArrow, Keys::leftArrow};
        out.push_back({Kind::key, arrows[final - 'A']});
        return;
    }
    case 'Z': out.push_back({Kind::key, Keys::tab, true}); return;
    case '~':
        if (p.size() == 1 && p[0] == 21) out.push_back({Kind::menu}); // F10
        if (p.size() == 3 && p[0] == 27) modifiedKey(p[2], modifiersAt(1), out);
        return;
    case 'u':
        if (!p.empty()) modifiedKey(p[0], modifiersAt(1), out);
        return;
    default: return;
    }
}

void TerminalKeys::modifiedKey(int code, int modifiers, std::vector<TerminalInput>& out) {
    using Kind = TerminalInput::Kind;
    constexpr int shift = 1, control = 4, locks = 64 | 128;
    constexpr int alt = 2;
    modifiers &= ~locks;
    // Super, Hyper and Meta have no meaning here.
    if (modifiers & ~7) return;
    const bool letter = (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z');
    const auto before = out.size();
    if (modifiers & control) {
        if (!letter) return;
        if ((code | 0x20) == 'm') {
            out.push_back({Kind::menu});
            return;
        }
        plainByte(static_cast<unsigned char>(code & 0x1F), out);
    } else if (code == kEscape) {
        out.push_back({Kind::key, Keys::escape});
    } else if (code == '\t' && (modifiers & shift)) {
        out.push_back({Kind::key, Keys::tab, true});
    } else if (code <= 0x7F) {
        plainByte(static_cast<unsigned char>(code), out);
    }
    // Shift and Alt stay held on the key.
    if (out.size() > before && out.back().kind == Kind::key) {
        if (modifiers & shift) out.back().shift = true;
        if (modifiers & alt) out.back().option = true;
    }
}

std::vector<TerminalInput> TerminalKeys::feed(std::string_view bytes) {
    using Kind = TerminalInput::Kind;
    std::vector<TerminalInput> out;
    for (char byte : bytes) {
        auto c = static_cast<unsigned char>(byte);
        switch (state_) {
        case State::escape:
            // CSI and SS3 sequences run to their final byte; a second Escape is the first one's
            // key; anything else ends the escape, and an Alt-modified key types the key alone.
            if (c == '[') {
                state_ = State::sequence;
                continue;
            }
            if (c == 'O') {
                state_ = State::singleShift;
                continue;
            }
            if (c == kEscape) {
                out.push_back({Kind::key, Keys::escape});
                continue;
            }
            state_ = State::plain;
            altByte(c, out);
            continue;
        case State::sequence:
            if (c >= 0x40 && c <= 0x7E) {
                state_ = State::plain;
                endSequence(static_cast<char>(c), out);
            } else if (parameters_.size() < 64) {
                parameters_ += static_cast<char>(c);
            }
            continue;
        case State::singleShift:
            // The arrows in the terminal's application mode; the function keys type nothing.
            state_ = State::plain;
            if (c >= 'A' && c <= 'D') {
                parameters_.clear();
                endSequence(static_cast<char>(c), out);
            }
            continue;
        case State::plain: break;
        }
        plainByte(c, out);
    }
    return out;
}

std::vector<TerminalInput> TerminalKeys::flush() {
    std::vector<TerminalInput> out;
    if (state_ == State::escape) out.push_back({TerminalInput::Kind::key, Keys::escape});
    state_ = State::plain;
    parameters_.clear();
    return out;
}

// --- the program's windows and its menu

namespace {

// The rows the terminal selected in the open menu: one at each level, each but the last opening
// its submenu. Main queue only.
struct TerminalMenuSelection {
    const ui::Menu* menu = nullptr; // the menu the rows are of
    std::vector<std::weak_ptr<ui::MenuItem>> path;
};

TerminalMenuSelection& menuSelection() { return ProcessContext::current().get<TerminalMenuSelection>(); }

bool selectableRow(const ui::MenuItem& item) { return !item.isSeparator() && item.isEnabled(); }

struct MenuLevel {
    std::vector<std::shared_ptr<ui::MenuItem>> rows; // the visible ones
    std::size_t selected = 0;
};

std::optional<std::size_t> firstSelectable(const std::vector<std::shared_ptr<ui::MenuItem>>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (selectableRow(*rows[i])) return i;
    return std::nullopt;
}

// The levels open from the top: the menu's rows, then each opened submenu's. The selection is
// mended on the way: a row gone or no longer enabled gives way to the level's first enabled row,
// and the submenus below it close. No level when nothing can be selected.
std::vector<MenuLevel> openMenuLevels(const ui::Menu& top) {
    auto& selection = menuSelection();
    if (selection.menu != &top) {
        selection.menu = &top;
        selection.path.clear();
    }
    std::vector<MenuLevel> levels;
    const ui::Menu* menu = &top;
    for (std::size_t depth = 0; menu; ++depth) {
        MenuLevel level{menu->visibleItems()};
        std::optional<std::size_t> at;
        if (depth < selection.path.size())
            if (auto wanted = selection.path[depth].lock()) {
                auto found = std::find(level.rows.begin(), level.rows.end(), wanted);
                if (found != level.rows.end() && selectableRow(**found))
                    at = static_cast<std::size_t>(found - level.rows.begin());
            }
        if (!at) {
            selection.path.resize(depth);
            at = firstSelectable(level.rows);
            if (!at) break;
            selection.path.push_back(level.rows[*at]);
        }
        level.selected = *at;
        menu = depth + 1 < selection.path.size() ? level.rows[*at]->submenu().get() : nullptr;
        if (!menu) selection.path.resize(depth + 1);
        levels.push_back(std::move(level));
    }
    return levels;
}

void closeOpenMenus() {
    while (auto* menu = ui::Menu::openMenu()) menu->close();
}

// A key while the menu is open.
void menuKey(ui::Menu& top, std::int64_t keyCode) {
    auto levels = openMenuLevels(top);
    auto& path = menuSelection().path;
    if (levels.empty()) {
        if (keyCode == Keys::escape) top.close();
        return;
    }
    auto& level = levels.back();
    const auto& row = level.rows[level.selected];
    auto openSubmenu = [&] {
        auto sub = row->submenu();
        if (!sub) return false;
        auto rows = sub->visibleItems();
        if (auto first = firstSelectable(rows)) path.push_back(rows[*first]);
        return true;
    };
    auto step = [&](bool forward) {
        const std::size_t n = level.rows.size();
        for (std::size_t k = 1; k < n; ++k) {
            std::size_t i = forward ? (level.selected + k) % n : (level.selected + n - k) % n;
            if (selectableRow(*level.rows[i])) {
                path.back() = level.rows[i];
                return;
            }
        }
    };
    switch (keyCode) {
    case Keys::downArrow: step(true); break;
    case Keys::upArrow: step(false); break;
    case Keys::rightArrow: openSubmenu(); break;
    case Keys::leftArrow:
        if (path.size() > 1) path.pop_back();
        break;
    case Keys::escape:
        if (path.size() > 1)
            path.pop_back();
        else
            top.close();
        break;
    case Keys::returnKey:
        if (!openSubmenu()) top.pick(row);
        break;
    default: break;
    }
}

std::shared_ptr<ui::AppWindow> terminalKeyWindow() {
    auto window = std::dynamic_pointer_cast<ui::AppWindow>(Desktop::current().ownApplication().keyWindow());
    return window && window->isVisible() ? window : nullptr;
}

// The outline lines formatted one by one into the panel, the focused one its focus.
void addOutlineLines(const std::vector<ui::OutlineLine>& lines, const ui::OutlineOptions& options,
                     TerminalView::Panel& panel) {
    for (const auto& line : lines) {
        if (line.focused) panel.focus = static_cast<int>(panel.lines.size());
        auto text = ui::formatOutline({line}, options);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        panel.lines.push_back(std::move(text));
    }
}

// A modal alert waiting for its answer, as a sheet is printed: its texts, its accessory's lines
// and its buttons, the marked field or button focused.
std::vector<ui::OutlineLine> waitingAlertLines(const ui::AlertKeys& keys, ui::OutlineOptions& options) {
    const auto& alert = keys.alert();
    const auto field = keys.markedField();
    options.focused = field.get();
    std::vector<ui::OutlineLine> out{{0, "alert", nullptr, false}};
    auto item = [&](const std::string& title, ui::OutlineRole kind, bool focused) {
        if (title.empty()) return;
        ui::OutlineItem shown;
        shown.kind = kind;
        shown.title = title;
        out.push_back({1, ui::formatOutlineItem(shown, false), nullptr, focused});
    };
    item(alert.messageText, ui::OutlineRole::text, false);
    item(alert.informativeText, ui::OutlineRole::text, false);
    if (alert.accessoryView)
        for (auto& line : ui::outlineLines(*alert.accessoryView, options, 1)) out.push_back(std::move(line));
    const auto marked = keys.markedButton();
    for (std::size_t i = 0; i < alert.buttons().size(); ++i)
        item(alert.buttons()[i], ui::OutlineRole::button, marked && static_cast<std::size_t>(*marked) == i);
    return out;
}

// A key for the modal alert that waits, as its panel takes it: a secure field types what the keys
// give on an ASCII layout, as secure input has it; other fields what the selected layout gives.
void waitingAlertKey(const TerminalInput& input) {
    ui::KeyEvent event;
    event.keyCode = input.keyCode;
    if (input.shift) event.modifierFlags |= events::Flags::shift;
    if (input.option) event.modifierFlags |= events::Flags::alternate;
    if (input.control) event.modifierFlags |= events::Flags::control;
    const auto* waiting = ui::Alert::waitingModal();
    const auto field = waiting ? waiting->markedField() : nullptr;
    if (field && dynamic_cast<const ui::SecureTextField*>(field.get()))
        event.characters = text::fromUtf16(USLayout::characters(input.keyCode, event.modifierFlags));
    else
        event.characters = text::fromUtf16(
            Desktop::current().inputSources().keyCharacters(input.keyCode, event.modifierFlags, true));
    ui::Alert::modalKey(event);
}

// The rows of a level and, below the selected one, the level it opened.
void addMenuRows(const std::vector<MenuLevel>& levels, std::size_t depth, TerminalView::Panel& panel) {
    const auto& level = levels[depth];
    const bool innermost = depth + 1 == levels.size();
    for (std::size_t i = 0; i < level.rows.size(); ++i) {
        const bool marked = innermost && i == level.selected;
        if (marked) panel.focus = static_cast<int>(panel.lines.size());
        panel.lines.push_back((marked ? "> " : "") + std::string(4 * depth, ' ') +
                              ui::MenuPicture::rowText(*level.rows[i]));
        if (!innermost && i == level.selected) addMenuRows(levels, depth + 1, panel);
    }
}

} // namespace

std::optional<TerminalView::Panel> terminalPanel() {
    QV_ASSERT_MAIN();
    if (const auto* waiting = ui::Alert::waitingModal()) {
        // Over the key window, whose own focus is not marked: the alert has the keys.
        TerminalView::Panel panel;
        panel.name = "alert";
        panel.answering = true;
        ui::OutlineOptions options;
        if (auto window = terminalKeyWindow())
            addOutlineLines(ui::windowOutlineLines(*window, options), options, panel);
        addOutlineLines(waitingAlertLines(*waiting, options), options, panel);
        return panel;
    }
    if (auto* menu = ui::Menu::openMenu()) {
        TerminalView::Panel panel;
        panel.name = "menu";
        auto levels = openMenuLevels(*menu);
        if (levels.empty()) {
            for (const auto& item : menu->visibleItems())
                panel.lines.push_back(ui::MenuPicture::rowText(*item));
            if (panel.lines.empty()) panel.lines.push_back("(empty)");
        } else {
            addMenuRows(levels, 0, panel);
        }
        return panel;
    }
    menuSelection() = {};
    auto window = terminalKeyWindow();
    if (!window) return std::nullopt;
    ui::OutlineOptions options;
    TerminalView::Panel panel;
    panel.name = "window";
    panel.keysWatched = ui::localMonitorCount() > 0;
    // A sheet waiting for its answer has the keys: its marked field or button is the focus.
    panel.answering = window->attachedSheet() && (window->sheetSelection() || window->sheetField());
    const auto sheetField = window->sheetField();
    options.focused = panel.answering ? sheetField.get() : window->firstResponder();
    addOutlineLines(ui::windowOutlineLines(*window, options), options, panel);
    return panel;
}

bool routeTerminalInput(const TerminalInput& input, const TerminalDictation& hooks) {
    QV_ASSERT_MAIN();
    using Kind = TerminalInput::Kind;
    auto* open = ui::Menu::openMenu();
    // A modal alert waiting for its answer has every key; the settings and the menu wait for it.
    if (ui::Alert::waitingModal() &&
        (input.kind == Kind::key || input.kind == Kind::settings || input.kind == Kind::menu)) {
        if (input.kind == Kind::key) waitingAlertKey(input);
        return true;
    }
    switch (input.kind) {
    case Kind::settings:
        closeOpenMenus();
        if (hooks.openSettings) hooks.openSettings();
        return true;
    case Kind::menu:
        if (open) {
            closeOpenMenus();
        } else if (auto items = ui::StatusBar::system().items(); !items.empty()) {
            // A left click, as a person opens it; the selection starts afresh.
            menuSelection() = {};
            items.front()->click(false);
        }
        return true;
    case Kind::bannerKeys:
        // An alert that waits keeps the keys; the banner can have them once it is answered.
        if (!ui::Alert::waitingModal()) toggleTerminalBannerKeys();
        return true;
    case Kind::key: {
        if (terminalBannerKey(input.keyCode, input.shift)) return true;
        if (open) {
            menuKey(*open, input.keyCode);
            return true;
        }
        // The editor takes an Alt key as the key alone and a Ctrl key as nothing, as a terminal's
        // own editor would; the program's windows (a shortcut being recorded) get them held.
        const bool ownWindow = Desktop::current().ownApplication().keyWindow() != nullptr;
        if (input.control && !ownWindow) return true;
        std::vector<std::int64_t> modifiers;
        if (input.control) modifiers.push_back(Keys::control);
        if (input.option && ownWindow) modifiers.push_back(Keys::option);
        if (input.shift) modifiers.push_back(Keys::shift);
        Desktop::current().keyboard().chord(modifiers, input.keyCode);
        return true;
    }
    default: return false;
    }
}

// --- the screen

std::string logMessage(std::string_view line) {
    if (line.starts_with('[')) {
        if (auto close = line.find("] "); close != std::string_view::npos) line.remove_prefix(close + 2);
    }
    return std::string(line);
}

namespace {

// The editor's lines under their rule, the caret's in the window; answers how many there are.
int editorLines(const TerminalView& view, int width, int available, TerminalFrame& frame) {
    auto& lines = frame.lines;
    lines.push_back(rule(width));
    // The editor's lines, the caret's in the window.
    auto text = platform::text::toUtf16(view.field);
    std::size_t caret = std::min(view.caret, text.size());
    auto before =
        platform::text::toUtf32(platform::text::fromUtf16(std::u16string_view(text).substr(0, caret)));
    auto all = platform::text::toUtf32(view.field);
    std::vector<std::u32string> fieldLines(1);
    std::size_t caretLine = 0, caretInLine = 0;
    for (std::size_t i = 0; i <= all.size(); ++i) {
        if (i == before.size()) {
            caretLine = fieldLines.size() - 1;
            caretInLine = fieldLines.back().size();
        }
        if (i == all.size()) break;
        if (all[i] == U'\n')
            fieldLines.emplace_back();
        else
            fieldLines.back() += all[i];
    }
    std::size_t shown =
        std::clamp<std::size_t>(fieldLines.size(), 1, static_cast<std::size_t>(std::max(available / 2, 1)));
    std::size_t first = caretLine + 1 >= shown ? caretLine + 1 - shown : 0;
    first = std::min(first, fieldLines.size() - shown);
    constexpr int indent = 2;
    int room = width - indent - 1;
    for (std::size_t i = first; i < first + shown; ++i) {
        std::size_t caretCell = i == caretLine ? caretInLine : 0;
        auto row = cells(fieldLines[i], &caretCell);
        // A long line shows its start, the caret's line the part that ends with the caret.
        auto shownCells = static_cast<std::size_t>(room);
        std::size_t start = i == caretLine && caretCell + 1 > shownCells ? caretCell + 1 - shownCells : 0;
        row = row.substr(start, shownCells);
        if (i == caretLine) {
            frame.caretRow = static_cast<int>(lines.size());
            frame.caretColumn = indent + static_cast<int>(caretCell - start);
        }
        lines.push_back(std::string(indent, ' ') + platform::text::fromUtf32(row));
    }

    return static_cast<int>(shown);
}

// The panel's lines under a rule that names it, the focused line in the window (and the caret on
// it); answers how many there are. The log keeps two lines when the panel is long.
int panelLines(const TerminalView::Panel& panel, int width, int available, TerminalFrame& frame) {
    auto& lines = frame.lines;
    const int total = std::max(static_cast<int>(panel.lines.size()), 1);
    const int shown = std::clamp(total, 1, std::max(available - 2, 1));
    int first = 0;
    if (panel.focus >= shown) first = std::min(panel.focus - shown / 2, total - shown);
    std::string title = "── " + panel.name + " ";
    if (shown < total)
        title += "· lines " + std::to_string(first + 1) + "–" + std::to_string(first + shown) + " of " +
                 std::to_string(total) + " ";
    const int titleCells = static_cast<int>(platform::text::toUtf32(title).size());
    lines.push_back(fitted(title + rule(std::max(width - titleCells, 0)), width));
    frame.caretRow = static_cast<int>(lines.size());
    frame.caretColumn = 0;
    for (int i = first; i < first + shown; ++i) {
        if (i == panel.focus) frame.caretRow = static_cast<int>(lines.size());
        lines.push_back(i < static_cast<int>(panel.lines.size())
                            ? fitted(panel.lines[static_cast<std::size_t>(i)], width)
                            : std::string());
    }
    return shown;
}

} // namespace

TerminalFrame composeTerminalFrame(const TerminalView& view, int width, int height) {
    width = std::max(width, 20);
    height = std::max(height, 8);
    TerminalFrame frame;
    auto& lines = frame.lines;

    std::string top = "Quorvel on a simulated desktop";
    if (!view.application.empty()) top += " · " + view.application;
    if (!view.inputSource.empty()) top += " · " + view.inputSource;
    lines.push_back(fitted(top, width));
    std::string status = "status item: ";
    if (!view.statusTitle)
        status += "(none yet)";
    else if (!view.statusVisible)
        status += "(hidden)";
    else {
        if (view.statusHasImage) status += "⌨";
        status += *view.statusTitle;
        if (view.statusDimmed) status += "  (dimmed)";
    }
    lines.push_back(fitted(status, width));
    // On a short screen the editor and the log keep a line each.
    const auto dictationRows =
        std::min<std::size_t>(view.dictation.size(), static_cast<std::size_t>(height - 8));
    for (std::size_t i = 0; i < dictationRows; ++i) lines.push_back(fitted(view.dictation[i], width));
    // The banner's block keeps two lines for the editor and the log.
    const auto bannerRows =
        view.banner ? std::min<std::size_t>(
                          view.banner->lines.size(),
                          static_cast<std::size_t>(std::max(height - 8 - static_cast<int>(dictationRows), 0)))
                    : 0;
    // The header lines, three rules and the help line.
    const int available = height - 6 - static_cast<int>(dictationRows) - static_cast<int>(bannerRows);
    const int shown = view.panel ? panelLines(*view.panel, width, available, frame)
                                 : editorLines(view, width, available, frame);
    for (std::size_t i = 0; i < bannerRows; ++i) {
        const auto& line = view.banner->lines[i];
        const int cells = static_cast<int>(platform::text::toUtf32(line).size());
        lines.push_back(fitted(i == 0 ? line + rule(std::max(width - cells, 0)) : line, width));
    }

    lines.push_back("── log " + rule(width - 7));
    int logRows = std::max(available - shown, 0);
    std::size_t count = std::min(view.log.size(), static_cast<std::size_t>(logRows));
    for (std::size_t i = view.log.size() - count; i < view.log.size(); ++i)
        lines.push_back(fitted("  " + view.log[i], width));
    for (std::size_t i = count; i < static_cast<std::size_t>(logRows); ++i) lines.emplace_back();
    lines.push_back(rule(width));
    lines.push_back(fitted(bannerHelpLine(view), width));
    return frame;
}

// --- the microphone

std::optional<std::filesystem::path> terminalSoundFile(const std::vector<std::string>& arguments,
                                                       std::string_view optionName) {
    namespace fs = std::filesystem;
    const std::string option(optionName);
    auto at = std::find(arguments.begin(), arguments.end(), option);
    if (at == arguments.end()) return std::nullopt;
    if (at + 1 == arguments.end() || (at + 1)->empty())
        throw std::invalid_argument(option + " needs a WAV file: " + option + " FILE.wav");
    std::error_code ec;
    fs::path file = fs::absolute(*(at + 1), ec);
    if (ec) file = *(at + 1);
    if (!fs::exists(file, ec)) throw std::invalid_argument(option + ": no file " + file.string());
    if (fs::is_directory(file, ec))
        throw std::invalid_argument(option + ": " + file.string() + " is a folder");
    try {
        audio::AudioFile::openForReading(file);
    } catch (const foundation::DomainError& e) {
        if (e.userInfo().contains(std::string(foundation::DomainError::localizedDescriptionKey)))
            throw std::invalid_argument(option + ": " + file.string() + ": " + e.localizedDescription());
        throw std::invalid_argument(option + ": " + file.string() +
                                    (e.code() == audio::audioFilePermissionsError
                                         ? " cannot be read (no permission)"
                                         : " is not a sound file that can be played"));
    }
    return file;
}

std::optional<std::filesystem::path> terminalMicrophoneFile(const std::vector<std::string>& arguments) {
    return terminalSoundFile(arguments, TerminalDesktop::microphoneOption);
}

namespace {

// The file, or the default words, from the start each time a capture session starts the feed.
AudioFeed microphoneFeed(const std::optional<std::filesystem::path>& file) {
    AudioFeed feed;
    if (file) {
        feed.kind = AudioFeed::Kind::wav;
        feed.wav = *file;
        return feed;
    }
    auto spoken = std::make_shared<const std::vector<float>>(ToneSpeaker().speak(kSpokenByDefault).samples);
    feed.kind = AudioFeed::Kind::generator;
    feed.generatorRate = 16000;
    // Each session plays its own copy of the feed, so each copy keeps its own position.
    feed.generator = [spoken, position = std::size_t{0}](std::span<float> out) mutable {
        std::size_t n = std::min(out.size(), spoken->size() - position);
        std::copy_n(spoken->begin() + static_cast<std::ptrdiff_t>(position), n, out.begin());
        position += n;
        return n;
    };
    return feed;
}

// Seconds the microphone's sound lasts: the file's, or the default words'.
double microphoneSeconds(const std::optional<std::filesystem::path>& file) {
    if (!file) return static_cast<double>(ToneSpeaker().speak(kSpokenByDefault).samples.size()) / 16000;
    try {
        auto opened = audio::AudioFile::openForReading(*file);
        const double rate = opened->fileFormat().sampleRate();
        return rate > 0 ? static_cast<double>(opened->length()) / rate : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace

// --- attaching

void TerminalDesktop::refuseBadOptions(const std::vector<std::string>& arguments) {
    if (std::find(arguments.begin(), arguments.end(), argument) == arguments.end()) return;
    try {
        terminalSoundFile(arguments, microphoneOption);
        terminalSoundFile(arguments, systemAudioOption);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "%s: %s\n", argument, e.what());
        std::exit(2);
    }
}

bool TerminalDesktop::attachIfRequested(const std::vector<std::string>& arguments,
                                        const std::filesystem::path& logFile, TerminalDictation dictation) {
    if (std::find(arguments.begin(), arguments.end(), argument) == arguments.end()) return false;
    auto& t = terminal();
    refuseBadOptions(arguments);
    const auto microphoneFile = terminalMicrophoneFile(arguments);
    const auto systemAudioFile = terminalSoundFile(arguments, systemAudioOption);
    if (!::isatty(t.inFd) || !::isatty(t.outFd)) {
        std::fprintf(stderr, "%s needs a terminal on standard input and output\n", argument);
        std::exit(2);
    }

    auto& desktop = Desktop::current();
    desktop.setAccessibilityTrusted(true);
    desktop.setInputMonitoring(AccessState::granted);
    desktop.activate(desktop.launch("com.apple.TextEdit", "TextEdit"));
    if (auto input = desktop.audio().device(desktop.audio().defaultInput())) {
        t.microphoneUID = input->spec.uid;
        t.microphone = microphoneFeed(microphoneFile);
        desktop.audio().setFeed(t.microphoneUID, t.microphone);
    }
    t.systemAudioFile = systemAudioFile;
    t.farSideDelay = microphoneSeconds(microphoneFile) + kFarSidePause;
    t.dictation = std::move(dictation);

    // Only this run's lines.
    t.logFile = logFile;
    std::error_code ec;
    t.logOffset = std::filesystem::file_size(logFile, ec);
    if (ec) t.logOffset = 0;
    platform::system::setSystemLogSink([](const std::string& line) { keepLogLine("system: " + line); });

    // The main queue exists before the exit handler is registered, so it is still there when the
    // handler stops the reader.
    auto& main = platform::dispatch::Queue::main();
    if (!enterRawMode()) {
        std::fprintf(stderr, "%s: the terminal cannot be put in raw mode\n", argument);
        std::exit(2);
    }
    std::atexit(atExit);
    restoreOnSignals();
    t.reader = std::thread(readKeys);
    // A person answers the program's alerts and sheets here.
    ui::Alert::setAlertsWaitForUser(true);

    main.async(redraw);
    platform::dispatch::Timer::scheduled(
        0.2, true, [](platform::dispatch::Timer&) { redraw(); }, platform::dispatch::TimerModes::common);
    return true;
}

} // namespace platform::sim
