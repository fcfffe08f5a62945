/*
 * Checks how open windows decide whether the program is in the Dock and which icon it shows there.
 * DockPresence remembers the reasons held, and acquire() and release() work out the activation
 * policy and the icon from them; both are read back here from the shared Application. The other
 * tests cover the icons themselves: the bundle's picture, the drawn history icon with its badges,
 * and the font size that fits the history label.
 */
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "app/AppFixture.hpp"
#include "app/DockPresence.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/system/Files.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Bitmap.hpp"
#include "platform/ui/Canvas.hpp"
#include "settings/DesignColors.hpp"

namespace quorvel::test {
namespace {

using DockPresence::Badge;
using DockPresence::Reason;
using platform::ui::ActivationPolicy;
using platform::ui::Application;

class DockPresenceTest : public AppTest {
  protected:
    ActivationPolicy policy() { return Application::shared().activationPolicy(); }
    // A null image means that no icon has been set over the bundle's own. It gets a name here so
    // tests can compare it with "history.text", the drawn one.
    std::string dockImageName() {
        auto image = Application::shared().applicationIconImage();
        return image ? image->name() : "bundle icon";
    }
};

TEST_F(DockPresenceTest, TheDockFollowsTheOpenWindows) {
    Application::shared().setActivationPolicy(ActivationPolicy::accessory); // as the entry point does

    DockPresence::acquire(Reason::settings);
    EXPECT_EQ(policy(), ActivationPolicy::regular);
    EXPECT_EQ(dockImageName(), "bundle icon");

    DockPresence::acquire(Reason::history);
    EXPECT_EQ(policy(), ActivationPolicy::regular);
    EXPECT_EQ(dockImageName(), "history.text"); // both open: the history icon

    DockPresence::release(Reason::settings);
    EXPECT_EQ(policy(), ActivationPolicy::regular);
    EXPECT_EQ(dockImageName(), "history.text");

    DockPresence::release(Reason::history);
    EXPECT_EQ(policy(), ActivationPolicy::accessory);
    EXPECT_EQ(dockImageName(), "bundle icon");
}

// A reason is held or not, without a count: two acquires are undone by one release. Two windows
// sharing a reason would therefore lose the Dock together when the first one closes.
TEST_F(DockPresenceTest, AReasonHeldTwiceCountsOnce) {
    DockPresence::acquire(Reason::settings);
    DockPresence::acquire(Reason::settings);
    DockPresence::release(Reason::settings);
    EXPECT_EQ(policy(), ActivationPolicy::accessory);
}

TEST_F(DockPresenceTest, ReleasingAReasonNotHeldStillApplies) {
    DockPresence::acquire(Reason::history);
    Application::shared().setActivationPolicy(ActivationPolicy::accessory); // changed behind its back
    Application::shared().setApplicationIconImage(nullptr);
    // There is nothing to remove for settings, yet the call must still set the policy and icon
    // from what is held, here history, which undoes both direct changes above.
    DockPresence::release(Reason::settings);
    EXPECT_EQ(policy(), ActivationPolicy::regular);
    EXPECT_EQ(dockImageName(), "history.text");
}

TEST_F(DockPresenceTest, TheHistoryIconIsMadeOnceInTheLanguageOfThatMoment) {
    settings().setLanguage("ru");
    DockPresence::acquire(Reason::history);
    auto shown = Application::shared().applicationIconImage();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->label(), "История");
    EXPECT_EQ(shown->size(), (platform::ui::Size{512, 512}));

