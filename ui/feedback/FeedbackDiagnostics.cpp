#include "ui/feedback/FeedbackDiagnostics.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "dictation/ParakeetEngine.hpp"
#include "hardware/guard/records/GuardCrashNote.hpp"
#include "keyboard/AppHealth.hpp"
#include "keyboard/LayoutManager.hpp"
#include "platform/audio/Capture.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/system/Files.hpp"
#include "platform/system/HostFacts.hpp"
#include "platform/text/Text.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "settings/Log.hpp"
#include "settings/Permissions.hpp"
#include "ui/HotkeyGuard.hpp"
#include "ui/UiServices.hpp"

namespace quorvel::FeedbackDiagnostics {

namespace {

// The log keeps itself near 1 MiB; a file far beyond that is not the log as it writes it, and is not
// taken into memory.
constexpr std::size_t maxLogBytes = 64u << 20;

const char* boolText(bool value) { return value ? "true" : "false"; }

// Only a missing key becomes "?"; a key that is present with an empty value is returned empty.
std::string infoOrUnknown(const char* key) {
    auto value = platform::foundation::Bundle::main().infoString(key);
    return value ? *value : "?";
}

std::string osVersionString() {
    const auto v = platform::foundation::ProcessInfo::operatingSystemVersion();
    std::string text = "Version " + std::to_string(v.major) + "." + std::to_string(v.minor);
    // A zero patch number is left out: 14.5.0 reads "Version 14.5", while 14.5.1 is written in
    // full.
    if (v.patch != 0) text += "." + std::to_string(v.patch);
    return text;
}

// The model as the system control value gives it: its size first, then the text in a zeroed buffer.
std::string hardwareModel() {
    std::size_t size = 0;
    if (!platform::system::HostFacts::systemValue("hw.model", nullptr, &size) || size < 1) return "?";
    // The extra byte keeps a zero after the value even if the second call fills all of size, so
    // building the string below cannot run past the buffer.
    std::vector<char> buffer(size + 1, '\0');
    if (!platform::system::HostFacts::systemValue("hw.model", buffer.data(), &size)) return "?";
    std::string model(buffer.data());
    return model.empty() ? "?" : model;
}

// Chosen when compiling, so it names the architecture this binary was built for: an x86_64 build
// running translated on an arm64 machine still says "x86_64".
constexpr const char* architecture() {
#if defined(__aarch64__) || defined(__arm64__)
    return "arm64";
#elif defined(__x86_64__)
    return "x86_64";
#else
    return "?";
#endif
}

// An empty identifier means no microphone is pinned and the system default applies. A pinned one
// that cannot be found gets its own text, so the report tells the two cases apart.
std::string microphone() {
    const std::string uid = AppSettings::shared().voiceMicUID();
    if (uid.empty()) return "системный по умолчанию";
    if (auto device = platform::audio::capture::Device::withUniqueID(uid)) return device->localizedName();
    return "(закреплён, но недоступен)";
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

// One shortcut slot's settings in a common form, so that hotkeysLine() can print every slot the
// same way.
struct SlotState {
    bool on;
    std::string mode;
    std::int64_t keyCode;
    std::uint64_t mods;
};

// The convert slot has no switch and always counts as on. Slots without a mode setting report the
// fixed mode "key".
SlotState slotState(HotkeyGuard::Slot slot) {
    const AppSettings& s = AppSettings::shared();
    using HotkeyGuard::Slot;
    switch (slot) {
    case Slot::convert: return {true, s.hotkeyMode(), s.hotkeyKeyCode(), s.hotkeyModifiers()};
    case Slot::voice:
        return {s.voiceEnabled(), s.voiceHotkeyMode(), s.voiceHotkeyKeyCode(), s.voiceHotkeyModifiers()};
    case Slot::translate:
        return {s.translateEnabled(), "key", s.translateHotkeyKeyCode(), s.translateHotkeyModifiers()};
    case Slot::instant:
        return {s.instantSwitchEnabled(), s.instantSwitchMode(), s.instantSwitchKeyCode(),
                s.instantSwitchMods()};
    case Slot::snippet:
        return {s.snippetPickEnabled(), "key", s.snippetPickKeyCode(), s.snippetPickModifiers()};
    case Slot::plainPaste: return {s.plainPaste(), "key", s.plainPasteKeyCode(), s.plainPasteModifiers()};
    case Slot::caseChange:
        return {s.caseChangeEnabled(), "key", s.caseChangeKeyCode(), s.caseChangeModifiers()};
    case Slot::pasteDictation:
        return {s.pasteDictationEnabled(), "key", s.pasteDictationKeyCode(), s.pasteDictationModifiers()};
    }
    // Reached only by a value outside the cases above. The switch has no default, so a compiler
    // can warn when a new slot is not handled here.
    return {false, "key", -1, 0};
}

} // namespace

std::string shortVersion() { return infoOrUnknown("CFBundleShortVersionString"); }

std::string hotkeysLine() {
    std::vector<std::string> entries;
    for (HotkeyGuard::Slot slot : HotkeyGuard::Slots::allCases) {
        const SlotState st = slotState(slot);
        const std::string core = st.mode + "/" + std::to_string(st.keyCode) + "/" + std::to_string(st.mods);
        std::string entry = std::string(HotkeyGuard::rawValue(slot)) + "=";
        // A switched-off slot still shows its stored combination, inside the brackets.
        entry += st.on ? core : "выкл(" + core + ")";
        // The hold mode is added after the brackets, so a switched-off voice slot reads like
        // "voice=выкл(modkey/61/524288) (hold=hold)".
        if (slot == HotkeyGuard::Slot::voice)
            entry += " (hold=" + AppSettings::shared().voiceHoldMode() + ")";
        entries.push_back(std::move(entry));
    }
    return "хоткеи: " + joined(entries, " · ");
}

std::string logExcerpt(std::string_view text) {
    // The whole text is checked, not just its tail: one invalid byte anywhere replaces the entire
    // excerpt.
    if (!platform::text::isValidUtf8(text)) return logUnavailable;
    // From the end backwards: only the lines kept are looked at, however long the log.
    std::vector<std::string_view> kept;
    kept.reserve(logLineCount);
    std::size_t end = text.size();
    // Each pass takes the line that ends at end, then moves end onto the line feed before it. For
    // "a\n\nb\n" end goes 5, 4, 2, 1: the passes at 5 and 2 find empty lines and keep nothing,
    // those at 4 and 1 keep "b" and "a". The test end > 0 also keeps end - 1 from wrapping around
    // on empty text or a leading line feed.
    while (end > 0 && kept.size() < logLineCount) {
        const std::size_t feed = text.rfind('\n', end - 1);
        const std::size_t start = feed == std::string_view::npos ? 0 : feed + 1;
        if (end > start) kept.push_back(text.substr(start, end - start));
        if (feed == std::string_view::npos) break;
        end = feed;
    }
    // The lines were collected newest first; the excerpt shows them in the log's own order.
    std::reverse(kept.begin(), kept.end());
    std::string out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) out += '\n';
        // Log lines can name files under the home folder.
        out += CrashNote::scrub(kept[i]);
    }
    return out;
}

