// The voice page's models: the one list of Parakeet and the Whisper catalogue, the group and its rows
// for what is installed and active, downloads (one at a time, progress in place, each tenth logged
// once, the stall check on virtual time, activation or a rebuild at the end), deletion with the
// fallback to another installed model, the language pop-up and the streaming model's download.
// Every download is scripted through the page's download hooks; nothing goes to the network. The
// voice page itself is built by its own Part: these tests place the group themselves and follow the
// page column's fields, settings, log and alerts; a rebuild shows as the root page built afresh.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dictation/DictationServices.hpp"
#include "dictation/ModelDownloader.hpp"
#include "dictation/ModelPaths.hpp"
#include "dictation/ParakeetEngine.hpp"
#include "dictation/StreamingEouEngine.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/Outline.hpp"
#include "platform/ui/PopUpButton.hpp"
#include "platform/ui/StackView.hpp"
#include "platform/ui/Switch.hpp"
#include "settings/AppPaths.hpp"
#include "settings/AppSettings.hpp"
#include "settings/DesignColors.hpp"
#include "settings/L10n.hpp"
#include "tests/settings/SettingsFixture.hpp"
#include "tests/ui/SettingsPageFixture.hpp"
#include "ui/kit/CollapsibleRow.hpp"
#include "ui/kit/HelpButton.hpp"
#include "ui/kit/WrappingLabel.hpp"
#include "ui/settings/DetailVC.hpp"
#include "ui/settings/VoiceModelDownloads.hpp"

namespace quorvel::test {
namespace {

namespace ui = platform::ui;
namespace fs = std::filesystem;
namespace Scheduler = platform::dispatch::Scheduler;

// The ids of the list in page order.
const std::vector<std::string> voiceModelIds = {"parakeet", "base", "small", "medium", "large-v3-turbo"};

// Counts the warm-ups the page asks of the dictation controller.
class CountingVoice final : public VoiceControllerService {
  public:
    // Tests read the count to tell a real activation, which warms the engine up once, from a path
    // that must leave the engine alone.
    void preload() override { ++preloads; }
    void unloadForTermination() override {}
    int preloads = 0;
};

// One scripted download: what the page handed over, for the test to report through.
struct ScriptedDownload {
    // The catalogue name for a Whisper model. The other two hooks receive no name from the page,
    // so the fixture puts in "parakeet" and "eou-streaming".
    std::string name;
    // Takes the fraction done, such as 0.12 for 12 %. It is left empty for the streaming model,
    // whose hook is given no progress callback, so a test must not call it there.
    VoiceModelDownloads::Progress progress;
    // Called by the test to end the download, with true for success.
    VoiceModelDownloads::Done done;
};

// Replaces the download hooks by ones that only record what the page passes in, so a download goes
// on exactly when a test reports progress or an end. Time is virtual and models are small files on
// disk, which makes the stall check and the fallback after a deletion repeatable.
class SettingsVoiceModelsTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        settings().setLanguage("en");
        ui::Alert::reset();
        // The service keeps the address of a member of this fixture, so it is good only as long as
        // the fixture lives.
        DictationServices::shared().voice = &voice;
        auto& hooks = VoiceModelDownloads::shared();
        // The hook returns at once, as a real download would that is still running. A test that
        // needs an answer from inside the call installs its own hook.
        hooks.whisper = [this](const std::string& name, VoiceModelDownloads::Progress progress,
                               VoiceModelDownloads::Done done) {
            downloads.push_back({name, std::move(progress), std::move(done)});
        };
        hooks.parakeet = [this](VoiceModelDownloads::Progress progress, VoiceModelDownloads::Done done) {
            downloads.push_back({"parakeet", std::move(progress), std::move(done)});
        };
        hooks.streaming = [this](VoiceModelDownloads::Done done) {
            downloads.push_back({"eou-streaming", {}, std::move(done)});
        };
    }
    // The views and the page go before the recorded callbacks. The three model folders are then
    // removed, so a model installed by one test does not count as installed in the next.
    void TearDown() override {
        group.clear();
        page.reset();
        downloads.clear();
        std::error_code ignored;
        // The overload with an error code does not throw when the folder is missing, which is
        // usual in tests that install nothing.
        fs::remove_all(AppPaths::modelsDirectory(), ignored);
        fs::remove_all(ParakeetEngine::modelDir().parent_path(), ignored);
        fs::remove_all(StreamingEouEngine::modelRoot(), ignored);
        SettingsTest::TearDown();
    }

    // A Whisper model's file in the models folder.
    static void installWhisper(const std::string& name) {
        // The content does not matter to these tests: a file at the model's path is enough for the
        // page to treat it as installed. The path is dereferenced without a check, so `name` has
        // to be one that modelPath() has a path for.
        std::ofstream(*ModelPaths::modelPath(name), std::ios::binary) << "ggml";
    }
    static void installParakeet() {
        // The installer takes the parent folder and returns the model folder it filled. The
        // comparison makes sure that this is the very place the engine looks in.
        ASSERT_EQ(platform::sim::installToneModels(ParakeetEngine::modelDir().parent_path()),
                  ParakeetEngine::modelDir());
        ASSERT_TRUE(ParakeetEngine::modelInstalled());
    }

