/*
 * Checks what the program can read about the system around it: the window list, the event taps,
 * process paths, secure input, the screens, and its own application and text view. A test sets the
 * state up on the simulated Desktop or its window server, reads it back through the platform
 * functions that ordinary code calls, and compares the two. Several of those calls tell "not
 * available" from "empty" by an optional or an error code, and the tests hold them to that
 * difference.
 */
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/events/EventTap.hpp"
#include "platform/events/WindowList.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/EventPipeline.hpp"
#include "platform/sim/OwnApplication.hpp"
#include "platform/sim/WindowServer.hpp"
#include "platform/system/Process.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Screen.hpp"
#include "support/PlatformFixture.hpp"

namespace {

using namespace platform::events;
using platform::sim::Desktop;
using platform::sim::OwnTextView;
using platform::system::currentProcessID;
using platform::system::processPath;
using platform::ui::ScreenFrame;

using Names = std::vector<std::string>;

class WindowsTest : public quorvel::test::PlatformTest {
  protected:
    // Asks for the current desktop at each call instead of keeping a reference from an earlier
    // one.
    static Desktop& desktop() { return Desktop::current(); }
    static platform::sim::WindowServer& server() { return Desktop::current().windowServer(); }
};

// An ordinary window, on layer 0 and fully opaque. Bounds are optional, and so is the height
// inside them, because a window's description may lack either.
WindowInfo window(int pid, std::string owner,
                  std::optional<WindowBounds> bounds = WindowBounds{0, 0, 100, 100}) {
    return WindowInfo{pid, std::move(owner), bounds, 0, 1.0};
}

// Gives an empty result both for an empty list and for no list at all, so a test that cares about
// the difference calls copyOnScreenWindowList itself.
Names owners() {
    Names out;
    if (auto list = copyOnScreenWindowList())
        for (auto& w : *list) out.push_back(w.ownerName);
    return out;
}

TEST_F(WindowsTest, TheWindowListFrontToBack) {
    ASSERT_TRUE(copyOnScreenWindowList().has_value());
    EXPECT_TRUE(copyOnScreenWindowList()->empty());

    int finder = server().addWindow(window(300, "Finder"));
    // The last argument puts the Dock behind the windows already there; without it a new window
    // goes in front. Its missing height must come through as missing, not as 0.
    server().addWindow(window(301, "Dock", WindowBounds{0, 860, 1440, std::nullopt}), true);
    int editor = server().addWindow(window(302, "TextEdit"));
    EXPECT_EQ(owners(), (Names{"TextEdit", "Finder", "Dock"}));

    // Spotlight's panel comes up in front of everything, on its own layer.
    WindowInfo panel{400, "Spotlight", WindowBounds{420, 180, 600, 60}, 25, 1.0};
    int spotlight = server().addWindow(panel);
    auto list = copyOnScreenWindowList();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 4u);
    EXPECT_EQ(list->front().ownerPID, 400);
    EXPECT_EQ(list->front().layer, 25);
    EXPECT_EQ(list->front().bounds->width, 600);
    EXPECT_EQ((*list)[3].bounds->height, std::nullopt);

    panel.alpha = 0;
    // Replaces the description under the same id and leaves the window's place in the order alone.
    // A fully transparent window is still listed, so a caller has to look at alpha itself.
    EXPECT_TRUE(server().changeWindow(spotlight, panel));
    EXPECT_EQ(copyOnScreenWindowList()->front().alpha, 0.0);
    // Finder on layer 0 now comes before Spotlight on layer 25: the list follows the stacking
    // order and is not sorted by layer.
    server().orderFront(finder);
    EXPECT_EQ(owners(), (Names{"Finder", "Spotlight", "TextEdit", "Dock"}));
    server().removeWindow(spotlight);
    server().removeWindow(editor);
    EXPECT_EQ(owners(), (Names{"Finder", "Dock"}));
    EXPECT_FALSE(server().changeWindow(spotlight, panel));

    // An unavailable list is nullopt, unlike the empty but present list at the start of the test.
    server().setWindowListAvailable(false);
    EXPECT_EQ(copyOnScreenWindowList(), std::nullopt);
}

EventRef passThrough(TapProxy, EventType, const EventRef& event, void*) { return event; }

// The part of a tap's description that can be predicted. The tap ids are left out, as they are
// handed out when a tap is added.
struct Listed {
    std::uint32_t tapPoint;
    std::uint32_t options;
    std::uint64_t mask;
    int process;
    bool enabled;
    bool operator==(const Listed&) const = default;
};

