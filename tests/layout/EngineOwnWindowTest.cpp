// Typing in the program's own windows: while one has the keyboard the program itself is in front
// and nothing there is corrected automatically, except in a field made for trying the correction;
// the user's own shortcut still converts.

#include <memory>
#include <string>

#include "platform/foundation/Bundle.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/FlippedView.hpp"
#include "platform/ui/TextField.hpp"
#include "tests/layout/EngineFixture.hpp"

namespace quorvel::test {
namespace {

namespace ui = platform::ui;

class EngineOwnWindowTest : public EngineTest {
  protected:
    void TearDown() override {
        if (window) window->close();
        window.reset();
        EngineTest::TearDown();
    }
    // A window of the program with one field, key and focused on the field.
    void openWindow(bool corrected) {
        window = ui::AppWindow::make({100, 100, 400, 200}, ui::StyleMask::titled | ui::StyleMask::closable);
        window->setContentView(std::make_shared<ui::FlippedView>());
        field = std::make_shared<ui::TextField>();
        field->setEditable(true);
        field->setFrame({20, 20, 300, 24});
        window->contentView()->addSubview(field);
        if (corrected) EngineServices::shared().addCorrectedOwnField(field);
        ui::activateIgnoringOtherApps();
        window->makeKeyAndOrderFront();
        ASSERT_TRUE(window->makeFirstResponder(field.get()));
        wait(0.1);
    }
    void closeWindow() {
        window->close();
        window.reset();
        wait(0.1);
    }
    // An empty editor on ABC, chosen by the user once the engine's own choice of a layout is past.
    void freshEditor() {
        platform::sim::Desktop::current().focusedElement()->setText("");
        typed().clear("test", __LINE__);
        wait(1.5);
        sources().userSelect(abc);
        wait(0.1);
    }

    std::shared_ptr<ui::AppWindow> window;
    std::shared_ptr<ui::TextField> field;
};

struct OwnWindowCase {
    const char* name;
    bool inlineFix;
    std::string typed, corrected;
};

TEST_F(EngineOwnWindowTest, NothingIsCorrectedInTheProgramsFieldsButInTheOneForTryingIt) {
    snippets.table = {{"brb", "be right back"}};
    settings().setSnippetExpandSpace(true);
    const OwnWindowCase cases[] = {
        {"at the boundary", true, "ghbdtn ", "привет "},
        {"inside the tap at the fourth letter", true, "[jhj", "хоро"},
        {"after a pause", false, "[jhj", "хоро"},
        {"a snippet", true, "brb ", "be right back "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings().setInlineLiveFix(c.inlineFix);
        // In the editor the case is corrected, so what the program's field keeps is no accident.
        freshEditor();
        type(c.typed);
        ASSERT_EQ(text(), c.corrected);
        const int cuesBefore = switchCues();

        freshEditor();
        openWindow(false);
        EXPECT_EQ(Engine::frontmostBundleID(), platform::foundation::Bundle::main().bundleIdentifier());
        type(c.typed);
        wait(1.0);
        EXPECT_EQ(field->stringValue(), c.typed);
        EXPECT_EQ(source(), abc);
        EXPECT_EQ(switchCues(), cuesBefore);
        closeWindow();
        EXPECT_EQ(Engine::frontmostBundleID(), "com.example.editor");

        freshEditor();
        openWindow(true);
        type(c.typed);
        wait(1.0);
        EXPECT_EQ(field->stringValue(), c.corrected);
        closeWindow();
    }
    EXPECT_GE(logCount("авто молчит: печатают в окне самого Quorvel"), 1);
}

TEST_F(EngineOwnWindowTest, TheManualShortcutStillConvertsInTheProgramsField) {
    openWindow(false);
    type("ghbdtn");
    EXPECT_EQ(field->stringValue(), "ghbdtn");
    engine->handleSwitchHotkey();
    wait(1.0);
    EXPECT_EQ(field->stringValue(), "привет");
    EXPECT_EQ(source(), russian);
}

TEST_F(EngineOwnWindowTest, AWordBegunInTheEditorIsNotFinishedInTheProgramsField) {
    // Typed in two places, "ghb" and "dtn" are two words of two applications, neither converted.
    type("ghb");
    openWindow(false);
    type("dtn");
    closeWindow();
    engine->handleSwitchHotkey();
    wait(1.0);
    EXPECT_EQ(text(), "ghb");
}

} // namespace
} // namespace quorvel::test
