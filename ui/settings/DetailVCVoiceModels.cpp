// The voice page's models: the one list of the Parakeet model and the Whisper models with their
// rows, downloads (one at a time, progress in place, the stall check), activation and deletion, the
// dictation language pop-up and the streaming model's download.
//
// Everything here runs on the main thread. What is left behind (a download's progress and result,
// the stall check, a deletion's completion, the queued rebuild) holds the page column weakly and
// does nothing once it is gone; the stall check of a column that is gone stops its timer.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dictation/DictationServices.hpp"
#include "dictation/ModelDownloader.hpp"
#include "dictation/ParakeetEngine.hpp"
#include "dictation/StreamingEouEngine.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/text/Text.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/PopUpButton.hpp"
#include "platform/ui/StackView.hpp"
#include "platform/ui/Switch.hpp"
#include "platform/ui/View.hpp"
#include "settings/AppSettings.hpp"
#include "settings/DesignColors.hpp"
#include "settings/L10n.hpp"
#include "settings/Log.hpp"
#include "ui/kit/CollapsibleRow.hpp"
#include "ui/kit/HelpButton.hpp"
#include "ui/kit/MinHeightStackView.hpp"
#include "ui/kit/WrappingLabel.hpp"
#include "ui/settings/DetailVC.hpp"
#include "ui/settings/VoiceModelDownloads.hpp"