    // A page column showing the root page, so that a rebuild shows as a new page; then the models
    // group built as the voice page builds it.
    DetailVC& open() {
        // Models and settings have to be in place before this call, because the rows take their
        // state when the group is built.
        page = DetailVC::make(600, true);
        page->view()->setFrame({0, 0, 648, 900});
        // Fills contentStack, which rebuiltSince() compares. The group itself stays in the test's
        // holder, outside the page shown.
        page->showRoot();
        rebuildGroup();
        return *page;
    }
    // Replaces the rows and the page's maps of status labels and buttons. A reference to a row's
    // control taken earlier belongs to the old group, so look it up again.
    void rebuildGroup() {
        group = page->voiceModelsGroup();
        holder = page->vstack(group);
        // The height depends on the width, since notes wrap, so it is asked for at 600 before the
        // frame is set. The layout gives the buttons real frames, which the progress test
        // compares.
        holder->setFrame({0, 0, 600, holder->heightForWidth(600)});
        holder->layoutSubtree();
    }
    // Gives null when nothing has this identifier, and tests use that to show that a row lacks a
    // button. button() below throws instead.
    ui::View* find(const std::string& id) const { return findView(*holder, id); }
    ui::Button& button(const std::string& id) const {
        auto* b = dynamic_cast<ui::Button*>(find(id));
        if (!b) throw std::runtime_error("no button " + id);
        return *b;
    }
    std::string status(const std::string& id) const {
        auto it = page->voiceModelStatus.find(id);
        // A missing row gives a readable text instead of an exception, so the comparison in the
        // test fails and shows what was there.
        return it == page->voiceModelStatus.end() ? "<none>" : it->second->text();
    }
    std::string statusTip(const std::string& id) const { return page->voiceModelStatus.at(id)->toolTip(); }
    // The map has buttons only for models that are not installed; for others at() throws.
    ui::Button& downloadButton(const std::string& id) const { return *page->voiceModelButton.at(id); }
    // Whether the root page was built afresh since `before`.
    bool rebuiltSince(const std::shared_ptr<ui::StackView>& before) const {
        // The caller's `before` keeps the old stack alive, so a new stack cannot get the same
        // address and the comparison can be relied on.
        return page->contentStack && page->contentStack != before;
    }
    // Counts lines that contain the text, each line once. A short needle takes in the longer ones:
    // "скачано" without a number counts every progress line.
    int logCountOf(const std::string& needle) {
        int n = 0;
        for (const std::string& line : logged())
            if (line.find(needle) != std::string::npos) ++n;
        return n;
    }
    // Presses Download on a row and answers nothing yet.
    ScriptedDownload& startDownload(const std::string& id) {
        const std::size_t before = downloads.size();
        downloadButton(id).performClick();
        EXPECT_EQ(downloads.size(), before + 1) << id;
        // The reference points into the vector and may dangle once another download is recorded.
        // Finish with one download before starting the next, or copy it.
        return downloads.back();
    }

    // Counts from zero in each test, as gtest makes a new fixture object every time.
    CountingVoice voice;
    std::vector<ScriptedDownload> downloads;
    std::shared_ptr<DetailVC> page;
    // The pieces of the group in page order, so that tests can check them by index; `holder`
    // stacks the same views for layout and lookup.
    std::vector<std::shared_ptr<ui::View>> group;
    std::shared_ptr<ui::StackView> holder;
};

// The list

TEST_F(SettingsVoiceModelsTest, TheListIsParakeetThenTheCatalogueWithLocalisedSizes) {
    // A column that shows no page is enough here: the list is worked out from the catalogue and
    // the settings, without any row.
    auto column = DetailVC::make(600, true);
    auto list = column->unifiedModels();
    std::vector<std::string> ids, sizes, engines;
    for (const auto& m : list) {
        ids.push_back(m.id);
        sizes.push_back(m.size);
        engines.push_back(m.engine);
    }
    EXPECT_EQ(ids, voiceModelIds);
    EXPECT_EQ(engines, (std::vector<std::string>{"parakeet", "whisper", "whisper", "whisper", "whisper"}));
    EXPECT_EQ(sizes, (std::vector<std::string>{"~465 MB", "142 MB", "466 MB", "1.5 GB", "1.6 GB"}));
    EXPECT_EQ(list[0].display, "Parakeet v3");
    EXPECT_EQ(list[0].note, L10n::t("voice.pkDesc"));
    EXPECT_EQ(list[0].helpKey, "voice.pkHelp");
    EXPECT_EQ(list[4].display, "Whisper Large v3 Turbo");
    EXPECT_EQ(list[4].note, L10n::t("model.large.note"));
    EXPECT_EQ(list[4].helpKey, "model.large.help");

    settings().setLanguage("ru");
    sizes.clear();
    // The same column gives the Russian units, so the list is made anew at each call and not kept
    // from the first one.
    for (const auto& m : column->unifiedModels()) sizes.push_back(m.size);
    EXPECT_EQ(sizes, (std::vector<std::string>{"~465 МБ", "142 МБ", "466 МБ", "1.5 ГБ", "1.6 ГБ"}));
    EXPECT_EQ(column->unifiedModels()[2].note, "баланс качества и скорости");
}

TEST_F(SettingsVoiceModelsTest, WhisperDisplayNamesCapitaliseEveryPieceButVersions) {
    // The name is split at hyphens and empty pieces are dropped, so "large--v2-" gives Large and
    // v2. A lower-case v followed by nothing but digits, or by nothing, stays as it is. "v3a" has
    // a letter after the digit and is capitalised like a word, and "MEDIUM" has its tail lowered.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"large-v3-turbo", "Whisper Large v3 Turbo"},
        {"v", "Whisper v"},
        {"small", "Whisper Small"},
        {"base", "Whisper Base"},
        {"MEDIUM", "Whisper Medium"},
        {"large--v2-", "Whisper Large v2"},
        {"v3a", "Whisper V3a"},
        {"V3", "Whisper V3"},
    };
    for (const auto& [name, display] : cases) EXPECT_EQ(DetailVC::whisperDisplayName(name), display) << name;
}

TEST_F(SettingsVoiceModelsTest, ActiveMeansTheEngineAndForWhisperTheModel) {
    auto column = DetailVC::make(600, true);
    const auto list = column->unifiedModels();
    settings().setVoiceEngine("parakeet");
    settings().setVoiceModel("small");
    EXPECT_TRUE(column->isActiveModel(list[0]));
    // The stored Whisper model is still "small" here, but it does not count while the engine is
    // Parakeet.
    EXPECT_FALSE(column->isActiveModel(list[2]));
    settings().setVoiceEngine("whisper");
    EXPECT_FALSE(column->isActiveModel(list[0]));
    EXPECT_TRUE(column->isActiveModel(list[2]));
    EXPECT_FALSE(column->isActiveModel(list[3]));
}

// The group and its rows

