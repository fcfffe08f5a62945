// The save panel's scripted answers and when its completion runs, and the content types it filters by.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/ContentType.hpp"
#include "platform/ui/SavePanel.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"

namespace savepaneltest {

namespace ui = platform::ui;
namespace dispatch = platform::dispatch;
using Path = std::filesystem::path;

// Drives the save panel without a user: a test queues answers with scriptAnswer, begins a panel,
// and runs the main queue so that the completion is called. What came of it is read from the
// response, from the panel's url and from the record in SavePanel::runs. Answers and runs are
// shared by all panels, so a test that queues several must begin its panels in the same order. The
// content type tests at the end check the extension lookup and the type tree by themselves.
class SavePanelTest : public quorvel::test::PlatformTest {
  protected:
    std::shared_ptr<ui::SavePanel> textPanel() const {
        auto panel = ui::SavePanel::make();
        panel->allowedContentTypes = {ui::ContentType::plainText};
        panel->nameFieldStringValue = "Notes-2026-01-02-030405.txt";
        return panel;
    }

    // Begins the panel and lets the main queue run; the answers its completion got.
    std::vector<ui::ModalResponse> answered(const std::shared_ptr<ui::SavePanel>& panel) {
        // The completion holds a reference to this local, so the queue has to run before the
        // function returns. One response is expected, but all are collected so that a second call
        // would be seen.
        std::vector<ui::ModalResponse> responses;
        panel->begin([&responses](ui::ModalResponse r) { responses.push_back(r); });
        dispatch::Scheduler::runUntilIdle();
        return responses;
    }

