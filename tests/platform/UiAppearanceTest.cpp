// Light and dark appearance: inherited down the view tree from the window, the application and the
// system; announced to the views it changes; semantic colours resolved in it when they are drawn;
// and a picture of the controls in both appearances.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Appearance.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Bitmap.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Canvas.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/PopUpButton.hpp"
#include "platform/ui/SegmentedControl.hpp"
#include "platform/ui/Slider.hpp"
#include "platform/ui/Switch.hpp"
#include "platform/ui/TextField.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace ui = platform::ui;
using ui::AppearanceName::aqua;
using ui::AppearanceName::darkAqua;

// Counts the announcements it hears and what it read then.
class AppearanceTestProbe : public ui::View {
  public:
    using View::View;
    void viewDidChangeEffectiveAppearance() override { heard.push_back(effectiveAppearanceName()); }
    std::vector<std::string> heard;
};

class UiAppearanceTest : public quorvel::test::PlatformTest {};

TEST_F(UiAppearanceTest, AViewTakesTheNearestAppearanceAboveIt) {
    auto window = ui::AppWindow::make({0, 0, 200, 100}, ui::StyleMask::titled);
    auto content = std::make_shared<ui::View>();
    auto middle = std::make_shared<ui::View>();
    auto leaf = std::make_shared<ui::View>();
    content->addSubview(middle);
    middle->addSubview(leaf);
    window->setContentView(content);

    struct Case {
        const char* name;
        const char* system;
        const char* application;
        const char* window;
        const char* middle;
        const char* expected;
    };
    const Case cases[] = {
        {"a fresh machine is dark", "", "", "", "", darkAqua},
        {"the system's", aqua, "", "", "", aqua},
        {"the application's over the system's", aqua, darkAqua, "", "", darkAqua},
        {"the window's over the application's", darkAqua, darkAqua, aqua, "", aqua},
        {"an ancestor's over the window's", darkAqua, "", aqua, darkAqua, darkAqua},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui::setSystemAppearanceName(*c.system ? c.system : darkAqua);
        ui::Application::shared().setAppearanceName(c.application);
        window->setAppearanceName(c.window);
        middle->setAppearanceName(c.middle);
        EXPECT_EQ(leaf->effectiveAppearanceName(), c.expected);
        EXPECT_EQ(leaf->effectiveAppearanceIsDark(), std::string(c.expected) == darkAqua);
    }
    // The system's appearance is the machine's: a fresh machine is dark again.
    ui::setSystemAppearanceName(aqua);
    quorvel::test::resetProcess();
    EXPECT_EQ(ui::systemAppearanceName(), darkAqua);
}

TEST_F(UiAppearanceTest, AppearanceNamesMatchLightOrDark) {
    EXPECT_TRUE(ui::appearanceIsDark(darkAqua));
    EXPECT_TRUE(ui::appearanceIsDark(ui::AppearanceName::vibrantDark));
    EXPECT_TRUE(ui::appearanceIsDark("NSAppearanceNameAccessibilityHighContrastDarkAqua"));
    EXPECT_FALSE(ui::appearanceIsDark(aqua));
    EXPECT_FALSE(ui::appearanceIsDark(""));
    const std::vector<std::string> both = {aqua, darkAqua};
    EXPECT_EQ(ui::bestMatchingAppearance(ui::AppearanceName::vibrantDark, both), darkAqua);
    EXPECT_EQ(ui::bestMatchingAppearance(ui::AppearanceName::vibrantLight, both), aqua);
    EXPECT_EQ(ui::bestMatchingAppearance(darkAqua, {aqua}), "");
    EXPECT_EQ(ui::bestMatchingAppearance("", both), "");
}

TEST_F(UiAppearanceTest, ViewsHearOfAChangeThatReachesThem) {
    auto root = std::make_shared<AppearanceTestProbe>();
    auto child = std::make_shared<AppearanceTestProbe>();
    auto own = std::make_shared<AppearanceTestProbe>();
    auto grandchild = std::make_shared<AppearanceTestProbe>();
    root->addSubview(child);
    root->addSubview(own);
    child->addSubview(grandchild);
    own->setAppearanceName(darkAqua);
    int handled = 0;
    grandchild->setEffectiveAppearanceHandler([&](ui::View& v) {
        ++handled;
        EXPECT_EQ(&v, grandchild.get());
    });
    // Each view has read or been told its appearance when it went into the tree.
    root->setAppearanceName(aqua);
    EXPECT_EQ(root->heard, std::vector<std::string>{aqua});
    EXPECT_EQ(child->heard, std::vector<std::string>{aqua});
    EXPECT_EQ(grandchild->heard, std::vector<std::string>{aqua});
    EXPECT_TRUE(own->heard.empty()) << "its own appearance did not change";
    EXPECT_EQ(handled, 1);
    root->setAppearanceName(aqua);
    EXPECT_EQ(root->heard.size(), 1u) << "the same name again changes nothing";

    // Moving into a tree of another appearance is a change too.
    auto dark = std::make_shared<ui::View>();
    dark->setAppearanceName(darkAqua);
    dark->addSubview(child);
    EXPECT_EQ(child->heard, (std::vector<std::string>{aqua, darkAqua}));
    EXPECT_EQ(grandchild->heard, (std::vector<std::string>{aqua, darkAqua}));
    EXPECT_EQ(handled, 2);

    // A view that never read its appearance takes note of it without hearing.
    auto fresh = std::make_shared<AppearanceTestProbe>();
    dark->addSubview(fresh);
    EXPECT_TRUE(fresh->heard.empty());
    dark->setAppearanceName(aqua);
    EXPECT_EQ(fresh->heard, std::vector<std::string>{aqua});
}