TEST_F(SettingsVoiceModelsTest, TheGroupIsItsSpacersTitleCardsAndNotesInPageOrder) {
    installParakeet();
    open();
    ASSERT_EQ(group.size(), 11u);
    // A piece without a fixed height gives -1, which matches no spacer, so a wrong order fails the
    // comparison.
    auto height = [&](std::size_t i) { return group[i]->fixedHeight().value_or(-1); };
    EXPECT_EQ(height(0), 6);
    auto* eyebrow = dynamic_cast<ui::Label*>(group[1].get());
    ASSERT_TRUE(eyebrow);
    EXPECT_EQ(eyebrow->text(), "RECOGNITION MODELS");
    EXPECT_EQ(height(3), 4);
    EXPECT_EQ(group[4]->identifier(), "voice.othersN");
    EXPECT_TRUE(dynamic_cast<CollapsibleRow*>(group[5].get()));
    // The page holds the card weakly; the group in the test is what keeps it alive.
    EXPECT_EQ(page->othersBox.lock(), group[5]);
    EXPECT_EQ(height(6), 6);
    auto* note = dynamic_cast<WrappingLabel*>(group[7].get());
    auto* size = dynamic_cast<WrappingLabel*>(group[9].get());
    ASSERT_TRUE(note && size);
    EXPECT_EQ(note->text(), L10n::t("voice.modelsNote"));
    EXPECT_EQ(size->text(), L10n::t("voice.sizeNote"));
    for (auto* label : {note, size}) {
        EXPECT_EQ(label->font().pointSize, 11);
        EXPECT_EQ(label->textColor(), ui::Color::tertiaryLabel());
    }
    EXPECT_EQ(height(8), 2);
    EXPECT_EQ(height(10), 6);
    // The recommended card holds Parakeet and Large v3 Turbo; the others' card the other three.
    for (const std::string id : {"parakeet", "large-v3-turbo"}) {
        EXPECT_TRUE(findView(*group[2], "voice.model." + id)) << id;
        EXPECT_FALSE(findView(*group[5], "voice.model." + id)) << id;
    }
    for (const std::string id : {"base", "small", "medium"})
        EXPECT_TRUE(findView(*group[5], "voice.model." + id));
    // The build's state: the catalogue, the signature, a status for every row, a button for each missing one.
    EXPECT_EQ(page->unifiedCatalog.size(), 5u);
    EXPECT_EQ(page->lastModelsSignature, DetailVC::modelsSignature());
    EXPECT_EQ(page->voiceModelStatus.size(), 5u);
    // One button for each of the five rows except Parakeet, which is installed.
    EXPECT_EQ(page->voiceModelButton.size(), 4u);
    EXPECT_EQ(page->voiceModelButton.count("parakeet"), 0u);
}

TEST_F(SettingsVoiceModelsTest, TheOthersCardStartsHiddenWithoutAnOtherModelAndShownWithSmall) {
    installParakeet();
    open();
    auto box = page->othersBox.lock();
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isHidden());
    // The field is an optional, and an empty one does not equal false. The check therefore also
    // proves that building the group made the decision.
    EXPECT_EQ(page->voiceOthersExpanded, false);
    EXPECT_NE(ui::formatOutline(ui::outlineLines(*group[4])).find("Other models (3)"), std::string::npos);

    // The decision is stored in the page, so a second first build needs a new page; rebuilding the
    // group alone would keep "hidden".
    page.reset();
    installWhisper("small");
    open();
    box = page->othersBox.lock();
    ASSERT_TRUE(box);
    EXPECT_FALSE(box->isHidden());
    EXPECT_EQ(page->voiceOthersExpanded, true);
    EXPECT_NE(ui::formatOutline(ui::outlineLines(*group[4])).find("Other models (3)"), std::string::npos);
}

// Nothing is installed here. Being named by the settings is enough to open the card, so the user
// can see the model the settings point to.
TEST_F(SettingsVoiceModelsTest, AnActiveOtherModelShowsTheCardEvenWhenMissing) {
    settings().setVoiceEngine("whisper");
    settings().setVoiceModel("medium");
    open();
    EXPECT_EQ(page->voiceOthersExpanded, true);
}

TEST_F(SettingsVoiceModelsTest, TheDecisionIsKeptAcrossRebuildsAndTheLinkTogglesTheCard) {
    installParakeet();
    open();
    EXPECT_EQ(page->voiceOthersExpanded, false);
    installWhisper("base"); // would decide "shown" on a first build
    rebuildGroup();
    EXPECT_EQ(page->voiceOthersExpanded, false);
    EXPECT_TRUE(page->othersBox.lock()->isHidden());

    page->toggleVoiceOthers();
    EXPECT_EQ(page->voiceOthersExpanded, true);
    // The stored decision flips at once, but the card's visibility is checked only after the
    // queued work has run.
    Scheduler::runUntilIdle();
    EXPECT_FALSE(page->othersBox.lock()->isHidden());
    page->toggleVoiceOthers();
    Scheduler::runUntilIdle();
    EXPECT_EQ(page->voiceOthersExpanded, false);
    EXPECT_TRUE(page->othersBox.lock()->isHidden());

    // An absent decision counts as hidden: the first toggle shows.
    page->voiceOthersExpanded.reset();
    page->toggleVoiceOthers();
    EXPECT_EQ(page->voiceOthersExpanded, true);
}

