// Files dragged from the file manager and dropped on a window: which view is offered them, and the
// order it hears the drag in.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Pasteboard.hpp"
#include "support/PlatformFixture.hpp"

namespace {
namespace app_window_drop {

namespace ui = platform::ui;

// Records what it hears of a drag: "entered:N", "exited", "perform", "ended", N the files carried.
class DropProbe : public ui::View {
  public:
    using View::View;
    std::vector<std::string> events;
    // What the probe replies on entry; none turns the drag away before perform.
    ui::DragOperation answer = ui::DragOperation::copy;
    // What performDragOperation replies, which becomes the result of dropFiles.
    bool takes = true;
    ui::Point lastLocation;

    ui::DragOperation draggingEntered(const ui::DraggingInfo& info) override {
        events.push_back("entered:" + std::to_string(info.fileURLs.size()));
        // Kept from the entry call only, to show that the view gets the point in window
        // coordinates and not in its own.
        lastLocation = info.locationInWindow;
        return answer;
    }
    void draggingExited(const ui::DraggingInfo&) override { events.push_back("exited"); }
    void draggingEnded(const ui::DraggingInfo&) override { events.push_back("ended"); }
    bool performDragOperation(const ui::DraggingInfo&) override {
        events.push_back("perform");
        return takes;
    }
};

// Sets up three nested probes and registers none of them. Each test chooses which views accept
// which types, so a view that was not registered must stay silent.
class AppWindowDropTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        window = ui::AppWindow::make({100, 100, 200, 100}, ui::StyleMask::titled | ui::StyleMask::closable);
        root = std::make_shared<DropProbe>();
        window->setContentView(root);
        // A registered box holding an unregistered leaf: drops on the leaf go to the box.
        box = std::make_shared<DropProbe>(ui::Rect{20, 10, 100, 50});
        root->addSubview(box);
        // The leaf's origin is relative to the box: 20 + 10 and 10 + 10 put it at (30, 20) in the
        // window, reaching to (60, 40). The point (40, 30) is therefore over the leaf, the box and
        // the root at once.
        leaf = std::make_shared<DropProbe>(ui::Rect{10, 10, 30, 20});
        box->addSubview(leaf);
        // A window that is not on screen takes no drop, so it has to be shown first.
        window->makeKeyAndOrderFront();
    }

    std::shared_ptr<ui::AppWindow> window;
    std::shared_ptr<DropProbe> root, box, leaf;
    // Two paths, hence the "entered:2" in the expected events. The probe only counts them.
    const std::vector<std::filesystem::path> files{"/tmp/a.m4a", "/tmp/folder"};
    // Over the leaf, in window coordinates.
    const ui::Point overLeaf{40, 30};
};

TEST_F(AppWindowDropTest, NearestRegisteredSuperviewTakesTheDrop) {
    box->registerForDraggedTypes({ui::kPasteboardTypeFileURL});
    root->registerForDraggedTypes({ui::kPasteboardTypeFileURL});

    // Both ancestors of the leaf are registered, so the result depends on the search stopping at
    // the nearer one.
    EXPECT_TRUE(window->dropFiles(overLeaf, files));
    EXPECT_EQ(box->events, (std::vector<std::string>{"entered:2", "perform", "ended"}));
    EXPECT_EQ(box->lastLocation, overLeaf);
    EXPECT_TRUE(leaf->events.empty());
    EXPECT_TRUE(root->events.empty());
}

TEST_F(AppWindowDropTest, PerformRefusingAnswersFalse) {
    box->registerForDraggedTypes({ui::kPasteboardTypeFileURL});
    box->takes = false;

    // The events are the same as for an accepted drop; the refusal shows in the return value
    // alone.
    EXPECT_FALSE(window->dropFiles(overLeaf, files));
    EXPECT_EQ(box->events, (std::vector<std::string>{"entered:2", "perform", "ended"}));
}

TEST_F(AppWindowDropTest, RefusedOnEntryExitsWithoutPerform) {
    box->registerForDraggedTypes({ui::kPasteboardTypeFileURL});
    box->answer = ui::DragOperation::none;

    // After a reply of none the view hears "exited" in place of "perform", and "ended" still
    // closes the drag.
    EXPECT_FALSE(window->dropFiles(overLeaf, files));
    EXPECT_EQ(box->events, (std::vector<std::string>{"entered:2", "exited", "ended"}));
}

TEST_F(AppWindowDropTest, NoViewRegisteredForFilesAnswersFalse) {
    // Registered, but for other types only.
    box->registerForDraggedTypes({ui::kPasteboardTypeString});

    EXPECT_FALSE(window->dropFiles(overLeaf, files));
    EXPECT_TRUE(box->events.empty());
    EXPECT_TRUE(leaf->events.empty());
    EXPECT_TRUE(root->events.empty());
}

TEST_F(AppWindowDropTest, DropOutsideTheBoxGoesToTheRegisteredRoot) {
    box->registerForDraggedTypes({ui::kPasteboardTypeFileURL});
    root->registerForDraggedTypes({ui::kPasteboardTypeFileURL});

    // The box spans x 20 to 120 and y 10 to 60, so (150, 80) misses it and lies over the root
    // alone.
    EXPECT_TRUE(window->dropFiles({150, 80}, files));
    EXPECT_EQ(root->events, (std::vector<std::string>{"entered:2", "perform", "ended"}));
    EXPECT_TRUE(box->events.empty());
}

TEST_F(AppWindowDropTest, WindowOffScreenTakesNoDrop) {
    box->registerForDraggedTypes({ui::kPasteboardTypeFileURL});
    // The box stays registered, so being off screen is what makes the drop fail.
    window->orderOut();

    EXPECT_FALSE(window->dropFiles(overLeaf, files));
    EXPECT_TRUE(box->events.empty());
}

} // namespace app_window_drop
} // namespace