namespace quorvel {

namespace ui = platform::ui;
namespace dispatch = platform::dispatch;
using dispatch::Queue;

namespace {

constexpr const char* parakeetId = "parakeet";
// Marks the single download slot, downloadingModelId, as taken by the streaming model, so that the
// model rows cannot start a download beside it. No stall timer and no progress go with it.
constexpr const char* streamingId = "eou-streaming";
constexpr const char* parakeetSize = "~465 MB";
constexpr double modelRowMinHeight = 46;
constexpr double stallCheckSeconds = 15;
// A stall is noticed at the first check that finds more than 45 s without a change, so with checks
// 15 s apart the warning comes roughly 45 to 60 s after the last progress.
constexpr double stalledAfterSeconds = 45;

bool isRecommended(const std::string& id) { return id == parakeetId || id == "large-v3-turbo"; }

bool isParakeet(const DetailVC::UnifiedModel& model) { return model.engine == parakeetId; }

// Whether the entry's model is on disk.
bool isInstalled(const DetailVC::UnifiedModel& model) {
    if (isParakeet(model)) return ParakeetEngine::modelInstalled();
    return ModelDownloader::shared().isInstalled(model.id);
}

// The row's help: the key's text, with the memory note in place of its "%@".
std::string helpText(const DetailVC::UnifiedModel& model) {
    const std::string text = L10n::t(model.helpKey);
    if (text.find("%@") == std::string::npos) return text;
    return L10n::format(text, {L10n::t("model.memNote")});
}

// A whole percentage of a fraction, truncated.
std::int64_t wholePercent(double fraction) { return static_cast<std::int64_t>(fraction * 100); }

// Truncation holds 100 back until the fraction reaches 1: 0.579 gives "57 %" and 0.999 gives "99
// %". The status label uses this form, the button the tight one.
std::string percentWithSpace(double fraction) { return std::to_string(wholePercent(fraction)) + " %"; }
std::string percentTight(double fraction) { return std::to_string(wholePercent(fraction)) + "%"; }

// Lays out again the row that holds the view, in place: a progress report changes the width of the
// row's texts and button, never its height.
void relayoutRowOf(ui::View& view) {
    // Climbs to the nearest MinHeightStackView, which unifiedModelRow puts around each model, so
    // the layout stays within one row. A view outside such a row is left alone.
    for (ui::View* v = view.superview(); v; v = v->superview())
        if (dynamic_cast<MinHeightStackView*>(v)) {
            v->layoutSubtree();
            return;
        }
}

// The tag is the model's index in unifiedCatalog, and the row actions find their model by it. With
// both priorities at 1000 the button keeps its width and the status label gives way.
std::shared_ptr<ui::Button> rowButton(const std::string& title, int tag) {
    auto button = std::make_shared<ui::Button>(title);
    button->setBezelStyle(ui::BezelStyle::rounded);
    button->setControlSize(ui::ControlSize::regular);
    button->setTag(tag);
    button->setCompressionResistancePriority(1000, ui::Axis::horizontal);
    button->setContentHuggingPriority(1000, ui::Axis::horizontal);
    return button;
}

// One progress report of the running download.
void downloadProgressed(DetailVC& page, const std::string& id, double fraction) {
    QV_ASSERT_MAIN();
    if (page.downloadingModelId != id) return; // a late report of a download that has ended
    // Must run before the stored fraction is overwritten below. A repeated report of the same
    // fraction does not move the time, so a download that reports without advancing still counts
    // as stalled.
    if (fraction != page.downloadProgress) page.dlLastChangeAt = dispatch::Clock::secondsSince1970();
    // The log gets one line for each new tenth reached rather than one for each report. At 0.37
    // the value is 3 and "37%" is logged; 0.38 is then silent and 0.41 logs again. Starting from
    // -1 lets a first report of 0 through.
    const int tenths = static_cast<int>(fraction * 10);
    if (tenths > page.dlLoggedDecile) {
        page.dlLoggedDecile = tenths;
        qvLog("модель {}: скачано {}%", qvLogValue(id), wholePercent(fraction));
    }
    page.downloadProgress = fraction;
    // Looked up at every report: a page rebuilt meanwhile shows the progress on its own row.
    ui::View* changed = nullptr;
    if (auto it = page.voiceModelStatus.find(id); it != page.voiceModelStatus.end() && it->second) {
        it->second->setText(percentWithSpace(fraction));
        // Takes away the tip that checkDownloadStall may have set, whose text has just been
        // replaced.
        it->second->setToolTip({});
        changed = it->second.get();
    }
    if (auto it = page.voiceModelButton.find(id); it != page.voiceModelButton.end() && it->second) {
        it->second->setTitle(percentTight(fraction));
        changed = it->second.get();
    }
    if (changed) relayoutRowOf(*changed);
}

// The stall check of the running download, every 15 s.
void checkDownloadStall(DetailVC& page) {
    QV_ASSERT_MAIN();
    if (!page.downloadingModelId) return;
    // The time of the last change is also set at the start, so a download without any report is
    // caught too. While it stays stuck, each later check repeats the text and the log line; the
    // next progress report overwrites the text.
    const double idle = dispatch::Clock::secondsSince1970() - page.dlLastChangeAt;
    if (idle <= stalledAfterSeconds) return;
    const std::string& id = *page.downloadingModelId;
    const std::int64_t percent = wholePercent(page.downloadProgress);
    if (auto it = page.voiceModelStatus.find(id); it != page.voiceModelStatus.end() && it->second) {
        it->second->setText(L10n::t("voice.dlStalledShort"));
        it->second->setToolTip(L10n::tf("voice.dlStalledTip", {percent}));
        relayoutRowOf(*it->second);
    }
    qvLog("модель {}: скачивание застряло на {}% (без прогресса {}с) — вероятно, сеть до Hugging Face",
          qvLogValue(id), percent, static_cast<std::int64_t>(idle));
}

// The end of a model download.
void downloadEnded(DetailVC& page, const DetailVC::UnifiedModel& model, bool ok) {
    QV_ASSERT_MAIN();
    // The timer has to be invalidated, because the run loop would go on calling it after the
    // pointer is dropped. The slot is emptied before any rebuild, since unifiedModelRow reads it
    // and after a failure would otherwise draw Download disabled with a percentage.
    if (page.dlStallTimer) page.dlStallTimer->invalidate();
    page.dlStallTimer.reset();
    page.downloadingModelId.reset();
    // A failure says nothing: the row offers Download again.
    if (ok)
        page.activateModel(model);
    else
        page.reshow();
}

void startWhisperDownload(const std::string& name, VoiceModelDownloads::Progress progress,
                          VoiceModelDownloads::Done done) {
    // A hook that is set takes the place of the real downloader. Either one has to report on the
    // main thread: the callbacks are passed on as they are, and downloadProgressed and
    // downloadEnded assert it.
    if (const auto& hook = VoiceModelDownloads::shared().whisper) {
        hook(name, std::move(progress), std::move(done));
        return;
    }
    ModelDownloader::shared().download(name, std::move(progress), std::move(done));
}

// The engine's download blocks its caller: it runs on a global queue and answers on the main queue.
void startParakeetDownload(VoiceModelDownloads::Progress progress, VoiceModelDownloads::Done done) {
    if (const auto& hook = VoiceModelDownloads::shared().parakeet) {
        hook(std::move(progress), std::move(done));
        return;
    }
    Queue::global(dispatch::QoS::userInitiated)
        .async([progress = std::move(progress), done = std::move(done)] {
            // Progress is handed over unchanged, because downloadModelAction has already wrapped
            // it in a hop to the main queue. The result gets its hop here, so a hook has to bring
            // its own result back to the main queue.
            const bool ok = ParakeetEngine::shared().download(progress);
            Queue::main().async([done, ok] { done(ok); });
        });
}

void startStreamingDownload(VoiceModelDownloads::Done done) {
    if (const auto& hook = VoiceModelDownloads::shared().streaming) {
        hook(std::move(done));
        return;
    }
    Queue::global(dispatch::QoS::userInitiated).async([done = std::move(done)] {
        const bool ok = StreamingEouEngine::shared().download([](double) {});
        Queue::main().async([done, ok] { done(ok); });
    });
}

} // namespace

// The list

std::string DetailVC::whisperDisplayName(const std::string& name) {
    // Splits the name at hyphens and rebuilds it word by word: "large-v3-turbo" becomes "Whisper
    // Large v3 Turbo". An empty name gives just "Whisper".
    std::string out = "Whisper";
    std::size_t start = 0;
    // With <=, start may equal the size after a trailing hyphen; that pass finds an empty piece
    // and skips it. The next start lies past the end, which stops the loop.
    while (start <= name.size()) {
        std::size_t end = name.find('-', start);
        if (end == std::string::npos) end = name.size();
        const std::string_view piece = std::string_view(name).substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        const bool version = piece[0] == 'v' && std::all_of(piece.begin() + 1, piece.end(),
                                                            [](char c) { return c >= '0' && c <= '9'; });
        out += ' ';
        if (version) {
            out += piece;
        } else {
            // A first character can take several bytes, so the rest starts at its byte size and
            // not at 1, which could cut a character in two.
            const std::string first = platform::text::prefixCharacters(piece, 1);
            out += platform::text::uppercased(first);
            out += platform::text::lowercased(piece.substr(first.size()));
        }
    }
    return out;
}

std::vector<DetailVC::UnifiedModel> DetailVC::unifiedModels() {
    // The order matters twice: row tags are positions in this list, and a deletion hands over to
    // the first other installed entry. The note is translated here, while the help stays a key for
    // helpText to resolve.
    std::vector<UnifiedModel> list;
    list.push_back({parakeetId, parakeetId, L10n::t("voice.pkName"), L10n::size(parakeetSize),
                    L10n::t("voice.pkDesc"), "voice.pkHelp"});
    for (const ModelDownloader::Model& m : ModelDownloader::catalog())
        list.push_back(
            {"whisper", m.name, whisperDisplayName(m.name), L10n::size(m.size), L10n::t(m.note), m.help});
    return list;
}

bool DetailVC::isActiveModel(const UnifiedModel& model) {
    // A setting that does not parse gives an empty optional, which equals neither engine, so no
    // model is active. The engine is checked along with the name because switching to Parakeet
    // leaves the stored Whisper name in place.
    const std::optional<VoiceEngine> engine = settings.parsedVoiceEngine();
    if (isParakeet(model)) return engine == VoiceEngine::parakeet;
    return engine == VoiceEngine::whisper && settings.voiceModel() == model.id;
}

// The group

std::vector<std::shared_ptr<ui::View>> DetailVC::voiceModelsGroup() {
    QV_ASSERT_MAIN();
    // The rows about to be built register themselves again, and leftover entries would send
    // progress to labels of the previous build. The catalogue is replaced in the same pass as the
    // rows, so that tags and entries match.
    voiceModelStatus.clear();
    voiceModelButton.clear();
    lastModelsSignature = modelsSignature();
    unifiedCatalog = unifiedModels();

    // Positions in the whole catalogue are kept, not positions within a card, because they become
    // the button tags. If entries 0 and 4 are recommended, the second row of the first card
    // carries tag 4.
    std::vector<int> recommended, others;
    for (int i = 0; i < static_cast<int>(unifiedCatalog.size()); ++i)
        (isRecommended(unifiedCatalog[i].id) ? recommended : others).push_back(i);
    // An empty value means that nothing was decided yet. The first build opens the list if it
    // holds the chosen model or an installed one; after that the value is kept across rebuilds, so
    // the user's own toggle is not undone.
    if (!voiceOthersExpanded) {
        bool wanted = false;
        for (int i : others) {
            const UnifiedModel& m = unifiedCatalog[static_cast<std::size_t>(i)];
            if (isActiveModel(m) || isInstalled(m)) {
                wanted = true;
                break;
            }
        }
        voiceOthersExpanded = wanted;
    }

    auto rowsOf = [this](const std::vector<int>& indexes) {
        std::vector<std::shared_ptr<ui::View>> rows;
        for (int i : indexes) rows.push_back(unifiedModelRow(unifiedCatalog[static_cast<std::size_t>(i)], i));
        return rows;
    };
    auto eyebrow = eyebrowLabel(L10n::t("voice.modelsTitle"));
    eyebrow->setIdentifier("voice.modelsTitle");
    std::vector<std::shared_ptr<ui::View>> group{DetailVC::spacer(6), eyebrow, card(rowsOf(recommended), 0)};
    if (!others.empty()) {
        group.push_back(DetailVC::spacer(4));
        // The link sits in the page's own views, so a strong capture would form a cycle and keep
        // the page alive.
        auto link = flatLink(L10n::tf("voice.othersN", {static_cast<std::int64_t>(others.size())}),
                             [weak = weak_from_this()] {
                                 if (auto self = weak.lock()) self->toggleVoiceOthers();
                             });
        link->setIdentifier("voice.othersN");
        group.push_back(link);
        auto box = CollapsibleRow::make(card(rowsOf(others), 0), DetailVC::spacer(4), *voiceOthersExpanded);
        box->setIdentifier("voice.others");
        othersBox = box;
        group.push_back(box);
    } else {
        othersBox.reset();
    }
    group.push_back(DetailVC::spacer(6));
    group.push_back(wrappingText(L10n::t("voice.modelsNote"), 11, ui::Color::tertiaryLabel()));
    group.push_back(DetailVC::spacer(2));
    group.push_back(wrappingText(L10n::t("voice.sizeNote"), 11, ui::Color::tertiaryLabel()));
    group.push_back(DetailVC::spacer(6));
    return group;
}

std::shared_ptr<ui::View> DetailVC::unifiedModelRow(const UnifiedModel& model, int index) {
    QV_ASSERT_MAIN();
    // Being on disk comes first: a model chosen in the settings but not installed is drawn as not
    // installed, with a Download button and its note in place of a state.
    const bool installed = isInstalled(model);
    const bool active = installed && isActiveModel(model);

    auto name = std::make_shared<ui::Label>(model.display);
    name->setFont(ui::Font::system(13, active ? ui::FontWeight::semibold : ui::FontWeight::regular));
    name->setTextColor(active ? DS::coral : ui::Color::label());
    name->setContentHuggingPriority(1000, ui::Axis::horizontal);
    name->setCompressionResistancePriority(1000, ui::Axis::horizontal);

    const std::string state = installed ? L10n::t(active ? "voice.active" : "voice.installed") : model.note;
    auto status = std::make_shared<ui::Label>(model.size + "  ·  " + state);
    status->setFont(ui::Font::system(11));
    status->setTextColor(active ? DS::coral.withAlpha(0.85) : ui::Color::secondaryLabel());
    status->setLineBreak(ui::LineBreak::truncatingTail);
    // The low priority lets this text shrink in a narrow row, cut at its tail, while the name and
    // the buttons keep their width.
    status->setCompressionResistancePriority(250, ui::Axis::horizontal);
    voiceModelStatus[model.id] = status;

    auto labels = std::make_shared<ui::StackView>(ui::Axis::vertical,
                                                  std::vector<std::shared_ptr<ui::View>>{name, status});
    labels->setAlignment(ui::StackAlignment::leading);
    labels->setSpacing(1);
    labels->setOutlineRole(ui::OutlineRole::group);

    std::vector<std::shared_ptr<ui::View>> items{labels, DetailVC::flexibleSpacer(),
                                                 HelpButton::make(helpText(model), model.display)};
    if (installed && !active) {
        auto use = rowButton(L10n::t("voice.use"), index);
        use->setIdentifier("voice.use." + model.id);
        use->setAction(sends(&DetailVC::activateModelAction));
        items.push_back(use);
    }
    if (installed) {
        auto trash = rowButton("", index);
        trash->setSymbolImage("trash", ui::Font::systemFontSize, ui::FontWeight::regular,
                              L10n::t("voice.delete"));
        trash->setImagePosition(ui::ImagePosition::imageOnly);
        trash->setToolTip(L10n::t("voice.delete"));
        trash->setIdentifier("voice.delete." + model.id);
        trash->setAction(sends(&DetailVC::deleteModelAction));
        items.push_back(trash);
    } else {
        auto download = rowButton(L10n::t("voice.download"), index);
        download->setIdentifier("voice.download." + model.id);
        download->setAction(sends(&DetailVC::downloadModelAction));
        // A rebuild during a download lands here: the new button starts disabled at the last known
        // percentage. The other rows' buttons stay enabled, and downloadModelAction ignores them
        // while the slot is taken.
        if (downloadingModelId == model.id) {
            download->setEnabled(false);
            download->setTitle(percentTight(downloadProgress));
        }
        voiceModelButton[model.id] = download;
        items.push_back(download);
    }

    auto row = std::make_shared<MinHeightStackView>(modelRowMinHeight, ui::Axis::horizontal, items);
    row->setSpacing(8);
    row->setAlignment(ui::StackAlignment::centerY);
    row->setEdgeInsets({8, 14, 8, 14});
    row->setOutlineRole(ui::OutlineRole::group);
    row->setIdentifier("voice.model." + model.id);
    return row;
}

void DetailVC::toggleVoiceOthers() {
    QV_ASSERT_MAIN();
    // The existing box is changed in place without a rebuild, so the rows and the views of a
    // running download stay. If the group was built without other models, the lock gives null and
    // just the flag changes.
    voiceOthersExpanded = !voiceOthersExpanded.value_or(false);
    if (auto box = othersBox.lock()) box->setVisible(*voiceOthersExpanded, contentStack);
}

// The actions of a row

void DetailVC::activateModel(const UnifiedModel& model) {
    QV_ASSERT_MAIN();
    if (isParakeet(model)) {
        settings.setVoiceEngine(parakeetId);
    } else {
        settings.setVoiceEngine("whisper");
        settings.setVoiceModel(model.id);
    }
    // The shell installs the dictation controller; until then nothing is warmed.
    if (auto* voice = DictationServices::shared().voice) voice->preload();
    // The rebuild is queued, so a button's action can return before its row is replaced. It also
    // keeps the entry of unifiedCatalog passed in by activateModelAction valid until this method
    // ends.
    Queue::main().async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->reshow();
    });
}