TEST_F(UiAppearanceTest, TheSystemsChangeReachesTheWindowsOnScreen) {
    auto window = ui::AppWindow::make({0, 0, 200, 100}, ui::StyleMask::titled);
    auto content = std::make_shared<AppearanceTestProbe>();
    auto pinned = std::make_shared<ui::AppWindow>(ui::Rect{0, 0, 50, 50}, ui::StyleMask::titled);
    auto pinnedContent = std::make_shared<AppearanceTestProbe>();
    window->setContentView(content);
    pinned->setContentView(pinnedContent);
    pinned->setAppearanceName(darkAqua);
    window->orderFrontRegardless();
    pinned->orderFrontRegardless();
    EXPECT_TRUE(content->effectiveAppearanceIsDark());
    EXPECT_TRUE(pinnedContent->effectiveAppearanceIsDark());
    ui::setSystemAppearanceName(aqua);
    EXPECT_EQ(content->heard, std::vector<std::string>{aqua});
    EXPECT_TRUE(pinnedContent->heard.empty()) << "a window with its own appearance keeps it";
    ui::setSystemAppearanceName(aqua);
    EXPECT_EQ(content->heard.size(), 1u);
    // The window's and the application's own changes are announced by whoever makes them.
    ui::Application::shared().setAppearanceName(darkAqua);
    ui::announceEffectiveAppearanceChangeInWindows();
    EXPECT_EQ(content->heard, (std::vector<std::string>{aqua, darkAqua}));
}

TEST_F(UiAppearanceTest, SemanticColoursAreDrawnAsTheAppearanceHasThem) {
    EXPECT_EQ(ui::Color::label().resolved(false), ui::Color::white(0, 0.85));
    EXPECT_EQ(ui::Color::label().resolved(true), ui::Color::white(1, 0.85));
    EXPECT_EQ(ui::Color::label().withAlpha(0.08).resolved(false), ui::Color::white(0, 0.08))
        << "a semantic colour at alpha a keeps a in either appearance";
    EXPECT_EQ(ui::Color::secondaryLabel().resolved(false).alpha, 0.5);
    EXPECT_EQ(ui::Color::rgb(1, 0.5, 0).resolved(false), ui::Color::rgb(1, 0.5, 0));
    EXPECT_EQ(ui::Color::label().red, 1) << "unresolved, a semantic colour has its dark components";

    auto root = std::make_shared<ui::View>(ui::Rect{0, 0, 100, 40});
    root->setAppearanceName(aqua);
    auto text = std::make_shared<ui::Label>("Hi");
    text->setFrame({0, 0, 50, 20});
    auto panel = std::make_shared<ui::View>(ui::Rect{50, 0, 50, 40});
    panel->setAppearanceName(darkAqua);
    panel->layer().backgroundColor = ui::Color::textBackground();
    auto inner = std::make_shared<ui::Label>("Yo");
    inner->setTextColor(ui::Color::secondaryLabel());
    inner->setFrame({0, 0, 50, 20});
    root->addSubview(text);
    root->addSubview(panel);
    panel->addSubview(inner);
    EXPECT_EQ(root->resolvedColor(ui::Color::textBackground()), ui::Color::white(1));
    EXPECT_EQ(inner->resolvedColor(ui::Color::textBackground()), ui::Color::white(0.118));

    ui::RecordingCanvas canvas;
    root->render(canvas);
    std::vector<ui::Color> colours;
    for (const auto& op : canvas.ops())
        if (op.kind != ui::RecordingCanvas::Op::Kind::clip) colours.push_back(op.color);
    EXPECT_EQ(colours, (std::vector<ui::Color>{ui::Color::white(0, 0.85), ui::Color::white(0.118),
                                               ui::Color::white(1, 0.55)}));
    // Drawn on its own, a subview still takes its tree's appearance.
    ui::RecordingCanvas alone;
    text->render(alone);
    ASSERT_EQ(alone.ops().size(), 1u);
    EXPECT_EQ(alone.ops()[0].color, ui::Color::white(0, 0.85));
}