// Room is the buffer's capacity. The loop reads as many entries as the call reports, so it relies
// on that count being no larger than the room given.
std::vector<Listed> listTaps(std::uint32_t room = 16) {
    std::vector<TapInformation> buffer(room);
    std::uint32_t count = 0;
    EXPECT_EQ(getEventTapList(room, buffer.data(), &count), 0);
    std::vector<Listed> out;
    for (std::uint32_t i = 0; i < count; ++i)
        out.push_back({buffer[i].tapPoint, buffer[i].options, buffer[i].eventsOfInterest,
                       buffer[i].tappingProcess, buffer[i].enabled});
    return out;
}

TEST_F(WindowsTest, TheTapListHoldsOurTapsAndOtherProcesses) {
    // Granted before the taps are made, since macOS ties taps that can change events to this
    // permission.
    desktop().setAccessibilityTrusted(true);
    int self = currentProcessID();
    auto filter = MachPort::createTap(EventTapLocation::session, EventTapPlacement::headInsert,
                                      EventTapOptions::defaultTap, 0x5C00, passThrough, nullptr);
    auto listener = MachPort::createTap(EventTapLocation::hid, EventTapPlacement::tailAppend,
                                        EventTapOptions::listenOnly, 0x2, passThrough, nullptr);
    ASSERT_TRUE(filter && listener);
    auto karabiner =
        desktop().addOtherTap({0, 0, 0, 0x5C00, 0, 0, true},
                              "/Applications/Karabiner-Elements.app/Contents/MacOS/karabiner_grabber");
    // A process id given here, 77, is kept, while the 0 in the tap before it is replaced by a new
    // one. Both have a tap id of 0 and still get different ids.
    auto system = desktop().addOtherTap({0, 1, 1, 0x400, 77, 0, false}, "/usr/libexec/universalaccessd");
    EXPECT_NE(karabiner.tappingProcess, 0);
    EXPECT_NE(karabiner.eventTapID, system.eventTapID);

    listener->enable(false);
    // Our own taps come first, in the order they were made, then the foreign ones. A session tap
    // reads as point 1 and a hid tap as 0; listenOnly reads as option 1. Disabling a tap clears
    // its flag but keeps it in the list.
    EXPECT_EQ(listTaps(), (std::vector<Listed>{{1, 0, 0x5C00, self, true},
                                               {0, 1, 0x2, self, false},
                                               {0, 0, 0x5C00, karabiner.tappingProcess, true},
                                               {1, 1, 0x400, 77, false}}));

    // With no buffer, the count of every tap; with a short one, what fits.
    std::uint32_t count = 0;
    EXPECT_EQ(getEventTapList(0, nullptr, &count), 0);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(listTaps(1).size(), 1u);

    // An invalidated tap is gone; a removed foreign one too.
    listener->invalidate();
    desktop().windowServer().removeOtherTap(system.eventTapID);
    EXPECT_EQ(listTaps(), (std::vector<Listed>{{1, 0, 0x5C00, self, true},
                                               {0, 0, 0x5C00, karabiner.tappingProcess, true}}));

    server().setTapListError(1001);
    count = 99;
    EXPECT_EQ(getEventTapList(0, nullptr, &count), 1001);
}

TEST_F(WindowsTest, ProcessPaths) {
    int editor = desktop().launch("com.apple.TextEdit", "TextEdit");
    // The path given is the bundle's; the executable is expected inside it, under Contents/MacOS.
    // Without a path the bundle is placed in /Applications under the app's name.
    int custom = desktop().launch("com.example.Tool", "Tool", "/Users/me/Tools/Tool.app");
    int hidden = desktop().launch("com.example.Locked", "Locked");
    // The process goes on running but has no readable path, which must look the same to the caller
    // as a process that has quit.
    desktop().setExecutablePath(hidden, std::nullopt);
    // The description is empty, so the desktop picks the process id, and the path is registered
    // under that id.
    auto tap = desktop().addOtherTap({}, "/usr/libexec/sometapd");
    int gone = desktop().launch("com.example.Gone", "Gone");
    desktop().quit(gone);
    auto self = std::filesystem::read_symlink("/proc/self/exe").string();

    struct Case {
        int pid;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {currentProcessID(), self},
        {editor, "/Applications/TextEdit.app/Contents/MacOS/TextEdit"},
        {custom, "/Users/me/Tools/Tool.app/Contents/MacOS/Tool"},
        {hidden, std::nullopt},
        {tap.tappingProcess, "/usr/libexec/sometapd"},
        {gone, std::nullopt},
        {4242, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(processPath(c.pid), c.expected) << c.pid;
    EXPECT_EQ(currentProcessID(), static_cast<int>(::getpid()));
}

TEST_F(WindowsTest, SecureInputIsThePipelinesKnob) {
    EXPECT_FALSE(isSecureEventInputEnabled());
    desktop().events().setSecureInput(true);
    EXPECT_TRUE(isSecureEventInputEnabled());
}

TEST_F(WindowsTest, Screens) {
    auto frames = platform::ui::screens();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].width, 1440);
    EXPECT_EQ(frames[0].height, 900);
    EXPECT_EQ(frames[0].x, 0);
    EXPECT_EQ(frames[0].y, 0);
    // The second screen lies to the left of the first, so its x is negative and must stay signed.
    // The order given is the order returned.
    desktop().setScreens({{0, 0, 2560, 1440}, {-1920, 200, 1920, 1080}});
    frames = platform::ui::screens();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].x, -1920);
    EXPECT_EQ(frames[1].y, 200);
}

