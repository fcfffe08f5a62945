// The history window's audio import: the gate before a start, the open panel, the start with its
// first progress, and the outcome's message.

#include <memory>

#include "calls/AudioImporter.hpp"
#include "dictation/VoiceController.hpp"
#include "dictation/VoiceIndicator.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/ContentType.hpp"
#include "platform/ui/OpenPanel.hpp"
#include "platform/ui/ScrollView.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "ui/history/VoiceHistoryWindowController.hpp"

namespace quorvel {

namespace ui = platform::ui;

namespace {

// The switch has no default, so a compiler can warn when a new kind is left out; a value matching
// no case falls through to the same text as an unreadable file.
const char* historyImportOutcomeKey(AudioImporter::Outcome::Kind kind) {
    using OutcomeKind = AudioImporter::Outcome::Kind;
    switch (kind) {
    case OutcomeKind::done: return "hist.importDone";
    case OutcomeKind::partial: return "hist.importPartial";
    case OutcomeKind::cancelled: return "hist.importCancelled";
    case OutcomeKind::empty: return "hist.importEmpty";
    case OutcomeKind::unreadable: return "hist.importFailed";
    case OutcomeKind::engineFailed: return "hist.importEngineFailed";
    }
    return "hist.importFailed";
}

} // namespace

// Tells the user itself why an import can't start, so callers just return on false. The first
// obstacle found is the only one reported: history turned off, then an import already running,
// then no usable model.
bool VoiceHistoryWindowController::canImport() {
    QV_ASSERT_MAIN();
    if (!AppSettings::shared().voiceHistoryEnabled()) {
        VoiceIndicator::shared().showToast(L10n::t("hist.importNoHistory"));
        return false;
    }
    if (AudioImporter::shared().isRunning()) {
        VoiceIndicator::shared().showToast(L10n::t("hist.importBusy"));
        return false;
    }
    auto& voice = VoiceController::shared();
    if (voice.hasUsableModel()) return true;
    // The application offers the model; no message of our own.
    if (voice.onNeedModel) voice.onNeedModel();
    // Still false after the model was offered: the import is not resumed from here and has to be
    // asked for again.
    return false;
}

void VoiceHistoryWindowController::importAudio() {
    QV_ASSERT_MAIN();
    if (!canImport()) return;
    auto panel = std::make_shared<ui::OpenPanel>();
    panel->allowedContentTypes = {ui::ContentType::audio, ui::ContentType::movie};
    panel->allowsMultipleSelection = false;
    panel->canChooseDirectories = false;
    panel->message = L10n::t("hist.importTitle");
    ui::activateIgnoringOtherApps();
    // The panel answers after this function has returned, so the handler holds the panel to read
    // its choice, but the controller only weakly. A cancelled panel, a missing choice or a
    // controller that is gone ends it quietly.
    panel->begin([panel, weak = weakSelf()](ui::ModalResponse response) {
        auto self = weak.lock();
        const auto url = panel->url();
        if (!self || response != ui::ModalResponse::OK || !url) return;
        self->importFile(url->path());
    });
}

void VoiceHistoryWindowController::importFile(const std::filesystem::path& file) {
    QV_ASSERT_MAIN();
    // The state may have changed since the panel or the drag began.
    if (!canImport()) return;
    // The progress is shown only after a start that succeeded; a refused one leaves the window as
    // it was.
    if (!AudioImporter::shared().start(file)) return;
    progressCancel->setEnabled(true);
    // A first state with zero counts, so the file's name is visible before any real progress
    // arrives.
    showProgress(AudioImporter::Progress{file.filename().string(), 0, 0, std::nullopt});
}

void VoiceHistoryWindowController::importDidFinish(const std::any& object) {
    QV_ASSERT_MAIN();
    // The progress is taken down before the payload is looked at, so it goes away even when the
    // object is not an outcome.
    showProgress(std::nullopt);
    progressCancel->setEnabled(true);
    // The pointer form of any_cast gives null for another type instead of throwing.
    const auto* outcome = std::any_cast<AudioImporter::Outcome>(&object);
    if (!outcome) return;
    VoiceIndicator::shared().showToast(L10n::t(historyImportOutcomeKey(outcome->kind)));
    using OutcomeKind = AudioImporter::Outcome::Kind;
    // Every outcome gets its message, but only a full or partial import goes on to refresh the
    // list; after the others it keeps its place.
    if (outcome->kind != OutcomeKind::done && outcome->kind != OutcomeKind::partial) return;
    // The list is reloaded and laid out before the scroll, so that the top is the top of the new
    // contents.
    reload();
    layoutContent();
    scrollToTop();
}

} // namespace quorvel