// The order of the push_back calls is the order of the lines in the report.
std::string build() {
    const AppSettings& s = AppSettings::shared();
    const auto& health = AppHealth::flags();
    const auto& ui = UiServices::shared();

    std::vector<std::string> lines;
    lines.reserve(14);
    const std::string uptime = ui.uptimeDescription ? ui.uptimeDescription() : "?";
    lines.push_back("Quorvel " + shortVersion() + " [" + infoOrUnknown("QuorvelBuildStamp") +
                    "] · интерфейс " + (L10n::current() == Lang::ru ? "ru" : "en") + " · работает " + uptime);
    lines.push_back("macOS " + osVersionString() + " · " + hardwareModel() + " · " + architecture());
    // An unset hook and a hook that finds no problem give the same line.
    std::optional<std::string> problem = ui.blockingProblem ? ui.blockingProblem() : std::nullopt;
    lines.push_back("состояние: " + (problem ? *problem : std::string("Работает")));
    // The explicit std::string is needed because boolText() returns a plain pointer, and two
    // pointers cannot be joined with +.
    lines.push_back(std::string("доступы: Accessibility=") + boolText(Permissions::isTrusted()) +
                    " · InputMonitoring=" + boolText(Permissions::inputMonitoringGranted()) +
                    " · движок запущен=" + boolText(AppHealth::engineRunning()) +
                    " · secure input сейчас=" + boolText(health.secureInputOn));
    // An unset holder and an empty one are both shown as a dash.
    const auto& holder = health.secureInputHolder;
    lines.push_back("secure input держатель (ИМЯ НЕНАДЁЖНО, поле застревает на первом за сессию): " +
                    (holder && !holder->empty() ? *holder : std::string("—")));
    lines.push_back("запущено из: " + Permissions::launchLocationForDiagnostics());
    const auto layouts = LayoutManager::enabledLayoutNamesForDiagnostics();
    lines.push_back("раскладки: " + (layouts.empty() ? std::string("—") : joined(layouts, ", ")));
    lines.push_back("движок: " + s.voiceEngine() + " · parakeet установлен=" +
                    boolText(ParakeetEngine::modelInstalled()) + " · whisper-модель=" + s.voiceModel() +
                    " · выгрузка после диктовки=" + boolText(s.voiceUnloadAfterDictation()));
    lines.push_back("микрофон: " + microphone());
    lines.push_back(std::string("авто-переключение=") + boolText(s.autoEnabled()) + " · live-fix=" +
                    boolText(s.liveFixEnabled()) + " · триггеры: space=" + boolText(s.triggerSpace()) +
                    " enter=" + boolText(s.triggerEnter()) + " tab=" + boolText(s.triggerTab()));
    lines.push_back(hotkeysLine());
    lines.emplace_back();
    lines.emplace_back(logHeader);

    auto log = platform::system::readOutsideFile(qvLogPath(), maxLogBytes, platform::system::Links::refuse);
    std::string out = joined(lines, "\n");
    // joined() puts nothing after the last line, so this feed separates the log header from the
    // excerpt.
    out += '\n';
    // The fallback here covers a file that gave no data; logExcerpt() returns the same text itself
    // for data that is not UTF-8.
    out += log.data ? logExcerpt(*log.data) : std::string(logUnavailable);
    return out;
}

} // namespace quorvel::FeedbackDiagnostics
