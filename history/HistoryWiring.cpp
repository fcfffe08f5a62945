#include "history/HistoryWiring.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dictation/DictationServices.hpp"
#include "history/ClipboardWatcher.hpp"
#include "history/HistoryGate.hpp"
#include "history/HistoryServices.hpp"
#include "history/SnippetPicker.hpp"
#include "history/SnippetStore.hpp"
#include "history/VoiceClips.hpp"
#include "history/VoiceHistory.hpp"
#include "keyboard/TapServices.hpp"
#include "layout/EngineServices.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"

namespace quorvel {

namespace {

struct HistoryWiringLaunch final : HistoryLaunch {
    void migrateKeyIfNeeded() override {
        // Nothing of this run saves a clip yet: what is there was left by a run that was killed.
        VoiceClips::removeLeftovers();
        VoiceHistory::migrateKeyIfNeeded();
        // The store's start drops every clip no entry refers to. Delivery saves a clip before it
        // adds the entry, so a store first made by a delivery would take that clip for an orphan.
        VoiceHistory::shared();
    }
    void applyClipboardWatcher() override { ClipboardWatcher::shared().apply(); }
};

struct HistoryWiringReader final : DictationHistory {
    std::optional<std::string> lastVisibleText() override {
        auto entry = VoiceHistory::shared().lastVisible();
        if (!entry) return std::nullopt;
        return std::move(entry->text);
    }
    bool hasAnyDictation() override { return VoiceHistory::shared().hasAnyDictation(); }
    bool isLocked() override { return HistoryGate::enabled(); }
};

struct HistoryWiringLock final : HistoryLock {
    bool enabled() override { return HistoryGate::enabled(); }
    void promptUnlock(std::function<void(bool)> completion) override {
        HistoryGate::promptUnlock(std::move(completion));
    }
};

// Held by the process context.
struct HistoryWiring {
    HistoryWiringLaunch launch;
    HistoryWiringReader reader;
    HistoryWiringLock lock;
};

} // namespace

void installHistoryServices() {
    QV_ASSERT_MAIN();
    auto& wiring = platform::ProcessContext::current().get<HistoryWiring>();
    auto& history = HistoryServices::shared();
    if (!history.launch) history.launch = &wiring.launch;
    if (!history.historyLock) history.historyLock = &wiring.lock;
    auto& engine = EngineServices::shared();
    if (!engine.history) engine.history = &wiring.reader;
    if (!engine.snippets) engine.snippets = &SnippetStore::shared();
    // Before the engine starts: it sets the picker's click callbacks then.
    auto& tap = TapServices::shared();
    if (!tap.snippetPicker)
        tap.snippetPicker = &platform::ProcessContext::current().get<SnippetPickerTapPanel>();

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