void DetailVC::activateModelAction(ui::Button& sender) {
    QV_ASSERT_MAIN();
    const int tag = sender.tag();
    if (tag < 0 || tag >= static_cast<int>(unifiedCatalog.size())) return;
    activateModel(unifiedCatalog[static_cast<std::size_t>(tag)]);
}

void DetailVC::downloadModelAction(ui::Button& sender) {
    QV_ASSERT_MAIN();
    const int tag = sender.tag();
    if (tag < 0 || tag >= static_cast<int>(unifiedCatalog.size())) return;
    // One download at a time, the streaming model's included.
    if (downloadingModelId) return;
    // A copy, since the result may come after a rebuild has replaced unifiedCatalog.
    const UnifiedModel model = unifiedCatalog[static_cast<std::size_t>(tag)];

    // The slot is taken before the start, because a report or a result can come at once and
    // downloadProgressed drops whatever does not match it.
    downloadingModelId = model.id;
    downloadProgress = 0;
    sender.setEnabled(false);
    sender.setTitle(percentTight(0));
    relayoutRowOf(sender);

    // Left at the previous download's time, this could make the first check report a stall.
    dlLastChangeAt = dispatch::Clock::secondsSince1970();
    dlLoggedDecile = -1;
    if (dlStallTimer) dlStallTimer->invalidate();
    // The run loop keeps the timer while it is valid: a check that finds the column gone stops it.
    dlStallTimer = dispatch::Timer::scheduled(stallCheckSeconds, true,
                                              [weak = weak_from_this()](dispatch::Timer& timer) {
                                                  auto self = weak.lock();
                                                  if (!self) {
                                                      timer.invalidate();
                                                      return;
                                                  }
                                                  checkDownloadStall(*self);
                                              });

    auto weak = weak_from_this();
    // If the page is gone the result is dropped and the model is not activated; nothing here
    // cancels the transfer itself.
    auto done = [weak, model](bool ok) {
        if (auto self = weak.lock()) downloadEnded(*self, model, ok);
    };
    // Nothing here touches the sender after the start: a result given at once rebuilds the page.
    if (isParakeet(model)) {
        // Its reports come from any thread.
        startParakeetDownload(
            [weak, id = model.id](double fraction) {
                Queue::main().async([weak, id, fraction] {
                    if (auto self = weak.lock()) downloadProgressed(*self, id, fraction);
                });
            },
            done);
    } else {
        startWhisperDownload(
            model.id,
            [weak, id = model.id](double fraction) {
                if (auto self = weak.lock()) downloadProgressed(*self, id, fraction);
            },
            done);
    }
}

