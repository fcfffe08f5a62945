#include "tools/sim/Runner.hpp"

#include <algorithm>

#include "keyboard/AppHealth.hpp"
#include "keyboard/EventTap.hpp"
#include "keyboard/HotkeyGuard.hpp"
#include "keyboard/KeyboardLayoutCache.hpp"
#include "keyboard/LayoutManager.hpp"
#include "keyboard/PasteboardOwnership.hpp"
#include "keyboard/RivalTapWatch.hpp"
#include "keyboard/SecureInputPolicy.hpp"
#include "keyboard/SelectionText.hpp"
#include "keyboard/SpotlightWatch.hpp"
#include "keyboard/TapServices.hpp"
#include "keyboard/VoiceGate.hpp"
#include "layout/DynamicKeymap.hpp"
#include "layout/EngineServices.hpp"
#include "layout/Warm.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/inputsources/Layouts.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/EventPipeline.hpp"
#include "platform/sim/InputSourceSystem.hpp"
#include "platform/sim/TextElement.hpp"
#include "platform/system/Files.hpp"
#include "platform/system/SystemLog.hpp"
#include "settings/AppSettings.hpp"
#include "settings/CueSynth.hpp"
#include "settings/Log.hpp"
#include "settings/Sounds.hpp"
#include "tools/sim/Program.hpp"