// The controls side by side, in one appearance, over its window background.
std::shared_ptr<ui::View> appearanceTestGallery(const char* appearance) {
    auto root = std::make_shared<ui::View>(ui::Rect{0, 0, 360, 150});
    root->setAppearanceName(appearance);
    root->layer().backgroundColor = ui::Color::windowBackground();
    auto place = [&](std::shared_ptr<ui::View> v, ui::Rect frame) {
        v->setFrame(frame);
        root->addSubview(std::move(v));
    };
    place(std::make_shared<ui::Label>("Automatic layout correction"), {12, 122, 200, 17});
    place(std::make_shared<ui::Switch>(true), {230, 119, 38, 22});
    place(std::make_shared<ui::Switch>(false), {280, 119, 38, 22});
    auto off = std::make_shared<ui::Switch>(true);
    off->setEnabled(false);
    place(off, {320, 119, 38, 22});
    auto check = ui::Button::checkBox("Remember the choice");
    check->setState(ui::ControlState::on);
    place(check, {12, 92, 160, 17});
    place(ui::Button::checkBox("Off"), {180, 92, 60, 17});
    auto popUp = ui::PopUpButton::withTitles({"Right ⌥", "Left ⌥"});
    place(popUp, {250, 90, 100, 21});
    auto segments = ui::SegmentedControl::withLabels({"Hold", "Toggle"});
    segments->setSelectedSegment(1);
    place(segments, {12, 60, 112, 22});
    auto slider = std::make_shared<ui::Slider>(0.6, 0, 1);
    place(slider, {140, 60, 130, 21});
    auto push = ui::Button::push("Download");
    push->setBezelColor(ui::Color::rgb(1, 122.0 / 255, 89.0 / 255));
    push->setContentTintColor(ui::Color::white(1));
    place(push, {280, 60, 72, 21});
    auto field = std::make_shared<ui::TextField>();
    field->setPlaceholderString("Add a word");
    place(field, {12, 28, 150, 20});
    auto plain = ui::Button::push("Cancel");
    place(plain, {170, 27, 70, 21});
    auto link = std::make_shared<ui::Button>();
    link->setBordered(false);
    link->setAttributedTitle({{"Support", ui::Font::system(11), ui::Color::link(), true}});
    place(link, {250, 30, 60, 16});
    auto help = std::make_shared<ui::Button>();
    help->setBordered(false);
    help->setSymbolImage("info.circle", 13, ui::FontWeight::regular, "Help");
    help->setContentTintColor(ui::Color::tertiaryLabel());
    place(help, {320, 27, 22, 22});
    return root;
}

TEST_F(UiAppearanceTest, TheControlsAreDrawnInBothAppearances) {
    auto light = appearanceTestGallery(aqua);
    auto dark = appearanceTestGallery(darkAqua);
    auto lightPng = ui::Bitmap::renderViewPNG(*light, 2);
    auto darkPng = ui::Bitmap::renderViewPNG(*dark, 2);
    ASSERT_TRUE(lightPng && darkPng);
    // The window background: light grey against dark grey (premultiplied 0xAARRGGBB).
    auto channel = [](std::uint32_t pixel) { return static_cast<int>(pixel & 0xFF); };
    auto backgroundLight = ui::Bitmap::pixelAt(*lightPng, 2, 2);
    auto backgroundDark = ui::Bitmap::pixelAt(*darkPng, 2, 2);
    ASSERT_TRUE(backgroundLight && backgroundDark);
    EXPECT_NEAR(channel(*backgroundLight), 236, 2);
    EXPECT_NEAR(channel(*backgroundDark), 50, 2);
    // An "on" switch shows the accent in its track in both (x 236, y 130 in points from the bottom).
    for (const auto& png : {*lightPng, *darkPng}) {
        auto track = ui::Bitmap::pixelAt(png, 2 * 236, 2 * (150 - 130));
        ASSERT_TRUE(track);
        EXPECT_GT(channel(*track), 200) << "blue";
        EXPECT_LT(static_cast<int>((*track >> 16) & 0xFF), 40) << "little red";
    }
    // A developer looks at the picture: QUORVEL_UI_PICTURES names a folder to keep it in.
    if (const char* folder = std::getenv("QUORVEL_UI_PICTURES")) {
        auto both = ui::Bitmap::renderPNG({360, 300}, 2, [&](ui::Canvas& canvas) {
            canvas.drawImageData(*lightPng, {0, 150, 360, 150}, 1);
            canvas.drawImageData(*darkPng, {0, 0, 360, 150}, 1);
        });
        ASSERT_TRUE(both);
        EXPECT_TRUE(ui::Bitmap::writeFile(std::string(folder) + "/controls_light_dark.png", *both));
    }
}

} // namespace