void DetailVC::deleteModelAction(ui::Button& sender) {
    QV_ASSERT_MAIN();
    const int tag = sender.tag();
    if (tag < 0 || tag >= static_cast<int>(unifiedCatalog.size())) return;
    const UnifiedModel model = unifiedCatalog[static_cast<std::size_t>(tag)];
    if (downloadingModelId == model.id) return;

    ui::Alert alert;
    alert.alertStyle = ui::AlertStyle::warning;
    alert.messageText = L10n::tf("voice.delConfirm", {model.display});
    alert.informativeText = L10n::t("voice.delConfirmSub");
    // Here the first button deletes and the second cancels, the reverse of the history card's
    // confirmations; the check after runModal goes by this order.
    alert.addButton(L10n::t("voice.delete"), true);
    alert.addButton(L10n::t("common.cancel"));
    // Taken before the dialog, since afterwards the reference may name a destroyed button that can
    // no longer be asked.
    const auto alive = sender.aliveToken();
    if (alert.runModal() != ui::Alert::firstButtonReturn) return;

    const bool wasActive = isActiveModel(model);
    // The modal run may have rebuilt the page under the button.
    if (!alive.expired()) {
        sender.setEnabled(false);
        sender.setToolTip(L10n::t("voice.deleting"));
    }
    auto completion = [weak = weak_from_this(), id = model.id, wasActive](bool) {
        auto self = weak.lock();
        if (!self) return;
        if (wasActive) {
            // The first other installed model in list order takes over: Parakeet, then the catalogue.
            for (const UnifiedModel& next : self->unifiedModels())
                if (next.id != id && isInstalled(next)) {
                    // The rebuild is already queued by activateModel, so the reshow below is
                    // skipped.
                    self->activateModel(next);
                    return;
                }
        }
        // With no other model installed the settings keep naming the deleted one; once its files
        // are gone, its row shows Download, as unifiedModelRow looks at the disk first.
        self->reshow();
    };
    if (isParakeet(model))
        ParakeetEngine::shared().deleteModel(std::move(completion));
    else
        ModelDownloader::shared().deleteModel(model.id, std::move(completion));
}