TEST_F(SettingsVoiceModelsTest, RowsOfferUseAndDeleteForInstalledAndOnlyDeleteForTheActiveOne) {
    installParakeet();
    installWhisper("small");
    settings().setVoiceEngine("parakeet");
    open();

    // The active row: only the trash button, both labels in the accent colour.
    EXPECT_FALSE(find("voice.use.parakeet"));
    auto& trash = button("voice.delete.parakeet");
    EXPECT_TRUE(trash.title().empty());
    EXPECT_TRUE(trash.isImageOnly());
    EXPECT_EQ(trash.toolTip(), "Delete");
    // The tag is the row's index in the list: 0 for Parakeet, 2 for small, 3 for medium. The row
    // actions find their model by it, so the tags have to follow the order of unifiedCatalog.
    EXPECT_EQ(trash.tag(), 0);
    EXPECT_FALSE(find("voice.download.parakeet"));
    EXPECT_EQ(status("parakeet"), "~465 MB  ·  In use");
    EXPECT_EQ(page->voiceModelStatus.at("parakeet")->textColor(), DS::coral.withAlpha(0.85));
    auto* parakeetRow = find("voice.model.parakeet");
    ASSERT_TRUE(parakeetRow);
    std::vector<ui::Label*> labels;
    // Takes a view before its children, so labels[0] is the first label of the row, which is the
    // model's name.
    std::function<void(ui::View&)> collect = [&](ui::View& v) {
        if (auto* l = dynamic_cast<ui::Label*>(&v)) labels.push_back(l);
        for (const auto& s : v.subviews()) collect(*s);
    };
    collect(*parakeetRow);
    ASSERT_GE(labels.size(), 2u);
    EXPECT_EQ(labels[0]->text(), "Parakeet v3");
    EXPECT_EQ(labels[0]->textColor(), DS::coral);
    EXPECT_EQ(labels[0]->font().weight, ui::FontWeight::semibold);

    // Installed, not active: Use and the trash button.
    EXPECT_EQ(button("voice.use.small").title(), "Use");
    EXPECT_EQ(button("voice.use.small").tag(), 2);
    EXPECT_TRUE(find("voice.delete.small"));
    // The same label serves three states. After the size it says "In use" for the active model,
    // "Installed" for a model on disk, and the model's own note for a missing one.
    EXPECT_EQ(status("small"), "466 MB  ·  Installed");
    EXPECT_EQ(page->voiceModelStatus.at("small")->textColor(), ui::Color::secondaryLabel());

    // Missing: Download with its note.
    EXPECT_EQ(downloadButton("medium").title(), "Download");
    EXPECT_EQ(downloadButton("medium").tag(), 3);
    EXPECT_TRUE(downloadButton("medium").isEnabled());
    EXPECT_EQ(status("medium"), "1.5 GB  ·  higher accuracy, slower");
    EXPECT_FALSE(find("voice.use.medium"));
    EXPECT_FALSE(find("voice.delete.medium"));

    // The help names the row and carries the memory note.
    std::vector<HelpButton*> helps;
    std::function<void(ui::View&)> collectHelp = [&](ui::View& v) {
        if (auto* h = dynamic_cast<HelpButton*>(&v)) helps.push_back(h);
        for (const auto& s : v.subviews()) collectHelp(*s);
    };
    collectHelp(*find("voice.model.large-v3-turbo"));
    ASSERT_EQ(helps.size(), 1u);
    EXPECT_EQ(helps[0]->rowTitle(), "Whisper Large v3 Turbo");
    EXPECT_NE(helps[0]->helpText().find(L10n::t("model.memNote")), std::string::npos);
    // A placeholder left in the text would mean that the memory note was never filled in.
    EXPECT_EQ(helps[0]->helpText().find("%@"), std::string::npos);
}

TEST_F(SettingsVoiceModelsTest, AnActiveSettingWithoutItsModelIsNotShownAsActive) {
    settings().setVoiceEngine("whisper");
    settings().setVoiceModel("medium");
    open();
    // The settings name medium but its file is missing, so the row is drawn as a missing one with
    // a Download button: installed is checked before active.
    EXPECT_EQ(status("medium"), "1.5 GB  ·  higher accuracy, slower");
    EXPECT_TRUE(page->voiceModelButton.count("medium"));
}

// Activation

TEST_F(SettingsVoiceModelsTest, UseWritesTheEngineWarmsItAndRebuildsOnTheNextTurn) {
    installParakeet();
    installWhisper("small");
    open();
    const auto before = page->contentStack;
    button("voice.use.small").performClick();
    EXPECT_EQ(settings().voiceEngine(), "whisper");
    EXPECT_EQ(settings().voiceModel(), "small");
    EXPECT_EQ(voice.preloads, 1);
    // Settings and warm-up happen within the click, while the rebuild waits for the next turn, so
    // the handler is done before the page is replaced.
    EXPECT_EQ(page->contentStack, before); // queued, not at once
    Scheduler::advance(0);
    EXPECT_TRUE(rebuiltSince(before));

    // Parakeet writes only the engine.
    page->activateModel(page->unifiedCatalog[0]);
    EXPECT_EQ(settings().voiceEngine(), "parakeet");
    // The Whisper choice survives a switch to Parakeet, so going back to the Whisper engine finds
    // the model last used.
    EXPECT_EQ(settings().voiceModel(), "small");
    EXPECT_EQ(voice.preloads, 2);
}

TEST_F(SettingsVoiceModelsTest, TheQueuedRebuildOfAColumnThatIsGoneDoesNothing) {
    installWhisper("small");
    open();
    button("voice.use.small").performClick();
    // The rows, their holder and the page all have to go before the queue runs. The rebuild is
    // still queued then and must cope with a column that no longer exists.
    group.clear();
    holder.reset();
    page.reset();
    Scheduler::runUntilIdle();
    EXPECT_EQ(settings().voiceModel(), "small");
}

TEST_F(SettingsVoiceModelsTest, AStaleTagDoesNothingInAnyRowAction) {
    installParakeet();
    installWhisper("small");
    settings().setVoiceEngine("whisper");
    settings().setVoiceModel("small");
    open();
    // The list has indexes 0 to 4, so 5 is the first one past its end, and -1 checks the lower
    // bound.
    for (int tag : {5, 99, -1}) {
        auto stale = std::make_shared<ui::Button>("Use");
        stale->setTag(tag);
        page->activateModelAction(*stale);
        page->downloadModelAction(*stale);
        page->deleteModelAction(*stale);
        // The actions look the tag up before they touch the button, so a refused press does not
        // leave it disabled.
        EXPECT_TRUE(stale->isEnabled());
    }
    Scheduler::runUntilIdle();
    EXPECT_EQ(settings().voiceEngine(), "whisper");
    EXPECT_EQ(settings().voiceModel(), "small");
    EXPECT_EQ(voice.preloads, 0);
    EXPECT_TRUE(downloads.empty());
    EXPECT_FALSE(page->downloadingModelId);
    EXPECT_TRUE(ui::Alert::shown().empty());
    EXPECT_TRUE(ModelDownloader::shared().isInstalled("small"));
}

// Downloads

TEST_F(SettingsVoiceModelsTest, PressingDownloadStartsTheRowsDownloadShowingZeroPercent) {
    open();
    // The reference stays good through the press, because starting a download changes the existing
    // button and builds no new rows.
    auto& medium = downloadButton("medium");
    startDownload("medium");
    EXPECT_EQ(downloads.back().name, "medium");
    EXPECT_EQ(page->downloadingModelId, "medium");
    EXPECT_EQ(page->downloadProgress, 0);
    // -1 means that no tenth has been logged yet. With 0 instead, the first report below 10 %
    // would be taken as already logged.
    EXPECT_EQ(page->dlLoggedDecile, -1);
    EXPECT_FALSE(medium.isEnabled());
    EXPECT_EQ(medium.title(), "0%");
    ASSERT_TRUE(page->dlStallTimer);
    EXPECT_TRUE(page->dlStallTimer->isValid());
    EXPECT_TRUE(page->dlStallTimer->repeats());
    // The check runs every 15 s for as long as the download lasts, so a stall is noticed up to 15
    // s after its limit has passed.
    EXPECT_EQ(page->dlStallTimer->interval(), 15);
}

