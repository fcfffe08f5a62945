/*
 * Follows keys and key status through windows: which window is key and who is told, how Tab walks
 * the controls, what Return, Space, arrows and Escape do, and how a window controller keeps a
 * closed window usable. Some tests hand keys straight to a window with keyDown; one types on the
 * simulated desktop's keyboard, where the key window competes with another application for the
 * same keys. Windows become key only after the application is activated, and closing the last one
 * gives that up, so the tests activate it again before showing a window anew. Time for typed keys
 * passes through the scheduler.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/EventPipeline.hpp"
#include "platform/sim/OwnApplication.hpp"
#include "platform/sim/TextElement.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/FlippedView.hpp"
#include "platform/ui/TextField.hpp"
#include "platform/ui/TitlebarAccessoryViewController.hpp"
#include "platform/ui/WindowController.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace ui = platform::ui;
namespace dispatch = platform::dispatch;
using platform::sim::Desktop;
using ui::AppWindow;
namespace Keys = platform::events::Keys;

constexpr std::uint32_t kKeyWindowStyle = ui::StyleMask::titled | ui::StyleMask::closable |
                                          ui::StyleMask::resizable | ui::StyleMask::fullSizeContentView;

// A control as the keyboard sees it: a key view while enabled, pressed and stepped by keys.
class KeyBox : public ui::View {
  public:
    KeyBox(ui::Rect frame, bool isEnabled = true) : View(frame), enabled(isEnabled) {}
    bool enabled;
    int presses = 0;
    int value = 0;
    // A disabled control drops out of the Tab order and also refuses to be made first responder
    // directly.
    bool canBecomeKeyView() const override { return enabled; }
    // Answering true says that the press was carried out; the counters let a test see how many
    // keys arrived as a press or a step.
    bool accessibilityPerformPress() override {
        ++presses;
        return true;
    }
    bool accessibilityPerformIncrement() override {
        ++value;
        return true;
    }
    bool accessibilityPerformDecrement() override {
        --value;
        return true;
    }
};

// Writes what its window tells it into a shared journal.
class JournalDelegate : public ui::WindowDelegate {
  public:
    // Holds a reference, so the journal must outlive the delegate. Several delegates and the
    // notification observer write into the same one, which makes the order between them visible.
    JournalDelegate(std::vector<std::string>& journal, std::string name)
        : journal_(journal), name_(std::move(name)) {}
    void windowDidBecomeKey(AppWindow&) override { journal_.push_back("key " + name_); }
    void windowWillClose(AppWindow&) override { journal_.push_back("will close " + name_); }

  private:
    std::vector<std::string>& journal_;
    std::string name_;
};

class WindowKeyboardTest : public quorvel::test::PlatformTest {
  protected:
    // The content is flipped, so y grows downwards and the tests can place controls in the order
    // in which they are read. The windows are made but not shown, leaving each test to decide when
    // one becomes key.
    static std::shared_ptr<AppWindow> keyWindowAt(double x) {
        auto w = AppWindow::make({x, 100, 400, 300}, kKeyWindowStyle);
        w->setContentView(std::make_shared<ui::FlippedView>());
        return w;
    }
};

TEST_F(WindowKeyboardTest, TheDelegateHearsBecomingKeyOnceAndTheCloseBeforeTheNotification) {
    std::vector<std::string> journal;
    auto first = keyWindowAt(0);
    auto second = keyWindowAt(500);
    JournalDelegate firstDelegate(journal, "first");
    JournalDelegate secondDelegate(journal, "second");
    first->setDelegate(&firstDelegate);
    second->setDelegate(&secondDelegate);
    auto token = platform::foundation::NotificationCenter::defaultCenter().addObserver(
        ui::windowWillCloseNotification, nullptr, nullptr,
        [&](const auto&) { journal.push_back("notified"); });

    ui::activateIgnoringOtherApps();
    first->makeKeyAndOrderFront();
    // The window is already key, so this repeat must add nothing to the journal; the same goes for
    // the second close of the other window below.
    first->makeKeyAndOrderFront();
    second->makeKeyAndOrderFront();
    // The key window closes: the one behind it becomes key again.
    second->close();
    second->close();
    EXPECT_TRUE(first->isKeyWindow());
    first->close();
    // A close writes the delegate's line first, then the notification, and only then does the
    // window behind become key. The last close has no window behind it, so nothing follows its
    // notification.
    EXPECT_EQ(journal, (std::vector<std::string>{"key first", "key second", "will close second", "notified",
                                                 "key first", "will close first", "notified"}));
    EXPECT_FALSE(ui::Application::shared().isActive()) << "its last window closed";
    // Taken off before the third window closes, or its notification would add an eighth entry and
    // spoil the count at the end.
    platform::foundation::NotificationCenter::defaultCenter().removeObserver(token);

    // A delegate that went first is not called.
    auto third = keyWindowAt(0);
    {
        JournalDelegate gone(journal, "gone");
        third->setDelegate(&gone);
    }
    // The window must forget a delegate that is destroyed before it; becoming key and closing then
    // add nothing to the seven entries.
    EXPECT_EQ(third->delegate(), nullptr);
    ui::activateIgnoringOtherApps();
    third->makeKeyAndOrderFront();
    third->close();
    EXPECT_EQ(journal.size(), 7u);
}

TEST_F(WindowKeyboardTest, TabMovesTheFocusInReadingOrderPastDisabledAndHiddenControls) {
    auto w = keyWindowAt(0);
    auto& content = *w->contentView();
    // Top-down: two on the first line (the right one a little higher), then a disabled one and a
    // field, a hidden one, one inside a faded-out group, and one at the bottom.
    auto right = std::make_shared<KeyBox>(ui::Rect{200, 40, 80, 20});
    auto left = std::make_shared<KeyBox>(ui::Rect{20, 44, 80, 20});
    auto disabled = std::make_shared<KeyBox>(ui::Rect{20, 100, 80, 20}, false);
    auto field = std::make_shared<ui::TextField>();
    field->setFrame({200, 100, 120, 22});
    auto hidden = std::make_shared<KeyBox>(ui::Rect{20, 150, 80, 20});
    hidden->setHidden(true);
    auto faded = std::make_shared<ui::View>(ui::Rect{0, 180, 400, 40});
    faded->setAlphaValue(0);
    // This control is enabled and not hidden itself; it has to be skipped because the group around
    // it is fully transparent.
    faded->addSubview(std::make_shared<KeyBox>(ui::Rect{20, 10, 80, 20}));
    auto bottom = std::make_shared<KeyBox>(ui::Rect{20, 250, 80, 20});
    for (const auto& v :
         std::vector<std::shared_ptr<ui::View>>{right, left, disabled, field, hidden, faded, bottom})
        content.addSubview(v);
    auto accessory = std::make_shared<ui::TitlebarAccessoryViewController>();
    auto inTitleBar = std::make_shared<KeyBox>(ui::Rect{0, 0, 100, 24});
    accessory->setView(inTitleBar);
    w->addTitlebarAccessoryViewController(accessory);

    // The title bar's control comes before the content, although it was added last.
    const std::vector<ui::View*> order{inTitleBar.get(), left.get(), right.get(), field.get(), bottom.get()};
    EXPECT_EQ(w->keyViewOrder(), order);

    ui::activateIgnoringOtherApps();
    w->makeKeyAndOrderFront();
    std::vector<ui::View*> visited;
    // Six presses for five stops: the first goes from no focus to the title bar, and the sixth
    // wraps from the bottom back to it.
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(w->keyDown({Keys::tab, "\t"}));
        visited.push_back(w->firstResponder());
    }
    EXPECT_EQ(visited, (std::vector<ui::View*>{inTitleBar.get(), left.get(), right.get(), field.get(),
                                               bottom.get(), inTitleBar.get()}));
    EXPECT_TRUE(w->keyDown({Keys::tab, "\t", platform::events::Flags::shift}));
    EXPECT_EQ(w->firstResponder(), bottom.get()) << "Shift-Tab goes back round";

    // From nothing focused, Shift-Tab starts at the last one.
    w->makeFirstResponder(nullptr);
    // Without a current stop the direction decides where the walk begins: Tab took the first one
    // above, and going backwards takes the last.
    EXPECT_TRUE(w->selectPreviousKeyView());
    EXPECT_EQ(w->firstResponder(), bottom.get());
    EXPECT_FALSE(w->makeFirstResponder(disabled.get())) << "a disabled control takes no focus";
}

// As in a dialog: Return in a field ends its editing (its action runs) and then presses the
// window's default button; with nothing focused it presses the button alone.
TEST_F(WindowKeyboardTest, ReturnInAFieldEndsItsEditingAndPressesTheDefaultButton) {
    auto w = keyWindowAt(0);
    std::vector<std::string> journal;
    auto field = std::make_shared<ui::TextField>();
    field->setFrame({20, 20, 200, 22});
    field->setAction([&](ui::TextField& f) { journal.push_back("field " + f.stringValue()); });
    auto go = ui::Button::push("Go", [&](ui::Button&) { journal.push_back("go"); });
    go->setFrame({20, 60, 80, 24});
    // The carriage return as key equivalent is what makes this the default button, so Return finds
    // it without the button having focus.
    go->setKeyEquivalent("\r");
    w->contentView()->addSubview(field);
    w->contentView()->addSubview(go);
    ui::activateIgnoringOtherApps();
    w->makeKeyAndOrderFront();

    ASSERT_TRUE(w->makeFirstResponder(field.get()));
    EXPECT_TRUE(w->keyDown({Keys::a, "a"}));
    EXPECT_TRUE(w->keyDown({Keys::returnKey, "\r"}));
    // The field's line has to come first: its action sees the finished text before the button
    // acts, so a button may rely on what the field has stored.
    EXPECT_EQ(journal, (std::vector<std::string>{"field a", "go"}));
    EXPECT_EQ(field->stringValue(), "a") << "Return types nothing into the field";

    w->makeFirstResponder(nullptr);
    EXPECT_TRUE(w->keyDown({Keys::returnKey, "\r"}));
    EXPECT_EQ(journal.back(), "go");
    // Two entries from the first Return and one from the second. Letting go of the field in
    // between does not run its action again.
    EXPECT_EQ(journal.size(), 3u);
}

TEST_F(WindowKeyboardTest, KeysGoToTheKeyWindowUntilItsLastWindowClosesAndTheFieldInFrontHasThemAgain) {
    auto& desktop = Desktop::current();
    desktop.launch("com.apple.TextEdit", "TextEdit");
    auto& keyboard = desktop.keyboard();
    // Keys are spaced 0.01 seconds apart, and the second that follows is enough for the short
    // texts used here to arrive before anything is checked.
    auto typed = [&](const std::string& text) {
        keyboard.type(text, 0.01);
        dispatch::Scheduler::advance(1);
    };
    auto tap = [&](std::int64_t key) {
        keyboard.tap(key);
        dispatch::Scheduler::advance(0.1);
    };
    // Goes to the editor, since no window of the application is key yet. This "ab" is the mark for
    // later: it must stay as it is while the window has the keys.
    typed("ab");

    auto w = keyWindowAt(0);
    auto field = std::make_shared<ui::TextField>();
    field->setFrame({20, 40, 200, 22});
    auto box = std::make_shared<KeyBox>(ui::Rect{20, 100, 80, 20});
    w->contentView()->addSubview(field);
    w->contentView()->addSubview(box);
    ui::activateIgnoringOtherApps();
    w->makeKeyAndOrderFront();
    ASSERT_TRUE(w->makeFirstResponder(field.get()));

    // The extra "x" is there to be deleted, so "hi!" shows that both the typing and the delete key
    // reach the field.
    typed("hi!x");
    tap(Keys::deleteKey);
    EXPECT_EQ(field->stringValue(), "hi!");
    EXPECT_EQ(desktop.focusedElement()->text(), "ab") << "the application behind gets nothing";

    tap(Keys::tab);
    EXPECT_EQ(w->firstResponder(), box.get());
    // Space and Return each press the focused box, which makes the two presses; no default button
    // is present to take the Return. The three arrow keys together leave its value one step up.
    tap(Keys::space);
    tap(Keys::returnKey);
    tap(Keys::rightArrow);
    tap(Keys::rightArrow);
    tap(Keys::upArrow);
    EXPECT_EQ(box->presses, 2);
    EXPECT_EQ(box->value, 1);
    typed("z");
    EXPECT_EQ(field->stringValue(), "hi!") << "only a focused field types";

    // Escape closes the window, its last one: the front goes back to the editor.
    tap(Keys::escape);
    EXPECT_TRUE(w->isClosed());
    EXPECT_FALSE(desktop.ownApplication().isActive());
    // The editor gets its keys back without being clicked or launched again, and "c" lands behind
    // the earlier "ab".
    typed("c");
    EXPECT_EQ(desktop.focusedElement()->text(), "abc");
}

TEST_F(WindowKeyboardTest, AWindowControllerIsNamedByItsWindowWhileItLives) {
    auto w = keyWindowAt(0);
    {
        // Giving the window to the controller is enough to make the window name it; no separate
        // call is needed.
        ui::WindowController controller(w);
        EXPECT_EQ(w->windowController(), &controller);
        ui::activateIgnoringOtherApps();
        controller.showWindow();
        EXPECT_TRUE(w->isKeyWindow());
        ui::WindowController other;
        // The last controller to take the window is the one it names. When that one lets go, the
        // first does not come back by itself, which is why it is set again below.
        other.setWindow(w);
        EXPECT_EQ(w->windowController(), &other);
        other.setWindow(nullptr);
        EXPECT_EQ(w->windowController(), nullptr);
        controller.setWindow(w);
        // Its controller keeps the window for the next showing: a close is not for good.
        controller.close();
        EXPECT_TRUE(w->isClosed());
        ui::activateIgnoringOtherApps(); // the close gave the front back
        controller.showWindow();
        EXPECT_TRUE(w->isVisible());
        EXPECT_FALSE(w->isClosed());
        EXPECT_TRUE(w->isKeyWindow());
        controller.close();
    }
    // The controller's end clears the window's link to it. The window was closed just before and
    // now has no controller to keep it for another showing, so ordering it front has no effect.
    EXPECT_EQ(w->windowController(), nullptr);
    w->makeKeyAndOrderFront();
    EXPECT_FALSE(w->isVisible()) << "without a controller a closed window stays closed";
}

} // namespace
