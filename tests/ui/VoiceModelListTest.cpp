// The voice model list's folder signature: what it reads of the models folder, its order, the
// entries it cannot read, and the voice page following a change when the window becomes key again.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "dictation/ModelPaths.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/AppWindow.hpp"
#include "settings/AppPaths.hpp"
#include "tests/settings/SettingsFixture.hpp"
#include "ui/UiServices.hpp"
#include "ui/settings/DetailVC.hpp"
#include "ui/settings/SettingsWindowController.hpp"

namespace quorvel::test {
namespace voice_model_list_test {

namespace ui = platform::ui;
namespace fs = std::filesystem;
namespace Scheduler = platform::dispatch::Scheduler;

// Every test fills the models folder itself, and the folder is deleted afterwards so that no file
// reaches the next test's signature.
class VoiceModelListTest : public SettingsTest {
  protected:
    void TearDown() override {
        std::error_code ignored;
        // The overload with an error code does not throw, so a folder that was never created is no
        // trouble.
        fs::remove_all(folder(), ignored);
        SettingsTest::TearDown();
    }
    // The folder is derived from a model's path, so the tests write where the program looks for
    // models.
    static fs::path folder() { return ModelPaths::modelPath("base")->parent_path(); }
    static void write(const std::string& name, const std::string& bytes) {
        fs::create_directories(folder());
        // The temporary stream closes at the end of the statement, so the size is final once write
        // returns. An existing file is emptied first, and binary mode keeps the size equal to the
        // number of bytes given.
        std::ofstream(folder() / name, std::ios::binary) << bytes;
    }
    // The entry's text as the signature writes it.
    static std::string entry(const std::string& name) {
        // stat follows links, so this helper suits only entries whose target exists.
        struct stat info {};
        EXPECT_EQ(::stat((folder() / name).c_str(), &info), 0) << name;
        return name + ":" + std::to_string(info.st_size) + ":" + std::to_string(info.st_mtime);
    }
};

TEST_F(VoiceModelListTest, AMissingEmptyOrUnlistableFolderGivesTheEmptySignature) {
    std::error_code ignored;
    fs::remove_all(folder(), ignored);
    EXPECT_EQ(DetailVC::modelsSignature(), "");
    fs::create_directories(folder());
    EXPECT_EQ(DetailVC::modelsSignature(), "");
    // A file where the folder should be.
    fs::remove_all(folder());
    // The path now exists but cannot be listed, and the signature must come back empty without
    // throwing.
    std::ofstream(folder().string(), std::ios::binary) << "x";
    EXPECT_EQ(DetailVC::modelsSignature(), "");
    fs::remove(folder());
}

TEST_F(VoiceModelListTest, EntriesAreSortedByNameWithSizeAndWholeSeconds) {
    // Created in reverse order, so creation order cannot pass for sorting. The names are sorted,
    // not the finished entries: "." comes before ":", so sorting whole entries would put "a.bin:5"
    // ahead of "a:1".
    write("b", "bb");
    write("a.bin", "three");
    write("a", "1");
    // Whole seconds, truncated: a time half a second past one.
    const auto base = fs::last_write_time(folder() / "a");
    // With the half second added, rounding to the nearest second would give one more than the
    // st_mtime that entry() writes.
    fs::last_write_time(folder() / "a", std::chrono::time_point_cast<std::chrono::seconds>(base) +
                                            std::chrono::milliseconds(500));
    EXPECT_EQ(DetailVC::modelsSignature(), entry("a") + "|" + entry("a.bin") + "|" + entry("b"));
}

TEST_F(VoiceModelListTest, AnEntryWhoseAttributesCannotBeReadCountsMinusOne) {
    write("ggml-small.bin", "ggml");
    // The link is listed in the folder but its target does not exist, so reading its attributes
    // fails. It keeps its place in the order, with -1 for both size and time.
    fs::create_symlink(folder() / "nowhere.bin", folder() / "ggml-gone.bin");
    EXPECT_EQ(DetailVC::modelsSignature(), "ggml-gone.bin:-1:-1|" + entry("ggml-small.bin"));
}

TEST_F(VoiceModelListTest, AddingAFileOrANewTimeOfTheSameSizeChangesTheSignature) {
    write("ggml-base.bin", "ggml");
    const std::string first = DetailVC::modelsSignature();
    write("ggml-small.bin", "ggml");
    const std::string added = DetailVC::modelsSignature();
    EXPECT_NE(added, first);
    // Replaced by a file of the same size, a minute newer.
    const auto when = fs::last_write_time(folder() / "ggml-base.bin");
    write("ggml-base.bin", "GGML");
    // Set by hand because the signature holds whole seconds: two writes of four bytes within the
    // same second would otherwise look identical.
    fs::last_write_time(folder() / "ggml-base.bin", when + std::chrono::minutes(1));
    EXPECT_NE(DetailVC::modelsSignature(), added);
}

TEST_F(VoiceModelListTest, TheVoicePageFollowsTheFolderWhenTheWindowBecomesKeyAgain) {
    auto controller = SettingsWindowController::make();
    controller->show(SettingsSection::voice);
    Scheduler::advance(0.5);
    auto& detail = *controller->detail;
    ASSERT_EQ(detail.currentSection, SettingsSection::voice);
    const auto shown = detail.contentStack;
    const auto seen = detail.lastModelsSignature;

    // A model arrives from outside while another window is in front.
    auto other = ui::AppWindow::make({0, 0, 300, 200}, 0x0F);
    // Takes key status away from the settings window, so that making it key later is a real
    // change.
    other->makeKeyAndOrderFront();
    write("ggml-medium.bin", "ggml");
    // The new file alone rebuilds nothing; the page looks at the folder when its window becomes
    // key.
    EXPECT_EQ(detail.contentStack, shown);
    controller->window()->makeKeyAndOrderFront();
    // A different stack means the page was rebuilt. No time is advanced first, so this happens
    // within the call above.
    EXPECT_NE(detail.contentStack, shown);
    EXPECT_NE(detail.lastModelsSignature, seen);
    // The stored signature has to move on with the rebuild, or the next return to this window
    // would build the page again.
    EXPECT_EQ(detail.lastModelsSignature, DetailVC::modelsSignature());

    // Nothing changed: becoming key again builds nothing.
    const auto now = detail.contentStack;
    other->makeKeyAndOrderFront();
    controller->window()->makeKeyAndOrderFront();
    EXPECT_EQ(detail.contentStack, now);
    other->close();
}

TEST_F(VoiceModelListTest, TheRootPageIsNotRebuiltForTheModelFolder) {
    auto page = DetailVC::make(600, true);
    page->view()->setFrame({0, 0, 648, 900});
    page->show(SettingsSection::voice);
    // Leaves the voice page after it has been shown, so the file written next makes the folder
    // differ from what that page last saw.
    page->showRoot();
    write("ggml-small.bin", "ggml");
    const auto shown = page->contentStack;
    // Called directly, without a window becoming key; with the root page showing it must leave the
    // content as it is.
    page->revalidateVoiceIfShown();
    EXPECT_EQ(page->contentStack, shown);
    EXPECT_TRUE(page->showingRoot);
}

} // namespace voice_model_list_test
} // namespace quorvel::test
