#pragma once
// What tests set on the engine that the key path cannot give them exactly: a word already in the
// buffer (no live check scheduled), the time of the last real key, the live fix's last result, the
// flags of the frontmost application, the key swallowed inline, the anti-resonance history.

#include <cstdint>
#include <string>
#include <utility>

#include "layout/Engine.hpp"

namespace quorvel {

struct EngineTestAccess {
    static KeystrokeBuffer& buffer(Engine& e) { return e.buffer_; }
    static AntiResonanceGuard& antiResonance(Engine& e) { return e.antiResonance_; }
    static void setLiveFixLast(Engine& e, std::string word) { e.liveFixLast_ = std::move(word); }
    static void setLastRealKeyAt(Engine& e, double at) { e.lastRealKeyAt_ = at; }
    static void setSwallowedKey(Engine& e, std::int64_t keyCode, double at) {
        e.inlineSwallowedKeyCode_ = keyCode;
        e.inlineSwallowedAt_ = at;
    }
    // The frontmost application's cache as refreshFrontmostAppCache() would leave it.
    static void setFrontApp(Engine& e, const std::string& mode, bool developerTool, bool chromium) {
        e.frontAppMode_ = mode;
        e.frontAppIsDev_ = developerTool;
        e.frontAppIsChromium_ = chromium;
    }
    static void setWordEdited(Engine& e, bool edited) { e.wordEdited_ = edited; }
};

} // namespace quorvel