TEST_F(WindowsTest, OurOwnApplication) {
    auto& app = platform::ui::Application::shared();
    EXPECT_FALSE(app.isActive());
    EXPECT_EQ(app.keyWindow(), nullptr);

    auto view = std::make_shared<OwnTextView>("notes");
    desktop().activateOwnApplication(view);
    EXPECT_TRUE(app.isActive());
    ASSERT_NE(app.keyWindow(), nullptr);
    EXPECT_EQ(app.keyWindow()->firstResponderTextView(), view);

    // A null view still gives the application a key window, just one whose first responder is not
    // a text view. Callers must check both pointers.
    auto plain = desktop().activateOwnApplication(nullptr);
    EXPECT_EQ(app.keyWindow(), plain);
    EXPECT_EQ(app.keyWindow()->firstResponderTextView(), nullptr);

    // Not active: no key window, whatever it held.
    desktop().ownApplication().setActive(false);
    EXPECT_EQ(app.keyWindow(), nullptr);
    desktop().activateOwnApplication(view);
    desktop().deactivateOwnApplication();
    EXPECT_FALSE(app.isActive());
    EXPECT_EQ(app.keyWindow(), nullptr);
}

TEST_F(WindowsTest, OurTextView) {
    using Range = platform::ui::TextView::Range;
    struct Case {
        const char* name;
        bool editable;
        bool refuses;
        Range selection;
        Range replacement;
        bool allowed;
        std::string after;
        std::size_t caret;
    };
    // Positions count UTF-16 units, in which the emoji takes two: replacing two letters at 2
    // leaves the caret at 2 + 2 = 4. A start of 9 is cut back to the end, 6, giving 8. The
    // kNotFound start stands for the current selection.
    const Case cases[] = {
        {"a range", true, false, {0, 0}, {2, 2}, true, "ab😀ef", 4},
        {"the selection", true, false, {1, 1}, {OwnTextView::kNotFound, 0}, true, "a😀cdef", 3},
        {"past the end, clamped", true, false, {0, 0}, {9, 3}, true, "abcdef😀", 8},
        {"refusing", true, true, {0, 0}, {0, 0}, false, "😀abcdef", 2},
        {"not editable", false, false, {0, 0}, {0, 0}, false, "abcdef", 0},
    };
    for (const auto& c : cases) {
        OwnTextView view("abcdef", c.editable);
        view.setRefusesChanges(c.refuses);
        view.setSelection(c.selection);
        EXPECT_EQ(view.isEditable(), c.editable) << c.name;
        EXPECT_EQ(view.shouldChangeText(c.replacement, "😀"), c.allowed) << c.name;
        // Called even after a refusal. A view that refuses changes still inserts the text, so
        // heeding shouldChangeText is the caller's duty; a view that is not editable ignores the
        // insertion.
        view.insertText("😀", c.replacement);
        view.didChangeText();
        EXPECT_EQ(view.string(), c.after) << c.name;
        EXPECT_EQ(view.selectedRange().location, c.caret) << c.name;
        EXPECT_EQ(view.selectedRange().length, 0u) << c.name;
        // Each counter stands at one after one direct call, so insertText calls neither method by
        // itself and the caller has to make all three calls.
        EXPECT_EQ(view.shouldChangeTextCount(), 1) << c.name;
        EXPECT_EQ(view.didChangeTextCount(), 1) << c.name;
    }
}

} // namespace
