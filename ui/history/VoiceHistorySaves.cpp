// The history cards' exports: the text or the clip of an entry into a file the user picks in a save
// panel, written durably, with a toast naming the folder that reveals the file when clicked.

#include <memory>
#include <string>

#include "dictation/VoiceIndicator.hpp"
#include "history/VoiceClips.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/DateFormatter.hpp"
#include "platform/foundation/FileManager.hpp"
#include "platform/text/Text.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/SavePanel.hpp"
#include "platform/ui/Workspace.hpp"
#include "settings/L10n.hpp"
#include "settings/Log.hpp"
#include "ui/history/VoiceHistoryWindowController.hpp"

namespace quorvel {

namespace ui = platform::ui;
namespace fs = std::filesystem;

namespace {

// The fixed locale keeps the digits and the pattern the same whatever the user's language is, and
// the pattern holds no character that a file name could not take.
std::string historyExportStamp(double date) {
    return platform::foundation::DateFormatter("yyyy-MM-dd-HHmmss", "en_US_POSIX").string(date);
}

// The toast of a finished export: the folder's name; a click shows the file in the file manager.
void historyExportDone(const char* key, const fs::path& file) {
    // The folder shown is the one the user picked in the panel. The click's action keeps its own
    // copy of the path, since the toast is clicked long after this function has returned.
    const std::string folder = platform::foundation::FileManager::displayName(file.parent_path());
    VoiceIndicator::shared().showToast(L10n::format(L10n::t(key), {folder}), [file] {
        ui::Workspace::shared().activateFileViewerSelecting({platform::foundation::URL::fileURL(file)});
    });
}

// The domain and the number are what reaches the log, so neither a path nor any of the text is
// written there.
std::string historyErrorCode(const platform::foundation::DomainError& error) {
    return error.domain() + ":" + std::to_string(error.code());
}

// Sets the panel up but does not show it. The name is a suggestion the user can change, and the
// extension is kept visible in it.
std::shared_ptr<ui::SavePanel> historySavePanel(const char* type, std::string name) {
    auto panel = ui::SavePanel::make();
    panel->allowedContentTypes = {type};
    panel->canCreateDirectories = true;
    panel->isExtensionHidden = false;
    panel->nameFieldStringValue = std::move(name);
    return panel;
}

// The list may have been rebuilt while the panel was open. The old button is then gone, and the
// card that replaced it has a new one that was not disabled.
void historyEnable(const std::weak_ptr<ui::Button>& button) {
    if (auto shown = button.lock()) shown->setEnabled(true);
}

} // namespace

std::string VoiceHistoryWindowController::defaultTextName(const HistoryEntry& entry) {
    // Only the last extension is dropped: an app of "talk.mp3" gives "talk", then a dash, the
    // stamp and ".txt". An entry without an app, or with an empty one, falls back to the fixed
    // name.
    std::string base = entry.app ? fs::path(*entry.app).replace_extension().string() : std::string("Quorvel");
    if (base.empty()) base = "Quorvel";
    // A slash would be read as a folder, so "a/b" becomes "a-b".
    for (char& c : base)
        if (c == '/') c = '-';
    return base + "-" + historyExportStamp(entry.date) + ".txt";
}

std::string VoiceHistoryWindowController::defaultAudioName(const HistoryEntry& entry) {
    return "Quorvel-" + historyExportStamp(entry.date) + ".m4a";
}

// Asks where to save and writes the text in the panel's handler. The button is off while the panel
// is open, so a second click cannot open another one.
void VoiceHistoryWindowController::saveText(const std::shared_ptr<ui::Button>& sender) {
    QV_ASSERT_MAIN();
    const HistoryEntry* found = entryOfTag(sender->tag());
    if (!found) return;
    // A copy, because the history can change while the panel is open and the pointer would then
    // lead to an entry that is gone.
    const HistoryEntry entry = *found;
    auto panel = historySavePanel(ui::ContentType::plainText, defaultTextName(entry));
    sender->setEnabled(false);
    ui::activateIgnoringOtherApps();
    std::weak_ptr<ui::Button> button = sender;
    // The handler holds the panel itself, which keeps it alive until the user answers.
    panel->begin([panel, button, entry](ui::ModalResponse response) {
        // Comes before the checks, so that a cancelled, a failed and a finished export all give
        // the button back.
        historyEnable(button);
        const auto url = panel->url();
        if (response != ui::ModalResponse::OK || !url) return;
        const auto& text = entry.text;
        // The bytes are only viewed, not copied. They belong to the entry held by this handler,
        // which outlasts the write.
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        if (const auto error = writeExportSecurely(bytes, url->path())) {
            qvLog("история: экспорт текста не удался ({})", historyErrorCode(*error));
            VoiceIndicator::shared().showToast(L10n::t("hist.saveTextFailed"));
            return;
        }
        qvLog("история: текст экспортирован, {} симв.", platform::text::characterCount(text));
        historyExportDone("hist.saveTextDoneFolder", url->path());
    });
}

// Differs from the text export in where the work is done: the clip is read and written on a
// background queue, and the button stays off until the result is back on the main queue.
void VoiceHistoryWindowController::saveAudio(const std::shared_ptr<ui::Button>& sender) {
    QV_ASSERT_MAIN();
    const HistoryEntry* found = entryOfTag(sender->tag());
    if (!found || !found->audio) return;
    // The clip's name is all that the background work needs, so only that is copied out of the
    // entry.
    const std::string clip = *found->audio;
    // The clip was there when the card was built but may have been removed since. Checking now
    // spares the user a panel that could lead to nothing.
    if (!VoiceClips::exists(clip)) {
        VoiceIndicator::shared().showToast(L10n::t("hist.saveAudioFailed"));
        return;
    }
    auto panel = historySavePanel(ui::ContentType::mpeg4Audio, defaultAudioName(*found));
    sender->setEnabled(false);
    ui::activateIgnoringOtherApps();
    std::weak_ptr<ui::Button> button = sender;
    panel->begin([panel, button, clip](ui::ModalResponse response) {
        const auto url = panel->url();
        if (response != ui::ModalResponse::OK || !url) {
            historyEnable(button);
            return;
        }
        const fs::path target = url->path();
        // Decrypted and written off the main queue: a long clip never holds the window up.
        platform::dispatch::Queue::global(platform::dispatch::QoS::userInitiated)
            .async([button, clip, target] {
                auto& main = platform::dispatch::Queue::main();
                // No data means that the clip could not be read. The file is not touched then, and
                // the button and the toast are handled on the main queue like any other view.
                const auto data = VoiceClips::data(clip);
                if (!data) {
                    main.async([button] {
                        historyEnable(button);
                        VoiceIndicator::shared().showToast(L10n::t("hist.saveAudioFailed"));
                    });
                    return;
                }
                const auto error = writeExportSecurely(*data, target);
                // Counted here so that only a number, and not the whole clip, is carried over to
                // the main queue. The division rounds down: 1535 bytes count as 1.
                const std::size_t kilobytes = data->size() / 1024;
                main.async([button, error, kilobytes, target] {
                    historyEnable(button);
                    if (error) {
                        qvLog("аудио диктовки: экспорт не удался ({})", historyErrorCode(*error));
                        VoiceIndicator::shared().showToast(L10n::t("hist.saveAudioFailed"));
                        return;
                    }
                    qvLog("аудио диктовки: экспортировано {} КБ", kilobytes);
                    historyExportDone("hist.saveAudioDoneFolder", target);
                    // The card may have been rebuilt during the export, and then there is no
                    // button left to mark.
                    if (auto shown = button.lock()) showCheckmark(shown);
                });
            });
    });
}

} // namespace quorvel
