#include "history/HistoryWiring.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dictation/DictationServices.hpp"
#include "history/HistoryServices.hpp"
#include "history/VoiceClips.hpp"
#include "history/VoiceHistory.hpp"
#include "layout/EngineServices.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"

namespace quorvel {

namespace {

struct HistoryWiringLaunch final : HistoryLaunch {
    void migrateKeyIfNeeded() override {
        VoiceHistory::migrateKeyIfNeeded();
        // The store's start drops every clip no entry refers to. Delivery saves a clip before it
        // adds the entry, so a store first made by a delivery would take that clip for an orphan.
        VoiceHistory::shared();
    }
    // Clipboard capture is not part of the program yet.
    void applyClipboardWatcher() override {}
};

struct HistoryWiringReader final : DictationHistory {
    std::optional<std::string> lastVisibleText() override {
        auto entry = VoiceHistory::shared().lastVisible();
        if (!entry) return std::nullopt;
        return std::move(entry->text);
    }
    bool hasAnyDictation() override { return VoiceHistory::shared().hasAnyDictation(); }
    // The password lock is not part of the program yet.
    bool isLocked() override { return false; }
};

// Held by the process context.
struct HistoryWiring {
    HistoryWiringLaunch launch;
    HistoryWiringReader reader;
};

} // namespace

void installHistoryServices() {
    QV_ASSERT_MAIN();
    auto& wiring = platform::ProcessContext::current().get<HistoryWiring>();
    auto& history = HistoryServices::shared();
    if (!history.launch) history.launch = &wiring.launch;
    auto& engine = EngineServices::shared();
    if (!engine.history) engine.history = &wiring.reader;

    auto& dictation = DictationServices::shared();
    if (!dictation.addToHistory)
        dictation.addToHistory = [](const std::string& text, const std::optional<std::string>& clipId,
                                    const std::optional<std::vector<std::uint8_t>>& wave) {
            VoiceHistory::shared().add(text, clipId, wave);
        };
    if (!dictation.saveClip)
        dictation.saveClip = [](const std::vector<float>& samples) -> std::optional<SavedClip> {
            auto saved = VoiceClips::save(samples);
            if (!saved) return std::nullopt;
            return SavedClip{std::move(saved->id), std::move(saved->wave)};
        };
    if (!dictation.deleteClip)
        dictation.deleteClip = [](const std::string& clipId) { VoiceClips::remove(clipId); };
}

} // namespace quorvel
