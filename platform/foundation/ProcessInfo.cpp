/*
 * Answers questions about the process and its machine, letting a value set by the program win over
 * the real one. Languages, processor count and environment variables keep their overrides in the
 * current ProcessContext, each behind its own mutex, and fall back to the environment or the host
 * when none is set. The system version has no real source: it lives in process-wide atomics that
 * start at 15.0.0 and return there on a machine reset.
 */
#include "platform/foundation/ProcessInfo.hpp"

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>

#include <unistd.h>

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/system/HostFacts.hpp"

namespace platform::foundation::ProcessInfo {

namespace {

// The languages a test or the simulated desktop set, held by the process context.
struct Languages {
    std::mutex m;
    std::optional<std::vector<std::string>> override;
};
Languages& languageState() { return platform::ProcessContext::current().get<Languages>(); }

// "ru_RU.UTF-8@euro" -> "ru-RU"; "C" and "POSIX" are not languages.
std::optional<std::string> languageCode(std::string locale) {
    // Cut first, compare after: "C.UTF-8" must become "C" before the test below can reject it.
    if (auto at = locale.find_first_of(".@"); at != std::string::npos) locale.resize(at);
    if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
    for (auto& c : locale)
        if (c == '_') c = '-';
    return locale;
}

} // namespace

std::vector<std::string> preferredLanguages() {
    {
        std::lock_guard lock(languageState().m);
        // An override holding an empty list still counts and is returned as it is; only nullopt
        // leads on to the environment. The list is copied while the lock is held.
        if (languageState().override) return *languageState().override;
    }
    std::vector<std::string> out;
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        std::string s = list;
        std::size_t start = 0;
        // LANGUAGE is a colon-separated list. "ru_RU:en" gives "ru-RU" from 0 to 5, then "en" from
        // 6 to 8, and start = 9 ends the loop. With "en:" the last round starts at s.size(), where
        // substr gives an empty string that languageCode drops.
        while (start <= s.size()) {
            auto end = s.find(':', start);
            if (end == std::string::npos) end = s.size();
            if (auto code = languageCode(s.substr(start, end - start))) out.push_back(*code);
            start = end + 1;
        }
        // A list with no usable entry, such as "C", falls through to the locale variables.
        if (!out.empty()) return out;
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* v = std::getenv(name); v && *v) {
            if (auto code = languageCode(v)) out.push_back(*code);
            // The first variable that is set and not empty decides, even when it names no
            // language: LC_ALL=C yields an empty list although LANG may say "ru_RU.UTF-8".
            break;
        }
    }
    return out;
}

void setPreferredLanguages(std::optional<std::vector<std::string>> languages) {
    std::lock_guard lock(languageState().m);
    languageState().override = std::move(languages);
}

namespace {
std::atomic<int> gMajor{15}, gMinor{0}, gPatch{0};
}

OperatingSystemVersion operatingSystemVersion() { return {gMajor.load(), gMinor.load(), gPatch.load()}; }

void setOperatingSystemVersion(OperatingSystemVersion version) {
    gMajor = version.major;
    gMinor = version.minor;
    gPatch = version.patch;
}

namespace {
// The simulated machine's processor count, held by the process context.
struct ProcessorCountOverride {
    std::mutex m;
    std::optional<int> active;
};
} // namespace

int activeProcessorCount() {
    auto& s = platform::ProcessContext::current().get<ProcessorCountOverride>();
    {
        std::lock_guard lock(s.m);
        // The inner block lets the lock go before the host is asked.
        if (s.active) return *s.active;
    }
    return system::HostFacts::activeProcessorCount();
}

void setActiveProcessorCount(std::optional<int> count) {
    auto& s = platform::ProcessContext::current().get<ProcessorCountOverride>();
    std::lock_guard lock(s.m);
    s.active = count;
}

namespace {
struct EnvironmentOverride {
    std::mutex m;
    std::map<std::string, std::string, std::less<>> variables;
};
EnvironmentOverride& environmentOverride() {
    return platform::ProcessContext::current().get<EnvironmentOverride>();
}
} // namespace

std::optional<std::string> environment(const std::string& name) {
    {
        auto& s = environmentOverride();
        std::lock_guard lock(s.m);
        // A variable set to an empty string is still found here, so it hides the real one instead
        // of falling back to it.
        if (auto it = s.variables.find(name); it != s.variables.end()) return it->second;
    }
    if (const char* v = std::getenv(name.c_str())) return std::string(v);
    return std::nullopt;
}

void setEnvironment(const std::string& name, std::string value) {
    auto& s = environmentOverride();
    std::lock_guard lock(s.m);
    s.variables.insert_or_assign(name, std::move(value));
}

int processIdentifier() { return static_cast<int>(::getpid()); }

double systemUptime() { return dispatch::Clock::uptime(); }

namespace {
// The machine's version is the machine's: a reset gives the fresh machine's, a process end keeps it.
[[maybe_unused]] const bool versionResetRegistered =
    ProcessContext::onReset(ProcessContext::ResetStage::machine, [] {
        setOperatingSystemVersion({15, 0, 0});
    });
} // namespace

} // namespace platform::foundation::ProcessInfo