TEST_F(SettingsVoiceModelsTest, ADownloadWhileAnotherRunsDoesNothingAndItsButtonStaysEnabled) {
    open();
    startDownload("medium");
    downloadButton("base").performClick();
    EXPECT_EQ(downloads.size(), 1u);
    EXPECT_EQ(page->downloadingModelId, "medium");
    EXPECT_TRUE(downloadButton("base").isEnabled());
    EXPECT_EQ(downloadButton("base").title(), "Download");

    // The streaming model's download counts as one too.
    downloads.back().done(false);
    page->downloadingModelId = "eou-streaming";
    downloadButton("base").performClick();
    EXPECT_EQ(downloads.size(), 1u);
}

TEST_F(SettingsVoiceModelsTest, ProgressLogsEachTenthOnceAndShowsThePercentOnTheRow) {
    open();
    const double downloadWidth = downloadButton("medium").frame().width;
    auto& download = startDownload("medium");
    // 0.05 lies in tenth 0, which is logged; the repeat lies in the same tenth and is not. 0.12
    // opens tenth 1, so two lines are written in all.
    download.progress(0.05);
    download.progress(0.05);
    download.progress(0.12);
    EXPECT_EQ(logCountOf("модель medium: скачано 5%"), 1);
    EXPECT_EQ(logCountOf("модель medium: скачано 12%"), 1);
    EXPECT_EQ(logCountOf("модель medium: скачано"), 2);
    EXPECT_EQ(page->dlLoggedDecile, 1);
    // The label puts a space before the sign and the button does not.
    EXPECT_EQ(status("medium"), "12 %");
    EXPECT_EQ(statusTip("medium"), "");
    EXPECT_EQ(downloadButton("medium").title(), "12%");
    EXPECT_FALSE(downloadButton("medium").isEnabled());
    EXPECT_DOUBLE_EQ(page->downloadProgress, 0.12);
    // The row was laid out again in place: the narrower title, the same height.
    EXPECT_GT(downloadWidth, 0);
    EXPECT_LT(downloadButton("medium").frame().width, downloadWidth);
    EXPECT_EQ(downloadButton("medium").frame().width, downloadButton("medium").fittingSize().width);

    // Whole percents are truncated; a jump past several tenths logs once.
    download.progress(0.459);
    EXPECT_EQ(status("medium"), "45 %");
    EXPECT_EQ(logCountOf("модель medium: скачано 45%"), 1);
    EXPECT_EQ(logCountOf("модель medium: скачано"), 3);
}

TEST_F(SettingsVoiceModelsTest, AStalledDownloadShowsItAtTheNextCheckAndLogsEveryCheckUntilProgress) {
    open();
    auto& download = startDownload("medium");
    // The report comes at 10 s, and a check counts from the last progress. At 15, 30 and 45 s its
    // age is 5, 20 and 35 s, so none of these checks finds a stall.
    Scheduler::advance(10);
    download.progress(0.2);
    // The checks at 15, 30, 45 and 60 s: at 60 s the report is 50 s old.
    Scheduler::advance(35.5);
    EXPECT_EQ(status("medium"), "20 %");
    EXPECT_EQ(logCountOf("скачивание застряло"), 0);
    Scheduler::advance(15);
    EXPECT_EQ(status("medium"), "Download stalled");
    EXPECT_EQ(
        statusTip("medium"),
        "The download has been stuck at 20% for over 45 seconds. Check the network or VPN and try again.");
    EXPECT_EQ(logCountOf("модель medium: скачивание застряло на 20% (без прогресса 50с) — вероятно, сеть до "
                         "Hugging Face"),
              1);
    // The check at 75 s: the last progress was at 10 s, hence 65. The line is written at each
    // check, not once per stall.
    Scheduler::advance(15);
    EXPECT_EQ(logCountOf("скачивание застряло"), 2);
    EXPECT_EQ(logCountOf("(без прогресса 65с)"), 1);
    Scheduler::advance(15);
    EXPECT_EQ(logCountOf("скачивание застряло"), 3);

    // A report of the same fraction is no progress; a new one restores the row and ends the stall.
    download.progress(0.2);
    EXPECT_EQ(status("medium"), "20 %");
    EXPECT_EQ(statusTip("medium"), "");
    Scheduler::advance(15);
    EXPECT_EQ(logCountOf("скачивание застряло"), 4);
    // New progress at 105.5 s restarts the count. The checks at 120, 135 and 150 s find it at most
    // 44.5 s old, just under the limit; the one at 165 s finds 59.5 s and logs the fifth line.
    download.progress(0.25);
    EXPECT_EQ(status("medium"), "25 %");
    EXPECT_EQ(statusTip("medium"), "");
    Scheduler::advance(45);
    EXPECT_EQ(logCountOf("скачивание застряло"), 4);
    Scheduler::advance(15);
    EXPECT_EQ(logCountOf("скачивание застряло"), 5);
}

TEST_F(SettingsVoiceModelsTest, ASuccessStopsTheCheckAndActivatesTheModel) {
    installParakeet();
    open();
    const auto before = page->contentStack;
    auto& download = startDownload("medium");
    download.progress(0.5);
    // Held weakly so that the test does not keep the timer alive. It may be destroyed or just
    // invalid afterwards; either way it no longer fires.
    std::weak_ptr<platform::dispatch::Timer> timer = page->dlStallTimer;
    // The file is in place before success is reported, as it is after a real download; the rebuilt
    // rows then find the model installed.
    installWhisper("medium");
    download.done(true);
    EXPECT_FALSE(page->downloadingModelId);
    EXPECT_FALSE(page->dlStallTimer);
    EXPECT_FALSE(timer.lock() && timer.lock()->isValid());
    EXPECT_EQ(settings().voiceEngine(), "whisper");
    EXPECT_EQ(settings().voiceModel(), "medium");
    EXPECT_EQ(voice.preloads, 1);
    Scheduler::advance(0);
    EXPECT_TRUE(rebuiltSince(before));
    EXPECT_TRUE(ui::Alert::shown().empty());
    // No stall check is left running.
    Scheduler::advance(120);
    EXPECT_EQ(logCountOf("скачивание застряло"), 0);
}