namespace quorvel::scenario {

namespace {

namespace fs = std::filesystem;
namespace dispatch = platform::dispatch;
namespace foundation = platform::foundation;
using platform::sim::Desktop;
using Kind = Command::Kind;

bool inside(const fs::path& folder, const fs::path& root) {
    auto rel = folder.lexically_normal().lexically_relative(root.lexically_normal());
    return !rel.empty() && *rel.begin() != "..";
}

// Empties a folder of the sandbox; anything outside it is left alone.
void empty(const fs::path& folder, const fs::path& sandbox) {
    if (sandbox.empty() || !inside(folder, sandbox)) return;
    std::error_code ec;
    for (auto& entry : fs::directory_iterator(folder, ec))
        fs::remove_all(entry.path(), ec);
}

// What a new process on a new machine would find: every piece of process-wide state the program
// and the stand-ins keep is put back, the profile emptied, Accessibility and Input Monitoring granted.
void freshMachine(const fs::path& sandbox, std::shared_ptr<std::vector<std::string>> systemLog) {
    dispatch::Scheduler::reset();
    // Preferences first: a fresh desktop writes the system's own preference arrays.
    foundation::UserDefaults::resetAllForTests();
    for (const auto& folder : {foundation::FileLocations::applicationSupport(),
                               foundation::FileLocations::logs(), foundation::FileLocations::caches()})
        empty(folder, sandbox);
    Desktop::reset();
    foundation::NotificationCenter::defaultCenter().removeAllObserversForTests();
    foundation::NotificationCenter::workspaceCenter().removeAllObserversForTests();
    foundation::DistributedNotificationCenter::shared().removeAllObserversForTests();
    foundation::Bundle::main().resetForTests();
    foundation::ProcessInfo::setPreferredLanguages(std::vector<std::string>{"en-US"});
    platform::system::setSystemLogSink([systemLog](const std::string& line) { systemLog->push_back(line); });

    AppSettings::shared().registerDefaults();
    Sounds::releaseAllForTests();
    CueSynth::resetForTests();
    detail::qvLogResetForTests();
    std::error_code ec;
    fs::remove(qvLogPath(), ec);

    AppHealth::resetForTests();
    TapServices::resetForTests();
    EngineServices::resetForTests();
    VoiceGate::set(false);
    HotkeyRecording::active = false;
    EventTap::resetTypeStateForTests();
    KeyboardLayoutCache::resetForTests();
    LayoutManager::resetCachesForTests();
    SecureInputPolicy::resetForTests();
    SpotlightWatch::resetForTests();
    PasteboardOwnership::resetForTests();
    SelectionText::resetForTests();
    RivalTapWatch::resetForTests();
    DynamicKeymap::resetForTests();
    Warm::resetForTests();

    auto& desktop = Desktop::current();
    desktop.setAccessibilityTrusted(true);
    desktop.setInputMonitoring(platform::sim::AccessState::granted);
    dispatch::Scheduler::advance(0);
}

std::string soundLabel(const platform::sim::PlayedSound& s) {
    if (!s.channel.empty() && !s.name.empty() && s.channel != s.name) return s.channel + " (" + s.name + ")";
    if (!s.channel.empty()) return s.channel;
    return s.name.empty() ? "(data)" : s.name;
}

std::string describe(const nlohmann::json& value) {
    if (value.is_boolean()) return value.get<bool>() ? "true (Bool)" : "false (Bool)";
    if (value.is_number_integer()) return value.dump() + " (Int)";
    if (value.is_number_float()) return value.dump() + " (Double)";
    return quoteText(value.get<std::string>()) + " (String)";
}

} // namespace

Runner::Runner(std::ostream& out, std::filesystem::path sandbox, bool quiet)
    : out_(out), sandbox_(std::move(sandbox)), quiet_(quiet) {}

int Runner::play(const std::string& name, std::string_view text) {
    name_ = name;
    headerShown_ = false;
    failures_ = 0;
    speed_ = 0.12;
    shownText_.reset();
    printedLog_ = printedSounds_ = printedSystemLog_ = 0;
    systemLog_ = std::make_shared<std::vector<std::string>>();

    if (!quiet_) header();
    auto script = parseScript(text);
    if (!script.errors.empty()) {
        header();
        for (auto& e : script.errors)
            out_ << "FAIL line " << e.line << ": " << e.message << "\n";
        out_ << "== " << name_ << ": not run, " << script.errors.size() << " bad line(s)\n";
        return static_cast<int>(script.errors.size());
    }

    freshMachine(sandbox_, systemLog_);
    auto program = startProgram();
    if (!program.failure.empty()) {
        header();
        out_ << "FAIL: the program did not start: " << program.failure << "\n";
        ++failures_;
    }
    for (auto& c : script.commands)
        execute(c);

    // Pending jobs hold the program's objects; drop them before the program goes.
    dispatch::Scheduler::reset();
    program = {};
    platform::system::setSystemLogSink({});
    if (!quiet_ || failures_) {
        header();
        if (failures_)
            out_ << "== " << name_ << ": " << failures_ << " failure(s)\n";
        else
            out_ << "== " << name_ << ": passed\n";
    }
    return failures_;
}

void Runner::header() {
    if (headerShown_) return;
    headerShown_ = true;
    out_ << "== " << name_ << "\n";
}

void Runner::note(const std::string& line) {
    if (!quiet_) out_ << "  " << line << "\n";
}

void Runner::fail(const Command& c, const std::string& what) {
    header();
    ++failures_;
    out_ << "FAIL line " << c.line << ": " << c.source << ": " << what << "\n";
}

std::optional<std::string> Runner::fieldText() const {
    auto element = Desktop::current().focusedElement();
    if (!element) return std::nullopt;
    return element->text();
}

void Runner::showFieldIfChanged() {
    auto text = fieldText();
    if (!text || text == shownText_) return;
    shownText_ = text;
    note("field: " + quoteText(*text));
}

void Runner::updateSecureInput() {
    auto element = Desktop::current().focusedElement();
    bool secure = element && element->subrole() == platform::sim::TextElement::kSecureSubrole;
    Desktop::current().events().setSecureInput(secure);
}

std::vector<std::string> Runner::logMessages() const {
    dispatch::Scheduler::advance(0);
    auto text = platform::system::readFile(qvLogPath()).value_or("");
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto lf = text.find('\n', start);
        if (lf == std::string::npos) lf = text.size();
        std::string line = text.substr(start, lf - start);
        start = lf + 1;
        // "[date] message": the date of virtual time tells a reader nothing.
        if (line.starts_with('[')) {
            if (auto close = line.find("] "); close != std::string::npos) line.erase(0, close + 2);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

void Runner::press(const std::vector<std::int64_t>& modifiers, std::int64_t keyCode) {
    // The keyboard is driven from the main queue, as the system's event source is.
    dispatch::Queue::main().async(
        [modifiers, keyCode] { Desktop::current().keyboard().chord(modifiers, keyCode); });
    dispatch::Scheduler::advance(speed_);
}

void Runner::printState() {
    auto& desktop = Desktop::current();
    auto text = fieldText();
    out_ << "  text:   " << (text ? quoteText(*text) : "(no focused field)") << "\n";
    out_ << "  source: " << desktop.inputSources().selectedID() << "\n";
    auto sounds = desktop.playedSounds();
    std::string played;
    for (std::size_t i = printedSounds_; i < sounds.size(); ++i)
        played += (played.empty() ? "" : ", ") + soundLabel(sounds[i]);
    printedSounds_ = sounds.size();
    out_ << "  sounds: " << (played.empty() ? "none" : played) << "\n";
    auto log = logMessages();
    if (printedLog_ >= log.size()) out_ << "  log:    none new\n";
    for (std::size_t i = printedLog_; i < log.size(); ++i)
        out_ << (i == printedLog_ ? "  log:    " : "          ") << log[i] << "\n";
    printedLog_ = log.size();
    for (std::size_t i = printedSystemLog_; i < systemLog_->size(); ++i)
        out_ << "  system: " << (*systemLog_)[i] << "\n";
    printedSystemLog_ = systemLog_->size();
}

void Runner::execute(const Command& c) {
    auto& desktop = Desktop::current();
    if (!quiet_ || c.kind == Kind::print) {
        header();
        out_ << "> " << c.source << "\n";
    }
    switch (c.kind) {
    case Kind::app: {
        auto running = desktop.runningApplications();
        auto it = std::find_if(running.begin(), running.end(), [&](const platform::sim::Application& a) {
            return a.bundleIdentifier == c.text;
        });
        int pid = 0;
        if (it == running.end()) {
            pid = desktop.launch(c.text, c.name);
            note("launched " + c.name + " (pid " + std::to_string(pid) + "), an empty text field focused");
        } else {
            pid = it->pid;
            note(it->localizedName + " comes to the front");
        }
        desktop.activate(pid);
        updateSecureInput();
        dispatch::Scheduler::advance(0);
        shownText_ = fieldText();
        break;
    }
    case Kind::field: {
        auto element = desktop.focusedElement();
        if (!element) {
            fail(c, "no application in front (use app first)");
            break;
        }
        element->setSubrole(c.secure ? std::optional<std::string>(platform::sim::TextElement::kSecureSubrole)
                                     : std::nullopt);
        updateSecureInput();
        dispatch::Scheduler::advance(0);
        note(std::string("secure input ") + (desktop.events().secureInput() ? "on" : "off"));
        break;
    }
    case Kind::source: {
        auto& sources = desktop.inputSources();
        if (!sources.userSelect(c.text)) {
            if (!platform::inputsources::Layouts::find(c.text)) {
                fail(c, "no such input source is installed");
                break;
            }
            // The user adds it in System Settings first.
            sources.enable(c.text);
            note("enabled " + c.text);
            if (!sources.userSelect(c.text)) {
                fail(c, "the input source cannot be selected");
                break;
            }
        }
        dispatch::Scheduler::advance(0);
        break;
    }
    case Kind::speed:
        speed_ = c.seconds;
        break;
    case Kind::type:
        for (auto& stroke : c.strokes) {
            std::vector<std::int64_t> modifiers;
            if (stroke.shift) modifiers.push_back(KeyTable::shiftKey);
            press(modifiers, stroke.keyCode);
        }
        showFieldIfChanged();
        break;
    case Kind::key: {
        std::vector<std::int64_t> modifiers;
        if (c.modifiers.shift) modifiers.push_back(KeyTable::shiftKey);
        if (c.modifiers.control) modifiers.push_back(KeyTable::controlKey);
        if (c.modifiers.option) modifiers.push_back(KeyTable::optionKey);
        if (c.modifiers.command) modifiers.push_back(KeyTable::commandKey);
        if (c.modifiers.fn) modifiers.push_back(KeyTable::fnKey);
        press(modifiers, c.keyCode);
        showFieldIfChanged();
        break;
    }
    case Kind::click:
        dispatch::Queue::main().async([] { Desktop::current().events().mouseDown(); });
        dispatch::Scheduler::advance(speed_);
        showFieldIfChanged();
        break;
    case Kind::wait:
        dispatch::Scheduler::advance(c.seconds);
        showFieldIfChanged();
        break;
    case Kind::set:
        foundation::UserDefaults::standard().set(c.text, c.value);
        dispatch::Scheduler::advance(0);
        note(c.text + " = " + describe(c.value));
        break;
    case Kind::expectText: {
        dispatch::Scheduler::advance(0);
        auto text = fieldText();
        if (!text)
            fail(c, "found no focused field");
        else if (*text != c.text)
            fail(c, "found " + quoteText(*text));
        break;
    }
    case Kind::expectSource: {
        dispatch::Scheduler::advance(0);
        auto id = desktop.inputSources().selectedID();
        if (id != c.text) fail(c, "found " + id);
        break;
    }
    case Kind::expectLog:
    case Kind::expectNoLog: {
        auto log = logMessages();
        auto hit = std::find_if(log.begin(), log.end(), [&](const std::string& line) {
            return line.find(c.text) != std::string::npos;
        });
        if (c.kind == Kind::expectLog && hit == log.end())
            fail(c, "no log line contains it (" + std::to_string(log.size()) + " line(s) so far)");
        if (c.kind == Kind::expectNoLog && hit != log.end()) fail(c, "found the log line " + quoteText(*hit));
        break;
    }
    case Kind::expectSound: {
        dispatch::Scheduler::advance(0);
        auto sounds = desktop.playedSounds();
        std::string played;
        bool found = false;
        for (std::size_t i = printedSounds_; i < sounds.size(); ++i) {
            found = found || sounds[i].channel == c.text || sounds[i].name == c.text;
            played += (played.empty() ? "" : ", ") + soundLabel(sounds[i]);
        }
        if (!found) fail(c, "sounds played: " + (played.empty() ? std::string("none") : played));
        break;
    }
    case Kind::print:
        dispatch::Scheduler::advance(0);
        printState();
        shownText_ = fieldText();
        break;
    }
}

} // namespace quorvel::scenario
