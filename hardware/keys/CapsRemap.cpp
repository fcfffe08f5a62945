#include "hardware/keys/CapsRemap.hpp"

#include <algorithm>
#include <charconv>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/events/KeyCodes.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/system/Process.hpp"
#include "platform/text/Text.hpp"
#include "settings/AppSettings.hpp"
#include "settings/Log.hpp"
#include "settings/NotificationNames.hpp"

#ifndef QUORVEL_HIDUTIL
#define QUORVEL_HIDUTIL "/usr/bin/hidutil"
#endif

namespace quorvel::CapsRemap {

namespace {

using platform::dispatch::QoS;
using platform::dispatch::Queue;

constexpr std::string_view capsRemapSrcKey = "HIDKeyboardModifierMappingSrc";
constexpr std::string_view capsRemapDstKey = "HIDKeyboardModifierMappingDst";

struct CapsRemapPair {
    std::uint64_t src = 0;
    std::uint64_t dst = 0;
    bool operator==(const CapsRemapPair&) const = default;
};
constexpr CapsRemapPair capsRemapOurPair{capsLockUsage, lang1Usage};

struct CapsRemapState {
    std::mutex failureLock;
    std::optional<Failure> failure;
    // One reconcile or removal at a time, so each sees what the one before left: every request takes
    // it once, for its whole run.
    std::mutex runLock;
    std::mutex pendingLock;
    std::deque<bool> pending; // the wanted value of each reconcile asked and not yet run
    bool draining = false;
    std::mutex pathLock;
    std::string toolPath;
};

CapsRemapState& capsRemapState() { return platform::ProcessContext::current().get<CapsRemapState>(); }

void capsRemapSetFailure(std::optional<Failure> value) {
    auto& state = capsRemapState();
    {
        std::lock_guard lock(state.failureLock);
        if (state.failure == value) return;
        state.failure = value;
    }
    Queue::main().async(
        [] { platform::foundation::NotificationCenter::defaultCenter().post(capsRemapStatusChanged); });
}

// The tool's standard output when it exited 0 with UTF-8 text; none otherwise.
std::optional<std::string> capsRemapRun(const std::vector<std::string>& arguments) {
    auto result = platform::system::runToolWithStatus(toolPath(), arguments);
    if (!result || result->exitStatus != 0 || !platform::text::isValidUtf8(result->output))
        return std::nullopt;
    return std::move(result->output);
}

const std::vector<std::string> capsRemapReadArguments{"property", "--get", "UserKeyMapping"};

std::vector<std::string> capsRemapSetArguments(std::string_view json) {
    return {"property", "--set", std::string(json)};
}

// A number after "key =" (or "key :"), decimal or 0x hexadecimal.
std::optional<std::uint64_t> capsRemapNumberAfter(std::string_view block, std::string_view key) {
    auto at = block.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    auto rest = block.substr(at + key.size());
    std::size_t i = 0;
    auto skip = [&] {
        while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t' || rest[i] == '"' || rest[i] == '\n'))
            ++i;
    };
    skip();
    if (i >= rest.size() || (rest[i] != '=' && rest[i] != ':')) return std::nullopt;
    ++i;
    skip();
    int base = 10;
    if (rest.substr(i, 2) == "0x" || rest.substr(i, 2) == "0X") {
        base = 16;
        i += 2;
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(rest.data() + i, rest.data() + rest.size(), value, base);
    if (error != std::errc() || end == rest.data() + i) return std::nullopt;
    return value;
}

// The mappings the read printed; none when the text can't be read as a list.
std::optional<std::vector<CapsRemapPair>> capsRemapParseList(std::string_view text) {
    std::vector<CapsRemapPair> pairs;
    if (text.find("(null)") != std::string_view::npos) return pairs;
    std::size_t outside = 0;
    for (std::size_t at = 0; at < text.size();) {
        auto open = text.find('{', at);
        for (auto c : text.substr(at, open == std::string_view::npos ? std::string_view::npos : open - at))
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '(' && c != ')' && c != ',')
                ++outside;
        if (open == std::string_view::npos) break;
        auto close = text.find('}', open);
        if (close == std::string_view::npos) return std::nullopt;
        auto block = text.substr(open + 1, close - open - 1);
        auto src = capsRemapNumberAfter(block, capsRemapSrcKey);
        auto dst = capsRemapNumberAfter(block, capsRemapDstKey);
        if (!src || !dst) return std::nullopt;
        pairs.push_back({*src, *dst});
        at = close + 1;
    }
    if (outside != 0) return std::nullopt;
    return pairs;
}

std::string capsRemapListArgument(const std::vector<CapsRemapPair>& pairs) {
    std::string list;
    for (const auto& p : pairs) {
        if (!list.empty()) list += ',';
        list += fmt::format(R"({{"{}":{:#x},"{}":{:#x}}})", capsRemapSrcKey, p.src, capsRemapDstKey, p.dst);
    }
    return R"({"UserKeyMapping":[)" + list + "]}";
}

// What the tool lists now; none when it can't be read or understood.
std::optional<std::vector<CapsRemapPair>> capsRemapReadList() {
    auto current = capsRemapRun(capsRemapReadArguments);
    return current ? capsRemapParseList(*current) : std::nullopt;
}

// The list without our pair, however often it is there: a pair of exactly our keys is ours, also one
// a crash left behind.
std::vector<CapsRemapPair> capsRemapOthers(const std::vector<CapsRemapPair>& pairs) {
    std::vector<CapsRemapPair> rest;
    for (const auto& p : pairs)
        if (p != capsRemapOurPair) rest.push_back(p);
    return rest;
}

// Someone else maps Caps Lock itself: ours would override theirs.
bool capsRemapCapsLockTaken(const std::vector<CapsRemapPair>& others) {
    return std::any_of(others.begin(), others.end(), [](const auto& p) { return p.src == capsLockUsage; });
}

// removeIfOurs() with the run lock held.
void capsRemapRemoveIfOursLocked() {
    capsRemapSetFailure(std::nullopt);
    auto& settings = AppSettings::shared();
    if (!settings.capsRemapApplied()) return;
    // Only our pair goes: the rest of the list is set back as it was.
    auto pairs = capsRemapReadList();
    bool gone = false;
    if (pairs) {
        auto rest = capsRemapOthers(*pairs);
        gone = rest.size() == pairs->size();
        if (!gone && capsRemapRun(capsRemapSetArguments(rest.empty() ? std::string(removalArgument)
                                                                     : capsRemapListArgument(rest)))) {
            auto after = capsRemapRun(capsRemapReadArguments);
            auto left = after ? capsRemapParseList(*after) : std::nullopt;
            gone = left && std::find(left->begin(), left->end(), capsRemapOurPair) == left->end();
        }
    }
    if (!gone) {
        qvLog("caps: ремап Caps→LANG1 снять не удалось (hidutil) — попробуем снова при следующем запуске");
        return;
    }
    settings.setCapsRemapApplied(false);
    qvLog("caps: ремап Caps→LANG1 снят, капс снова обычный");
}

void capsRemapReconcileNow(bool want) {
    auto& state = capsRemapState();
    std::lock_guard run(state.runLock);
    if (!want) {
        capsRemapRemoveIfOursLocked();
        return;
    }
    auto& settings = AppSettings::shared();
    const bool applied = settings.capsRemapApplied();
    auto current = capsRemapReadList();
    if (!current) {
        // Unknown is not none: a set would replace whatever mappings the user has.
        if (applied) {
            qvLog(
                "caps: hidutil не прочитал текущие ремапы — ремап Caps→LANG1 не обновлён, ремапы не тронуты");
            return;
        }
        qvLog("caps: hidutil не прочитал текущие ремапы — Caps-режим не активирован, ремапы не тронуты");
        capsRemapSetFailure(Failure::hidutilFailed);
        return;
    }
    // The user's own mappings stay, in their order; ours goes last, once.
    auto merged = capsRemapOthers(*current);
    if (capsRemapCapsLockTaken(merged)) {
        qvLog("caps: у системы уже есть свои ремапы клавиш — Caps-режим их не трогает и НЕ активирован; "
              "сообщите нам через «Сообщить о проблеме…»");
        capsRemapSetFailure(Failure::foreignMapping);
        return;
    }
    merged.push_back(capsRemapOurPair);
    const bool set = capsRemapRun(capsRemapSetArguments(capsRemapListArgument(merged))).has_value();
    // Already ours: the system forgets the mapping on restart, so it is set again and nothing else
    // changes.
    if (applied) return;
    if (set) {
        settings.setCapsRemapApplied(true);
        capsRemapSetFailure(std::nullopt);
        qvLog("caps: ремап Caps→LANG1 применён (hidutil), капс-замок отключён на время режима");
    } else {
        capsRemapSetFailure(Failure::hidutilFailed);
        qvLog("caps: hidutil не отработал — Caps-режим не активирован");
    }
}

} // namespace

std::string_view rawValue(Failure failure) {
    switch (failure) {
    case Failure::foreignMapping: return "foreignMapping";
    case Failure::hidutilFailed: return "hidutilFailed";
    }
    return "";
}

std::optional<Failure> failure() {
    auto& state = capsRemapState();
    std::lock_guard lock(state.failureLock);
    return state.failure;
}

bool wanted() {
    using platform::events::Keys::capsLock;
    auto& s = AppSettings::shared();
    if (s.instantSwitchEnabled() && s.parsedInstantSwitchMode() == InstantSwitchMode::modkey &&
        s.instantSwitchKeyCode() == capsLock)
        return true;
    return s.parsedHotkeyMode() == HotkeyMode::modkey && s.hotkeyKeyCode() == capsLock;
}

void reconcile() {
    const bool want = wanted();
    auto& state = capsRemapState();
    {
        std::lock_guard lock(state.pendingLock);
        state.pending.push_back(want);
        if (state.draining) return;
        state.draining = true;
    }
    // One job takes the requests in order, so two reconciles never run side by side on the
    // concurrent queue.
    Queue::global(QoS::userInitiated).async([&state] {
        for (;;) {
            bool next = false;
            {
                std::lock_guard lock(state.pendingLock);
                if (state.pending.empty()) {
                    state.draining = false;
                    return;
                }
                next = state.pending.front();
                state.pending.pop_front();
            }
            capsRemapReconcileNow(next);
        }
    });
}

void removeIfOurs() {
    std::lock_guard run(capsRemapState().runLock);
    capsRemapRemoveIfOursLocked();
}

void setToolPath(std::string path) {
    auto& state = capsRemapState();
    std::lock_guard lock(state.pathLock);
    state.toolPath = std::move(path);
}

std::string toolPath() {
    auto& state = capsRemapState();
    std::lock_guard lock(state.pathLock);
    return state.toolPath.empty() ? std::string(QUORVEL_HIDUTIL) : state.toolPath;
}

} // namespace quorvel::CapsRemap