TEST_F(SettingsVoiceModelsTest, AFailureRebuildsThePageWithoutAnAlertAndActivatesNothing) {
    installParakeet();
    open();
    const auto before = page->contentStack;
    auto& download = startDownload("medium");
    download.progress(0.3);
    download.done(false);
    EXPECT_FALSE(page->downloadingModelId);
    EXPECT_FALSE(page->dlStallTimer);
    // There is no scheduler turn before this check: a failure rebuilds within the call, whereas a
    // success goes through activation and its queued rebuild.
    EXPECT_TRUE(rebuiltSince(before));
    EXPECT_TRUE(ui::Alert::shown().empty());
    EXPECT_EQ(settings().voiceEngine(), "parakeet");
    EXPECT_EQ(voice.preloads, 0);
    Scheduler::advance(120);
    EXPECT_EQ(logCountOf("скачивание застряло"), 0);

    // The row offers Download again, and a new download may start.
    rebuildGroup();
    EXPECT_TRUE(downloadButton("medium").isEnabled());
    EXPECT_EQ(downloadButton("medium").title(), "Download");
    startDownload("base");
}

TEST_F(SettingsVoiceModelsTest, AnImmediateRefusalOfTheDownloaderEndsTheDownloadAtOnce) {
    VoiceModelDownloads::shared().whisper = [](const std::string&, VoiceModelDownloads::Progress,
                                               VoiceModelDownloads::Done done) { done(false); };
    // The hook answers before it returns, so the end of the download arrives while the page is
    // still inside the press. The id and the timer have to be set before the hook is called: set
    // afterwards, they would outlive a download that is already over.
    open();
    const auto before = page->contentStack;
    downloadButton("small").performClick();
    EXPECT_FALSE(page->downloadingModelId);
    EXPECT_FALSE(page->dlStallTimer);
    EXPECT_TRUE(rebuiltSince(before));
}

TEST_F(SettingsVoiceModelsTest, ARebuildDuringADownloadKeepsShowingItsProgress) {
    open();
    auto& download = startDownload("medium");
    download.progress(0.37);
    // A new row takes its percentage from the page's downloadProgress. The label starts with the
    // usual size and note, and the next report brings it back in step with the button.
    rebuildGroup();
    auto& rebuilt = downloadButton("medium");
    EXPECT_FALSE(rebuilt.isEnabled());
    EXPECT_EQ(rebuilt.title(), "37%");
    EXPECT_EQ(status("medium"), "1.5 GB  ·  higher accuracy, slower");
    // The callback was handed out before the rebuild, yet it changes the new row, because the page
    // finds the controls by model id at each report.
    download.progress(0.4);
    EXPECT_EQ(status("medium"), "40 %");
    EXPECT_EQ(rebuilt.title(), "40%");
}

TEST_F(SettingsVoiceModelsTest, TheParakeetDownloadHandsItsReportsToTheMainQueue) {
    open();
    auto& download = startDownload("parakeet");
    EXPECT_EQ(download.name, "parakeet");
    EXPECT_EQ(page->downloadingModelId, "parakeet");
    // Parakeet's reports are put on the main queue before they touch a control, unlike the Whisper
    // reports above, which show within the call.
    download.progress(0.61);
    EXPECT_EQ(downloadButton("parakeet").title(), "0%"); // not yet: on the main queue's next turn
    Scheduler::advance(0);
    EXPECT_EQ(downloadButton("parakeet").title(), "61%");
    EXPECT_EQ(status("parakeet"), "61 %");
    EXPECT_EQ(logCountOf("модель parakeet: скачано 61%"), 1);
    installParakeet();
    // The end is handled within the call, so the settings can be read without another turn.
    download.done(true);
    EXPECT_EQ(settings().voiceEngine(), "parakeet");
    EXPECT_EQ(voice.preloads, 1);
}

TEST_F(SettingsVoiceModelsTest, ADownloadsReportsResultAndStallCheckForAColumnThatIsGoneDoNothing) {
    installParakeet();
    open();
    auto download = startDownload("medium");
    std::weak_ptr<platform::dispatch::Timer> timer = page->dlStallTimer;
    std::weak_ptr<DetailVC> weakPage = page;
    group.clear();
    holder.reset();
    page.reset();
    // The recorded callbacks and the timer are both still alive here, so this proves that neither
    // owns the page. A strong reference in either would keep a closed page alive until the
    // download ended.
    ASSERT_TRUE(weakPage.expired()) << "something still holds the page column";

    // Each callback looks for the page first and returns when it is gone, so nothing is logged and
    // the finished model is not activated.
    download.progress(0.5);
    download.done(true);
    Scheduler::advance(0);
    EXPECT_EQ(logCountOf("скачано"), 0);
    EXPECT_EQ(settings().voiceEngine(), "parakeet");
    EXPECT_EQ(voice.preloads, 0);
    // The first check finds the column gone and stops the timer, which the run loop then lets go.
    Scheduler::advance(15);
    EXPECT_FALSE(timer.lock() && timer.lock()->isValid());
    Scheduler::advance(15);
    EXPECT_TRUE(timer.expired());
    EXPECT_EQ(logCountOf("скачивание застряло"), 0);
}

TEST_F(SettingsVoiceModelsTest, ASilentDownloadOfAColumnThatIsGoneLeavesNoTimerBehind) {
    open();
    startDownload("large-v3-turbo");
    std::weak_ptr<platform::dispatch::Timer> timer = page->dlStallTimer;
    group.clear();
    holder.reset();
    page.reset();
    // Covers the checks at 15 and 30 s. The first finds no column and stops the timer, although
    // neither progress nor an end was ever reported.
    Scheduler::advance(31);
    EXPECT_TRUE(timer.expired());
    Scheduler::runUntilIdle();
    EXPECT_EQ(logCountOf("скачивание застряло"), 0);
}

// Deletion

