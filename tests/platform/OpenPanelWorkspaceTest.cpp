// The open panel's scripted answers, and the workspace's applications on disk and running.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/OwnApplication.hpp"
#include "platform/ui/Image.hpp"
#include "platform/ui/OpenPanel.hpp"
#include "platform/ui/Workspace.hpp"
#include "support/PlatformFixture.hpp"

namespace {

using namespace platform::ui;
using platform::sim::Desktop;
using Path = std::filesystem::path;

// Answers are queued and panels recorded through static members of OpenPanel, so both belong to
// the process and outlive any single panel object.
class OpenPanelTest : public quorvel::test::PlatformTest {
  protected:
    // Only bundles of applications are allowed here, which is what makes the refusals in the tests
    // below happen.
    static OpenPanel applicationPanel() {
        OpenPanel panel;
        panel.directoryURL = platform::foundation::URL::fileURL("/Applications");
        panel.allowedContentTypes = {ContentType::application};
        return panel;
    }
};

TEST_F(OpenPanelTest, APanelWithNothingScriptedIsCancelled) {
    auto panel = applicationPanel();
    EXPECT_EQ(panel.runModal(), ModalResponse::cancel);
    EXPECT_TRUE(panel.urls().empty());
    EXPECT_EQ(panel.url(), std::nullopt);
    // An assertion, because the next lines index the first record and must not run on an empty
    // list.
    ASSERT_EQ(OpenPanel::shown().size(), 1u);
    EXPECT_EQ(OpenPanel::shown()[0].directory, Path("/Applications"));
    EXPECT_EQ(OpenPanel::shown()[0].chosen, std::nullopt);
    // An empty reason tells a plain cancel from a refused answer, since runModal returns cancel
    // for both.
    EXPECT_EQ(OpenPanel::shown()[0].refused, "");
}

TEST_F(OpenPanelTest, ScriptedAnswersAreTakenInOrder) {
    struct Case {
        std::optional<Path> answer;
        ModalResponse response;
        std::optional<Path> chosen;
        std::string refused;
    };
    // A trailing slash is dropped, so Notes.app/ is chosen as Notes.app. A plain file and a plain
    // folder are both refused under an application panel. The relative Notes.app is refused too,
    // not resolved against the panel's directory.
    const Case cases[] = {
        {Path("/Applications/Notes.app"), ModalResponse::OK, Path("/Applications/Notes.app"), ""},
        {Path("/Applications/Notes.app/"), ModalResponse::OK, Path("/Applications/Notes.app"), ""},
        {std::nullopt, ModalResponse::cancel, std::nullopt, ""},
        {Path("/Applications/readme.txt"), ModalResponse::cancel, std::nullopt, "not an application bundle"},
        {Path("/Applications"), ModalResponse::cancel, std::nullopt, "not an application bundle"},
        {Path("Notes.app"), ModalResponse::cancel, std::nullopt, "not an absolute path"},
    };
    // All six answers are queued before the first panel runs, so the loop below can only match if
    // they come out first in, first out.
    for (const auto& c : cases) OpenPanel::scriptAnswer({c.answer});
    EXPECT_EQ(OpenPanel::pendingAnswers(), std::size(cases));
    for (const auto& c : cases) {
        // Each round needs its own panel but shares the queue; runModal uses up one answer even
        // when it refuses it, which is why none is pending at the end.
        auto panel = applicationPanel();
        const auto label = c.answer ? c.answer->string() : std::string("cancel");
        EXPECT_EQ(panel.runModal(), c.response) << label;
        // A cancelled panel has no url, so the path is read only when there is one, and both sides
        // compare as optionals.
        EXPECT_EQ(panel.url() ? std::optional(panel.url()->path()) : std::nullopt, c.chosen) << label;
        EXPECT_EQ(OpenPanel::shown().back().chosen, c.chosen) << label;
        EXPECT_EQ(OpenPanel::shown().back().refused, c.refused) << label;
    }
    EXPECT_EQ(OpenPanel::pendingAnswers(), 0u);
}

TEST_F(OpenPanelTest, APanelForAnyFileTakesAnyAbsolutePath) {
    OpenPanel::scriptAnswer({Path("/Users/me/notes.txt")});
    // No allowedContentTypes are set, so the extension is not checked and a .txt file is accepted.
    OpenPanel panel;
    EXPECT_EQ(panel.runModal(), ModalResponse::OK);
    EXPECT_EQ(panel.url()->path(), Path("/Users/me/notes.txt"));
}

// A panel of file types takes a file by its extension's type, in any case, and never a folder.
TEST_F(OpenPanelTest, APanelOfFileTypesTakesOnlyFilesOfThoseTypes) {
    // The folder has to exist on disk: album.png passes by its extension, and only the file system
    // can tell that it is a directory.
    const auto folder = std::filesystem::temp_directory_path() / "panel-types";
    std::filesystem::create_directories(folder / "album.png");
    struct Case {
        Path answer;
        std::string refused;
    };
    // An empty reason means the answer is accepted. Photo.JPG shows that case is ignored, and the
    // file named just png is refused because it has no extension at all.
    const Case cases[] = {
        {"/Users/me/shot.png", ""},
        {"/Users/me/Photo.JPG", ""},
        {"/Users/me/photo.jpeg", ""},
        {"/Users/me/clip.mp4", ""},
        {"/Users/me/clip.mov", ""},
        {"/Users/me/report.pdf", "not a file of the panel's types"},
        {"/Users/me/anim.gif", "not a file of the panel's types"},
        {"/Users/me/audio.m4a", "not a file of the panel's types"},
        {"/Users/me/png", "not a file of the panel's types"},
        {folder / "album.png", "a folder, not a file of the panel's types"},
    };
    for (const auto& c : cases) {
        // One answer and one new panel per row, so the last entry of shown() is the record of this
        // row.
        OpenPanel::scriptAnswer({c.answer});
        OpenPanel panel;
        panel.allowedContentTypes = {ContentType::png, ContentType::jpeg, ContentType::mpeg4Movie,
                                     ContentType::quickTimeMovie};
        // The expected response is derived from the reason: a row without one must give OK, a row
        // with one must give cancel.
        EXPECT_EQ(panel.runModal(), c.refused.empty() ? ModalResponse::OK : ModalResponse::cancel)
            << c.answer;
        EXPECT_EQ(OpenPanel::shown().back().refused, c.refused) << c.answer;
        EXPECT_EQ(OpenPanel::shown().back().chosen,
                  c.refused.empty() ? std::optional(c.answer) : std::nullopt)
            << c.answer;
    }
    // The overload with an error code does not throw on a file system error, so a failed cleanup
    // does not fail the test.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

TEST_F(OpenPanelTest, AResetForgetsTheAnswersAndThePanels) {
    // This answer is used up by the panel below and leaves a record in shown(); the second one
    // stays pending. The reset therefore has something to clear in both lists.
    OpenPanel::scriptAnswer({Path("/Applications/Notes.app")});
    auto panel = applicationPanel();
    panel.runModal();
    OpenPanel::scriptAnswer({Path("/Applications/Notes.app")});
    quorvel::test::resetProcess();
    EXPECT_EQ(OpenPanel::pendingAnswers(), 0u);
    EXPECT_TRUE(OpenPanel::shown().empty());
}

using WorkspaceAppsTest = quorvel::test::PlatformTest;

TEST_F(WorkspaceAppsTest, ApplicationsOnDiskAreFoundByIdentifierAndBundle) {
    auto& desktop = Desktop::current();
    desktop.installApplication("com.example.editor", "/Applications/Editor.app");
    // An application without an identifier: the tables below expect it neither to be found by the
    // empty string nor to report an empty identifier.
    desktop.installApplication("", "/Applications/Bare.app");
    // Launched without a path, Notes is expected at /Applications/Notes.app, built from its name;
    // Tool is given its own path, which wins.
    desktop.launch("com.apple.Notes", "Notes");
    desktop.launch("com.example.tool", "Tool", "/Users/me/Tools/Tool.app");
    auto& workspace = Workspace::shared();

    struct Case {
        std::string bundleIdentifier;
        std::optional<Path> bundle;
    };
    // Installed and launched applications are found alike. Spotlight is found though this test
    // never installs it, and the empty identifier finds nothing even though Bare.app was installed
    // with one.
    const Case byIdentifier[] = {
        {"com.example.editor", Path("/Applications/Editor.app")},
        {"com.apple.Notes", Path("/Applications/Notes.app")},
        {"com.example.tool", Path("/Users/me/Tools/Tool.app")},
        {"com.apple.Spotlight", Path("/System/Library/CoreServices/Spotlight.app")},
        {"com.example.gone", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : byIdentifier) {
        const auto url = workspace.urlForApplication(c.bundleIdentifier);
        EXPECT_EQ(url ? std::optional(url->path()) : std::nullopt, c.bundle) << c.bundleIdentifier;
        if (url) {
            EXPECT_TRUE(url->isFileURL());
        }
    }

    struct Reading {
        Path bundle;
        std::optional<std::string> bundleIdentifier;
    };
    // Paths are matched by meaning, not by spelling: a trailing slash and a /./ step still find
    // the bundle. Bare.app, an unknown bundle and a plain folder all give no identifier rather
    // than an empty one.
    const Reading byBundle[] = {
        {"/Applications/Editor.app", "com.example.editor"},
        {"/Applications/Editor.app/", "com.example.editor"},
        {"/Applications/./Notes.app", "com.apple.Notes"},
        {"/Users/me/Tools/Tool.app", "com.example.tool"},
        {"/Applications/Bare.app", std::nullopt},
        {"/Applications/Unknown.app", std::nullopt},
        {"/Applications", std::nullopt},
    };
    for (const auto& c : byBundle)
        EXPECT_EQ(workspace.bundleIdentifier(c.bundle), c.bundleIdentifier) << c.bundle;

    // Uninstalled with a trailing slash although it was installed without one, so removal has to
    // match paths in the same way as the lookups.
    desktop.uninstallApplication("/Applications/Editor.app/");
    EXPECT_EQ(workspace.urlForApplication("com.example.editor"), std::nullopt);
}

TEST_F(WorkspaceAppsTest, DisplayNamesDropTheApplicationExtensionAndIconsAreDrawn) {
    auto& workspace = Workspace::shared();
    EXPECT_EQ(workspace.displayName("/Applications/Notes.app"), "Notes");
    EXPECT_EQ(workspace.displayName("/Applications/Notes.app/"), "Notes");
    // Just one .app is removed, so My.app.app becomes My.app.
    EXPECT_EQ(workspace.displayName("/Applications/My.app.app"), "My.app");
    // A name that is nothing but the extension is kept whole; dropping it would leave an empty
    // name.
    EXPECT_EQ(workspace.displayName("/Applications/.app"), ".app");
    EXPECT_EQ(workspace.displayName("/Users/me/notes.txt"), "notes.txt");
    const auto icon = workspace.icon("/Applications/Notes.app");
    // An assertion, because the icon is dereferenced right after.
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->size(), (Size{32, 32}));
    EXPECT_TRUE(icon->hasDrawing());
}

TEST_F(WorkspaceAppsTest, RunningApplicationsCarryTheirPolicyAndIncludeTheProgram) {
    auto& desktop = Desktop::current();
    const int notes = desktop.launch("com.apple.Notes", "Notes");
    const int agent = desktop.launch("com.example.agent", "Agent");
    desktop.setActivationPolicy(agent, ActivationPolicy::accessory);
    // The program itself is no launched application; its policy is set through ownApplication()
    // and not by pid.
    desktop.ownApplication().setActivationPolicy(ActivationPolicy::accessory);

    auto apps = Workspace::shared().runningApplications();
    // Two launched applications in launch order, then the program itself in last place. The
    // indexes below rely on that order.
    ASSERT_EQ(apps.size(), 3u);
    EXPECT_EQ(apps[0].pid, notes);
    EXPECT_EQ(apps[0].activationPolicy, ActivationPolicy::regular);
    EXPECT_EQ(apps[1].activationPolicy, ActivationPolicy::accessory);
    EXPECT_EQ(apps[2].pid, platform::foundation::ProcessInfo::processIdentifier());
    EXPECT_EQ(apps[2].bundleIdentifier, platform::foundation::Bundle::main().bundleIdentifier());
    EXPECT_EQ(apps[2].activationPolicy, ActivationPolicy::accessory);

    desktop.ownApplication().setActivationPolicy(ActivationPolicy::regular);
    // The list is fetched again because apps was taken before the change and still holds the
    // accessory policy.
    EXPECT_EQ(Workspace::shared().runningApplications().back().activationPolicy, ActivationPolicy::regular);
    // The desktop's own list is the other applications'.
    EXPECT_EQ(desktop.runningApplications().size(), 2u);
}

} // namespace