    settings().setLanguage("en");
    DockPresence::release(Reason::history);
    DockPresence::acquire(Reason::history);
    // The very icon made under Russian comes back after the release, its label unchanged, although
    // the language is now English.
    EXPECT_EQ(Application::shared().applicationIconImage(), shown);
    EXPECT_EQ(DockPresence::makeHistoryIcon()->label(), "History"); // a fresh one follows the language
}

TEST_F(DockPresenceTest, BadgesAndTheirRawValues) {
    struct Case {
        Badge badge;
        const char* raw;
        const char* label;
    } cases[] = {{Badge::text, "text", "History"}, {Badge::glyph, "glyph", ""}, {Badge::dot, "dot", ""}};
    ASSERT_EQ(DockPresence::allBadges.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(DockPresence::allBadges[i], c.badge);
        EXPECT_EQ(DockPresence::rawValue(c.badge), c.raw);
        EXPECT_EQ(DockPresence::badgeFromRaw(c.raw), c.badge);
        auto icon = DockPresence::makeHistoryIcon(c.badge);
        EXPECT_EQ(icon->label(), c.label) << c.raw;
        EXPECT_EQ(icon->size(), (platform::ui::Size{512, 512}));
    }
    // Raw values match by exact case, so "Text" is not "text", and an unknown value gives no badge
    // instead of a default one.
    EXPECT_FALSE(DockPresence::badgeFromRaw("Text"));
    EXPECT_FALSE(DockPresence::badgeFromRaw(""));
}

TEST_F(DockPresenceTest, TheBundleIconOrAnEmptyImage) {
    namespace fs = std::filesystem;
    auto resources = fs::temp_directory_path() / "quorvel-dock-resources";
    fs::create_directories(resources);
    auto& bundle = platform::foundation::Bundle::main();
    bundle.setResourcePath(resources);
    // The folder's name is fixed, so a picture left by an interrupted run has to go before the
    // case with no file.
    fs::remove(resources / "AppIcon.png");
    EXPECT_TRUE(DockPresence::bundleIcon()->isEmpty());

    // The stream is a temporary, closed at the end of this statement, so the text is written
    // before bundleIcon() reads it. A file that cannot be decoded gives an empty image, just as a
    // missing one does.
    std::ofstream(resources / "AppIcon.png") << "not a picture";
    EXPECT_TRUE(DockPresence::bundleIcon()->isEmpty());

    auto png = platform::ui::Bitmap::renderPNG({64, 48}, 1, {}, platform::ui::Color::white(1));
    ASSERT_TRUE(png);
    ASSERT_TRUE(platform::ui::Bitmap::writeFile(resources / "AppIcon.png", *png));
    auto icon = DockPresence::bundleIcon();
    EXPECT_FALSE(icon->isEmpty());
    EXPECT_EQ(icon->size(), (platform::ui::Size{64, 48}));
    fs::remove_all(resources);
}

TEST_F(DockPresenceTest, TheHistoryLabelSitsInACoralCapsuleThatGrowsWithIt) {
    using Kind = platform::ui::RecordingCanvas::Op::Kind;
    // Records the drawing operations and takes the first coral fill as the capsule. If there is
    // none, the zero rectangle makes the size checks below fail.
    auto capsuleOf = [](const std::string& language) {
        AppSettings::shared().setLanguage(language);
        platform::ui::RecordingCanvas canvas;
        DockPresence::makeHistoryIcon()->draw(canvas, {0, 0, 512, 512});
        for (const auto& op : canvas.ops())
            if (op.kind == Kind::fill && op.color == DS::coral) return op.path.elements().at(0).rect;
        return platform::ui::Rect{};
    };
    // "History" in bold at the size that fits 264 points: too wide at 78, so a smaller one.
    auto english = capsuleOf("en");
    const double size = DockPresence::labelFontSize([](double points) {
        return platform::ui::TextMetrics::width("History", platform::ui::Font::boldSystem(points));
    });
    EXPECT_LT(size, 78);
    double width = platform::ui::TextMetrics::width("History", platform::ui::Font::boldSystem(size));
    EXPECT_LE(width, 264);
    // The capsule is 56 wider than its label and centred in the 512 square: a label of 264 would
    // give a width of 320 and x = 96.
    EXPECT_DOUBLE_EQ(english.width, width + 56);
    EXPECT_DOUBLE_EQ(english.height, platform::ui::Font::boldSystem(size).lineHeight() + 18);
    EXPECT_DOUBLE_EQ(english.y, 82);
    EXPECT_DOUBLE_EQ(english.x, (512 - english.width) / 2);

    auto dir = std::filesystem::temp_directory_path() / ("quorvel-dock-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    DockPresence::writeHistoryIconPNG((dir / "dot.png").string(), Badge::dot);
    auto bytes = platform::system::readFileBytes(dir / "dot.png");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(platform::ui::Bitmap::pngSize(*bytes), (std::pair{512, 512}));
    std::filesystem::remove_all(dir);
}

// Sizes go 78, 74, 70 and on down to 38, and the first whose width is at most 264 wins. At 4 per
// point the widths are 312, 296, 280 and 264, so 66 is chosen on the fourth try.
TEST_F(DockPresenceTest, LabelFontSizeShrinksByFourDownToThirtyEight) {
    struct Case {
        const char* name;
        double widthPerPoint; // the label's width is this times the font size
        double size;
    } cases[] = {
        {"fits at once", 3.0, 78}, // 234
        {"exactly 264 fits", 264.0 / 78, 78},
        {"needs 66", 4.0, 66},    // 264 at 66
        {"never fits", 10.0, 38}, // drawn at 38 all the same
    };
    for (const auto& c : cases) {
        int measured = 0;
        double size = DockPresence::labelFontSize([&](double points) {
            ++measured;
            return points * c.widthPerPoint;
        });
        EXPECT_DOUBLE_EQ(size, c.size) << c.name;
        // One measurement for each size tried: (78 - 66) / 4 + 1 is 4, and the label that never
        // fits takes 11, its last at 38.
        EXPECT_EQ(measured, static_cast<int>((78 - c.size) / 4) + 1) << c.name;
    }
}

} // namespace
} // namespace quorvel::test