TEST_F(SettingsVoiceModelsTest, DeletingAsksWithTheWarningAndCancelKeepsTheModel) {
    installWhisper("small");
    open();
    // Cancel is button 1 here, since Delete comes first. The history card's questions have it the
    // other way round, with keeping at 0.
    ui::Alert::scriptAnswers({1});
    button("voice.delete.small").performClick();
    ASSERT_EQ(ui::Alert::shown().size(), 1u);
    const ui::Alert& asked = ui::Alert::shown().front();
    EXPECT_EQ(asked.alertStyle, ui::AlertStyle::warning);
    EXPECT_EQ(asked.messageText, "Delete the Whisper Small model?");
    EXPECT_EQ(asked.informativeText, L10n::t("voice.delConfirmSub"));
    EXPECT_EQ(asked.buttons(), (std::vector<std::string>{"Delete", "Cancel"}));
    EXPECT_TRUE(asked.isDestructive(0));
    EXPECT_FALSE(asked.isDestructive(1));
    Scheduler::runUntilIdle();
    EXPECT_TRUE(ModelDownloader::shared().isInstalled("small"));
    EXPECT_TRUE(button("voice.delete.small").isEnabled());
}

TEST_F(SettingsVoiceModelsTest, DeletingAnInactiveModelRemovesItAndRebuildsThePage) {
    installParakeet();
    installWhisper("small");
    open();
    const auto before = page->contentStack;
    auto& trash = button("voice.delete.small");
    // No answer is scripted, and the question is then taken as answered with its first button,
    // Delete. Other deletion tests rely on this too.
    trash.performClick();
    // The button is disabled within the press, while the deletion ends on a later turn; a second
    // press in between can therefore not start another.
    EXPECT_FALSE(trash.isEnabled());
    EXPECT_EQ(trash.toolTip(), "Deleting…");
    Scheduler::runUntilIdle();
    EXPECT_FALSE(ModelDownloader::shared().isInstalled("small"));
    EXPECT_TRUE(rebuiltSince(before));
    EXPECT_EQ(settings().voiceEngine(), "parakeet");
    EXPECT_EQ(voice.preloads, 0);
}

TEST_F(SettingsVoiceModelsTest, DeletingTheActiveWhisperModelWithParakeetInstalledActivatesParakeet) {
    installParakeet();
    installWhisper("small");
    // Medium is a possible fallback as well, so the test also shows that Parakeet is preferred
    // when both are installed.
    installWhisper("medium");
    settings().setVoiceEngine("whisper");
    settings().setVoiceModel("small");
    open();
    button("voice.delete.small").performClick();
    Scheduler::runUntilIdle();
    EXPECT_FALSE(ModelDownloader::shared().isInstalled("small"));
    EXPECT_EQ(settings().voiceEngine(), "parakeet");
    EXPECT_EQ(voice.preloads, 1);
}

TEST_F(SettingsVoiceModelsTest, DeletingTheActiveParakeetWithOnlyMediumActivatesMedium) {
    installParakeet();
    installWhisper("medium");
    settings().setVoiceEngine("parakeet");
    open();
    button("voice.delete.parakeet").performClick();
    EXPECT_EQ(ui::Alert::shown().back().messageText, "Delete the Parakeet v3 model?");
    Scheduler::runUntilIdle();
    EXPECT_FALSE(ParakeetEngine::modelInstalled());
    // A fallback to a Whisper model writes the engine and the model, as Use does, and warms the
    // engine up once.
    EXPECT_EQ(settings().voiceEngine(), "whisper");
    EXPECT_EQ(settings().voiceModel(), "medium");
    EXPECT_EQ(voice.preloads, 1);
}

TEST_F(SettingsVoiceModelsTest, DeletingTheOnlyActiveModelLeavesTheSettingsNamingIt) {
    installWhisper("small");
    settings().setVoiceEngine("whisper");
    settings().setVoiceModel("small");
    open();
    const auto before = page->contentStack;
    button("voice.delete.small").performClick();
    Scheduler::runUntilIdle();
    EXPECT_FALSE(ModelDownloader::shared().isInstalled("small"));
    // With no other model installed there is nothing to fall back to. The settings keep the old
    // name and the engine is not warmed up, as its model is gone.
    EXPECT_EQ(settings().voiceEngine(), "whisper");
    EXPECT_EQ(settings().voiceModel(), "small");
    EXPECT_EQ(voice.preloads, 0);
    EXPECT_TRUE(rebuiltSince(before));
}

TEST_F(SettingsVoiceModelsTest, ADeleteOfTheModelBeingDownloadedIsRefused) {
    installWhisper("small");
    open();
    // Set by hand, because a row for an installed model has no Download button to start from.
    page->downloadingModelId = "small";
    button("voice.delete.small").performClick();
    // The refusal comes before the question, so the user is not asked about a deletion that would
    // not happen.
    EXPECT_TRUE(ui::Alert::shown().empty());
    Scheduler::runUntilIdle();
    EXPECT_TRUE(ModelDownloader::shared().isInstalled("small"));
}

TEST_F(SettingsVoiceModelsTest, ADeletionThatEndsAfterTheColumnIsGoneActivatesNothing) {
    installParakeet();
    installWhisper("small");
    settings().setVoiceEngine("whisper");
    settings().setVoiceModel("small");
    open();
    button("voice.delete.small").performClick();
    // The question was already confirmed, so the deletion goes on without the page and the file
    // goes away. Only the step after it, the switch to Parakeet, needs the column and is left out.
    group.clear();
    holder.reset();
    page.reset();
    Scheduler::runUntilIdle();
    EXPECT_FALSE(ModelDownloader::shared().isInstalled("small"));
    EXPECT_EQ(settings().voiceEngine(), "whisper");
    EXPECT_EQ(voice.preloads, 0);
}

// The language

TEST_F(SettingsVoiceModelsTest, TheLanguagePopUpSelectsTheStoredCodeAndRussianForAnUnknownOne) {
    auto column = DetailVC::make(600, true);
    auto popup = column->voiceLangPopup();
    EXPECT_EQ(popup->itemTitles(), (std::vector<std::string>{"Auto-detect", "Русский", "English"}));
    EXPECT_EQ(popup->indexOfSelectedItem(), 0);
    settings().setVoiceLanguage("en");
    EXPECT_EQ(column->voiceLangPopup()->indexOfSelectedItem(), 2);

    // A code outside the list selects Russian, at index 1. This is only what the pop-up shows: the
    // stored "de" stays until the user picks an item.
    settings().setVoiceLanguage("de");
    popup = column->voiceLangPopup();
    EXPECT_EQ(popup->indexOfSelectedItem(), 1);
    EXPECT_EQ(popup->titleOfSelectedItem(), "Русский");
    Scheduler::runUntilIdle();
    EXPECT_EQ(settings().voiceLanguage(), "de");

    popup->userSelectItem(2);
    EXPECT_EQ(settings().voiceLanguage(), "en");
    popup->userSelectItem(0);
    EXPECT_EQ(settings().voiceLanguage(), "auto");
}