// The language

std::shared_ptr<ui::PopUpButton> DetailVC::voiceLangPopup() {
    QV_ASSERT_MAIN();
    auto popup = std::make_shared<ui::PopUpButton>();
    // The titles must stand in the order of voiceLangCodes, as both the selection here and
    // voiceLangChanged translate by position.
    popup->addItems({L10n::t("voice.langAuto"), "Русский", "English"});
    const auto at = std::find(voiceLangCodes.begin(), voiceLangCodes.end(), settings.voiceLanguage());
    // A code not in the list shows Russian, not automatic detection.
    popup->selectItem(at == voiceLangCodes.end() ? 1 : static_cast<int>(at - voiceLangCodes.begin()));
    popup->setAction(sends(&DetailVC::voiceLangChanged));
    return popup;
}

void DetailVC::voiceLangChanged(ui::PopUpButton& sender) {
    QV_ASSERT_MAIN();
    const int index = sender.indexOfSelectedItem();
    // An index outside the list changes nothing. Showing Russian for an unknown code stores
    // nothing either, so that code stays until the user picks an entry.
    if (index < 0 || index >= static_cast<int>(voiceLangCodes.size())) return;
    settings.setVoiceLanguage(voiceLangCodes[static_cast<std::size_t>(index)]);
}

// The streaming model