    quorvel::test::TemporaryFolder folder;
};

TEST_F(SavePanelTest, TheCompletionRunsLaterOnTheMainQueueOnce) {
    ui::SavePanel::scriptAnswer({folder.path() / "a.txt"});
    std::weak_ptr<ui::SavePanel> weak;
    int calls = 0;
    bool onMain = false;
    std::optional<Path> seen;
    {
        auto panel = textPanel();
        weak = panel;
        // Takes a raw pointer on purpose: a shared one would itself keep the panel alive, and the
        // check below that the pending answer does so would prove nothing.
        panel->begin([&, raw = panel.get()](ui::ModalResponse r) {
            ++calls;
            onMain = platform::dispatch::isMainThread();
            EXPECT_EQ(r, ui::ModalResponse::OK);
            if (auto url = raw->url()) seen = url->path();
        });
        // begin returns before the completion has run, and the panel has no url until then,
        // although its answer was queued beforehand.
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(panel->url(), std::nullopt);
    }
    // Nobody holds the panel now but its own pending answer.
    EXPECT_FALSE(weak.expired());
    dispatch::Scheduler::runUntilIdle();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(onMain);
    EXPECT_EQ(seen, folder.path() / "a.txt");
    // Moves the scheduler on to show that no second call was waiting for later.
    dispatch::Scheduler::advance(10);
    EXPECT_EQ(calls, 1);
    // Once the answer is delivered the panel is let go, so a panel that nobody else holds ends
    // here.
    EXPECT_TRUE(weak.expired());
}

TEST_F(SavePanelTest, AnswersAreTakenInOrder) {
    const auto dir = folder.path();
    std::ofstream(dir / "old.txt") << "old";
    std::filesystem::create_directory(dir / "sub");
    struct Case {
        std::optional<Path> answer;
        std::optional<Path> chosen;
        bool replaced;
        std::string refused;
    };
    // An answer ending in a slash names a folder, and the proposed file name is added to it; "sub"
    // without the slash is taken as a file name and refused, as a folder stands there. Extensions
    // are compared without regard to case, so NEW.TXT passes. A cancel and a refusal both choose
    // nothing, but a refusal also gives its reason.
    const Case cases[] = {
        {dir / "new.txt", dir / "new.txt", false, ""},
        {Path(dir.string() + "/"), dir / "Notes-2026-01-02-030405.txt", false, ""},
        {Path((dir / "sub").string() + "/"), dir / "sub" / "Notes-2026-01-02-030405.txt", false, ""},
        {dir / "old.txt", dir / "old.txt", true, ""},
        {dir / "NEW.TXT", dir / "NEW.TXT", false, ""},
        {std::nullopt, std::nullopt, false, ""},
        {dir / "missing" / "a.txt", std::nullopt, false, "no folder " + (dir / "missing").string()},
        {Path((dir / "missing").string() + "/"), std::nullopt, false,
         "no folder " + (dir / "missing").string()},
        {dir / "a.m4a", std::nullopt, false, "the extension \"m4a\" is not of an allowed type"},
        {dir / "a", std::nullopt, false, "the extension \"\" is not of an allowed type"},
        {dir / "sub", std::nullopt, false, "a folder, not a file"},
        {Path("a.txt"), std::nullopt, false, "not an absolute path"},
    };
    // All answers are queued before the first panel begins, so each panel in the loop must take
    // the oldest one left; a wrong order would show as a mismatch in `chosen` or `refused`.
    for (const auto& c : cases) ui::SavePanel::scriptAnswer({c.answer});
    EXPECT_EQ(ui::SavePanel::pendingAnswers(), std::size(cases));
    for (const auto& c : cases) {
        const auto label = c.answer ? c.answer->string() : std::string("cancel");
        auto panel = textPanel();
        const auto responses = answered(panel);
        ASSERT_EQ(responses.size(), 1u) << label;
        // A refused answer reaches the completion as a plain cancel; the reason is found in the
        // run's record alone.
        EXPECT_EQ(responses[0], c.chosen ? ui::ModalResponse::OK : ui::ModalResponse::cancel) << label;
        EXPECT_EQ(panel->url() ? std::optional(panel->url()->path()) : std::nullopt, c.chosen) << label;
        // The newest record belongs to the panel just answered.
        const auto& run = ui::SavePanel::runs().back();
        EXPECT_EQ(run.chosen, c.chosen) << label;
        EXPECT_EQ(run.replaced, c.replaced) << label;
        EXPECT_EQ(run.refused, c.refused) << label;
        EXPECT_EQ(run.proposedName, "Notes-2026-01-02-030405.txt") << label;
        EXPECT_EQ(run.allowedContentTypes, std::vector<std::string>{ui::ContentType::plainText}) << label;
    }
    EXPECT_EQ(ui::SavePanel::pendingAnswers(), 0u);
    // Nothing was written: choosing is not saving.
    EXPECT_FALSE(std::filesystem::exists(dir / "new.txt"));
}

TEST_F(SavePanelTest, AnUnscriptedPanelIsCancelledAndAnyTypeTakesAnyExtension) {
    auto panel = textPanel();
    // With no answer queued the completion still runs, with a cancel, and the run is recorded
    // without a reason for refusal.
    EXPECT_EQ(answered(panel), std::vector{ui::ModalResponse::cancel});
    EXPECT_EQ(panel->url(), std::nullopt);
    ASSERT_EQ(ui::SavePanel::runs().size(), 1u);
    EXPECT_EQ(ui::SavePanel::runs()[0].chosen, std::nullopt);
    EXPECT_EQ(ui::SavePanel::runs()[0].refused, "");

    ui::SavePanel::scriptAnswer({folder.path() / "dump.bin"});
    // This panel is left without allowed types, so the extension "bin" is not checked against any.
    auto any = ui::SavePanel::make();
    EXPECT_EQ(answered(any), std::vector{ui::ModalResponse::OK});
    EXPECT_EQ(any->url()->path(), folder.path() / "dump.bin");
}

TEST_F(SavePanelTest, AnAudioPanelTakesMpeg4AudioOnly) {
    for (const auto& [name, ok] : {std::pair{"clip.m4a", true},
                                   {"clip.M4A", true},
                                   {"clip.mp3", false},
                                   {"clip.mp4", false},
                                   {"clip.txt", false}}) {
        // Nothing but the extension counts here, as none of these files exist.
        ui::SavePanel::scriptAnswer({folder.path() / name});
        auto panel = ui::SavePanel::make();
        panel->allowedContentTypes = {ui::ContentType::mpeg4Audio};
        EXPECT_EQ(answered(panel), std::vector{ok ? ui::ModalResponse::OK : ui::ModalResponse::cancel})
            << name;
    }
}

TEST_F(SavePanelTest, AResetForgetsTheAnswersAndThePanels) {
    ui::SavePanel::scriptAnswer({folder.path() / "a.txt"});
    answered(textPanel());
    // After the first answer is used up and recorded, a second is left waiting, so that the reset
    // has both a run and an answer to clear.
    ui::SavePanel::scriptAnswer({folder.path() / "b.txt"});
    quorvel::test::resetProcess();
    EXPECT_EQ(ui::SavePanel::pendingAnswers(), 0u);
    EXPECT_TRUE(ui::SavePanel::runs().empty());
}

TEST(ContentTypeTest, ExtensionsNameTheirTypes) {
    // The lookup ignores case and wants the extension without its dot: "txt" is known, ".txt" is
    // not. An unknown or empty extension gives no type rather than a general one.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"txt", ui::ContentType::plainText},
        {"TXT", ui::ContentType::plainText},
        {"m4a", ui::ContentType::mpeg4Audio},
        {"mp3", ui::ContentType::audio},
        {"Wav", ui::ContentType::audio},
        {"aif", ui::ContentType::audio},
        {"flac", ui::ContentType::audio},
        {"mp4", ui::ContentType::mpeg4Movie},
        {"mov", ui::ContentType::quickTimeMovie},
        {"m4v", ui::ContentType::movie},
        {"jpg", ui::ContentType::jpeg},
        {"JPEG", ui::ContentType::jpeg},
        {"png", ui::ContentType::png},
        {"docx", std::nullopt},
        {"", std::nullopt},
        {".txt", std::nullopt},
    };
    for (const auto& [ext, type] : cases) EXPECT_EQ(ui::contentTypeForExtension(ext), type) << ext;
}

TEST(ContentTypeTest, TypesConformUpTheTree) {
    namespace T = ui::ContentType;
    // Conforming runs one way, from the special to the general. A type conforms to itself and to
    // what lies above it at any distance, as mpeg4Audio does to audio and on to
    // audiovisualContent, but not to a neighbouring branch such as movie.
    struct Case {
        const char* type;
        const char* to;
        bool conforms;
    };
    const Case cases[] = {
        {T::mpeg4Audio, T::mpeg4Audio, true},
        {T::mpeg4Audio, T::audio, true},
        {T::mpeg4Audio, T::audiovisualContent, true},
        {T::audio, T::mpeg4Audio, false},
        {T::mpeg4Audio, T::movie, false},
        {T::quickTimeMovie, T::movie, true},
        {T::mpeg4Movie, T::audiovisualContent, true},
        {T::mpeg4Movie, T::audio, false},
        {T::plainText, T::audiovisualContent, false},
        {T::plainText, T::data, true},
        {T::png, T::data, true},
        {T::jpeg, T::png, false},
        {T::data, T::plainText, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::conformsTo(c.type, c.to), c.conforms) << c.type << " → " << c.to;
}

} // namespace savepaneltest