TEST_F(SettingsVoiceModelsTest, ALanguageIndexOutsideTheListWritesNothing) {
    auto column = DetailVC::make(600, true);
    settings().setVoiceLanguage("ru");
    ui::PopUpButton odd;
    odd.addItems({"a", "b", "c", "d"});
    // There are three languages, so index 3 is the first one past the end, and -1 below is a
    // pop-up with nothing selected.
    odd.selectItem(3);
    column->voiceLangChanged(odd);
    odd.selectItem(-1);
    column->voiceLangChanged(odd);
    EXPECT_EQ(settings().voiceLanguage(), "ru");
}

// The streaming model

bool storedStreaming() { return platform::foundation::UserDefaults::standard().boolForKey("voiceStreaming"); }

TEST_F(SettingsVoiceModelsTest, StreamingOnAsksForItsModelAndCancelTurnsItOff) {
    auto column = DetailVC::make(600, true);
    // Made already on, as the user's press leaves it; the handler reads the new state from the
    // switch it is given.
    auto toggle = std::make_shared<ui::Switch>(true);
    ui::Alert::scriptAnswers({1});
    column->toggleVoiceStreaming(*toggle);
    ASSERT_EQ(ui::Alert::shown().size(), 1u);
    EXPECT_EQ(ui::Alert::shown()[0].messageText, L10n::t("voice.streamDlTitle"));
    EXPECT_EQ(ui::Alert::shown()[0].informativeText, L10n::t("voice.streamDlSub"));
    EXPECT_EQ(ui::Alert::shown()[0].buttons(), (std::vector<std::string>{"Download", "Cancel"}));
    // The switch and the stored setting have to go back together, or the page would show streaming
    // as on with no model to run it.
    EXPECT_FALSE(toggle->isOn());
    EXPECT_FALSE(storedStreaming());
    EXPECT_TRUE(downloads.empty());
    EXPECT_FALSE(column->downloadingModelId);
}

TEST_F(SettingsVoiceModelsTest, AFailedStreamingDownloadSaysSoAndTurnsTheSwitchOff) {
    auto column = DetailVC::make(600, true);
    auto toggle = std::make_shared<ui::Switch>(true);
    column->toggleVoiceStreaming(*toggle);
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].name, "eou-streaming");
    EXPECT_EQ(column->downloadingModelId, "eou-streaming");
    // The setting is stored as soon as the download begins and is taken back only if it fails.
    EXPECT_TRUE(storedStreaming());
    downloads[0].done(false);
    EXPECT_FALSE(column->downloadingModelId);
    // The first alert is the question, answered by its default button Download; the second reports
    // the outcome.
    ASSERT_EQ(ui::Alert::shown().size(), 2u);
    EXPECT_EQ(ui::Alert::shown()[1].messageText, L10n::t("voice.streamDlFail"));
    EXPECT_FALSE(toggle->isOn());
    EXPECT_FALSE(storedStreaming());
}

TEST_F(SettingsVoiceModelsTest, AStreamingDownloadThatSucceedsKeepsTheSettingOn) {
    auto column = DetailVC::make(600, true);
    auto toggle = std::make_shared<ui::Switch>(true);
    column->toggleVoiceStreaming(*toggle);
    ASSERT_EQ(downloads.size(), 1u);
    downloads[0].done(true);
    ASSERT_EQ(ui::Alert::shown().size(), 2u);
    EXPECT_EQ(ui::Alert::shown()[1].messageText, L10n::t("voice.streamDlOk"));
    // The setting was stored at the start, so a success has nothing more to write.
    EXPECT_TRUE(toggle->isOn());
    EXPECT_TRUE(storedStreaming());
}

TEST_F(SettingsVoiceModelsTest, AFailedStreamingDownloadAfterItsSwitchIsGoneStillTurnsTheSettingOff) {
    auto column = DetailVC::make(600, true);
    auto toggle = std::make_shared<ui::Switch>(true);
    column->toggleVoiceStreaming(*toggle);
    // A rebuild of the page can remove the switch during the download. The callback does not need
    // it in order to turn the setting off, so a failure cannot leave streaming on.
    toggle.reset();
    downloads[0].done(false);
    EXPECT_FALSE(storedStreaming());
}

TEST_F(SettingsVoiceModelsTest, StreamingOnWhileADownloadRunsOrOffOnlyStoresTheSetting) {
    auto column = DetailVC::make(600, true);
    // One id covers all downloads, so a running model download keeps the streaming one from
    // starting. The setting is stored all the same, without a question.
    column->downloadingModelId = "medium";
    auto toggle = std::make_shared<ui::Switch>(true);
    column->toggleVoiceStreaming(*toggle);
    EXPECT_TRUE(storedStreaming());
    EXPECT_TRUE(ui::Alert::shown().empty());
    EXPECT_TRUE(downloads.empty());
    toggle->setOn(false);
    column->toggleVoiceStreaming(*toggle);
    EXPECT_FALSE(storedStreaming());
    EXPECT_TRUE(ui::Alert::shown().empty());
    // A model download refuses to start while the streaming model downloads.
    column->downloadingModelId.reset();
    toggle->setOn(true);
    column->toggleVoiceStreaming(*toggle);
    ASSERT_EQ(downloads.size(), 1u);
    // No group was built here, so the list that the tags refer to is filled by hand. Left empty,
    // it would make the tag stale, and the test would pass without reaching the check for a
    // running download.
    column->unifiedCatalog = column->unifiedModels();
    auto press = std::make_shared<ui::Button>("Download");
    // Index 1 is base, a valid row that is not installed, so the running download is what stops
    // the press.
    press->setTag(1);
    column->downloadModelAction(*press);
    EXPECT_EQ(downloads.size(), 1u);
    EXPECT_EQ(column->downloadingModelId, "eou-streaming");
}

} // namespace
} // namespace quorvel::test