void DetailVC::toggleVoiceStreaming(ui::Switch& sender) {
    QV_ASSERT_MAIN();
    const bool on = sender.isOn();
    settings.setVoiceStreaming(on);
    // Turning it off needs no model. When another download holds the slot, the setting stays on
    // and no question is asked.
    if (!on || StreamingEouEngine::modelInstalled() || downloadingModelId) return;

    ui::Alert ask;
    ask.messageText = L10n::t("voice.streamDlTitle");
    ask.informativeText = L10n::t("voice.streamDlSub");
    ask.addButton(L10n::t("voice.streamDlGo"));
    ask.addButton(L10n::t("common.cancel"));
    auto alive = sender.aliveToken();
    // The later callback needs a pointer, since the reference parameter ends with this call. It is
    // followed just when the token says that the switch still exists.
    ui::Switch* control = &sender;
    if (ask.runModal() != ui::Alert::firstButtonReturn) {
        settings.setVoiceStreaming(false);
        if (!alive.expired()) control->setOn(false);
        return;
    }
    // The modal run may have let a model download start meanwhile.
    if (downloadingModelId) return;
    downloadingModelId = streamingId;
    startStreamingDownload([weak = weak_from_this(), alive, control](bool ok) {
        auto self = weak.lock();
        if (!self) return;
        // Freed before the alert, which runs modally: otherwise model downloads would be refused
        // until it is closed.
        self->downloadingModelId.reset();
        ui::Alert told;
        told.messageText = L10n::t(ok ? "voice.streamDlOk" : "voice.streamDlFail");
        told.addButton("OK");
        told.runModal();
        if (ok) return;
        // After a failed download the setting goes off whether or not the switch still exists, so
        // a rebuilt page shows it off too.
        self->settings.setVoiceStreaming(false);
        if (!alive.expired()) control->setOn(false);
    });
}

} // namespace quorvel
