// The contrasts of the history list and the first-run page, read from the pixels of the pictures
// quorvel-uishot draws, held to their bounds; and the reading itself, on pictures made to fail.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Appearance.hpp"
#include "platform/ui/Canvas.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/ScrollView.hpp"
#include "tests/settings/SettingsFixture.hpp"
#include "tools/uishot/HistoryPictures.hpp"
#include "tools/uishot/PictureContrast.hpp"
#include "tools/uishot/SettingsPictures.hpp"
#include "tools/uishot/WelcomePictures.hpp"
#include "ui/history/HistoryControls.hpp"
#include "ui/history/VoiceClipPlayerView.hpp"

namespace quorvel::test {
namespace {

namespace ui = platform::ui;
using uishot::contrastRatio;
using uishot::PictureContrasts;

// Black and white stand in both orders because the ratio must not depend on which argument is the
// lighter; equal colours give its lowest value, 1. For 0x767676 on white the luminances are about
// 0.181 and 1, so (1 + 0.05) / (0.181 + 0.05) gives 4.54.
TEST(PictureContrastRatio, IsTheRatioOfTheLighterLuminanceToTheDarker) {
    struct Case {
        std::uint32_t a, b;
        double ratio;
    };
    const Case cases[] = {
        {0xFFFFFF, 0x000000, 21},   {0x000000, 0xFFFFFF, 21},   {0x777777, 0x777777, 1},
        {0xECECEC, 0xEDEDED, 1.01}, {0xF1F1F1, 0xEDEDED, 1.04}, // the bars the list had on its card
        {0x767676, 0xFFFFFF, 4.54},                             // the grey that just reaches 4.5:1
    };
    for (const auto& c : cases)
        EXPECT_NEAR(contrastRatio(c.a, c.b), c.ratio, 0.01) << std::hex << c.a << " on " << c.b;
}

class PictureContrastTest : public SettingsTest {};

// A window of one text on a scrolling page, as the first-run window's pictures have it.
std::shared_ptr<ui::AppWindow> contrastPageWithText(const std::string& text, ui::Color colour, bool dark) {
    auto window = ui::AppWindow::make({0, 0, 300, 200}, ui::StyleMask::titled);
    // The appearance is set on the window itself, so one test can build the same page once light
    // and once dark.
    window->setAppearanceName(dark ? ui::AppearanceName::darkAqua : ui::AppearanceName::aqua);
    auto content = std::make_shared<ui::View>(ui::Rect{0, 0, 300, 200});
    auto scroll = std::make_shared<ui::ScrollView>(ui::Rect{0, 0, 300, 200});
    // With no background of its own the scroll view lets the window's show through, and the text
    // is measured against that.
    scroll->setDrawsBackground(false);
    auto document = std::make_shared<ui::View>(ui::Rect{0, 0, 300, 200});
    auto label = std::make_shared<ui::Label>(text);
    label->setFont(ui::Font::system(11.5));
    label->setTextColor(colour);
    // A margin of 20 on both sides: 20 + 260 + 20 is the page's width of 300.
    label->setFrame({20, 80, 260, 20});
    document->addSubview(label);
    scroll->setDocumentView(document);
    content->addSubview(scroll);
    window->setContentView(content);
    // Laid out before it is returned, so the caller can render the window at once.
    content->layoutSubtree();
    return window;
}

TEST_F(PictureContrastTest, AFaintTextOnThePageIsReadAsFaint) {
    // low and high bracket the measured ratio instead of fixing it, so small differences in how
    // the glyphs are drawn do not fail the test.
    struct Case {
        ui::Color colour;
        bool dark;
        double low, high;
    };
    const Case cases[] = {
        {ui::Color::tertiaryLabel(), false, 1.7, 2.0}, // the system's tertiary: 1.86:1 on a light window
        {ui::Color::tertiaryLabel(), true, 2.0, 2.4},  // 2.20:1 on a dark one
        {ui::Color::label(), false, 10, 21},
    };
    for (const auto& c : cases) {
        auto window =
            contrastPageWithText("Change them right here — or later in settings.", c.colour, c.dark);
        // The scale of 2 is given again to inspect below. The two must agree, or places in the
        // window would not match pixels in the picture.
        const auto png = uishot::renderWindowPNG(*window, 2);
        ASSERT_TRUE(png);
        PictureContrasts contrasts;
        // The name ends in the appearance, the same ending by which the last test of this file
        // sorts its readings.
        contrasts.inspect(std::string("welcome_test") + (c.dark ? "_dark.png" : "_light.png"), *window, *png,
                          2);
        // Exactly one text is on the page, so exactly one reading is due; the assertion also
        // guards the index 0 used next.
        ASSERT_EQ(contrasts.readings().size(), 1u);
        EXPECT_GT(contrasts.readings()[0].ratio, c.low);
        EXPECT_LT(contrasts.readings()[0].ratio, c.high);
        // The expected failure is derived from the row: where even the upper limit lies below the
        // bound, the reading must be listed as failed. The tertiary rows end at 2.0 and 2.4 and
        // owe one failure each; the label row, from 10 to 21, owes none.
        EXPECT_EQ(contrasts.failures().size(), c.high < uishot::quietTextContrastBound ? 1u : 0u);
    }
}

// The waveform as the Part drew it for a dark window: white at 22 %.
class ContrastFaintWave final : public ClipWaveView {
  public:
    using ClipWaveView::ClipWaveView;

  protected:
    // The bars' places come from bars(), fed with the view's own wave, size and progress; only the
    // paint is fixed here. Played and unplayed bars get the same colour.
    void drawContent(ui::Canvas& canvas) const override {
        for (const auto& bar : bars(wave(), bounds().size(), progress())) {
            canvas.setFillColor(ui::Color::white(1, 0.22));
            canvas.fill(ui::Path::roundedRect(bar.rect, 1, 1));
        }
    }
};

TEST_F(PictureContrastTest, FaintBarsAndAFaintCardAreReadAsFaint) {
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        auto window = ui::AppWindow::make({0, 0, 300, 120}, ui::StyleMask::titled);
        window->setAppearanceName(dark ? ui::AppearanceName::darkAqua : ui::AppearanceName::aqua);
        auto content = std::make_shared<ui::View>(ui::Rect{0, 0, 300, 120});
        // Forty equal samples, so no bar stands out by its height.
        auto wave = std::make_shared<ContrastFaintWave>(std::vector<std::uint8_t>(40, 12));
        wave->setFixedHeight(18);
        auto card = std::make_shared<HoverCard>(std::make_shared<ui::Label>("12 Dec, 10:39"), nullptr, wave,
                                                std::vector<std::shared_ptr<ui::Button>>{});
        content->addSubview(card);
        // The height is asked for the width the card will really have, 300 less 20 on either side.
        card->setFrame({20, 20, 260, card->heightForWidth(260)});
        window->setContentView(content);
        content->layoutSubtree();
        // Removed after layout and before rendering. Without the hairline the light picture yields
        // a reading named "the card on the window"; with it, as in the last test, the reading is
        // of the hairline instead. The dark card keeps its border and yields no card reading.
        if (!dark) card->layer().borderWidth = 0; // the card without its hairline
        const auto png = uishot::renderWindowPNG(*window, 2);
        ASSERT_TRUE(png);
        PictureContrasts contrasts;
        contrasts.inspect(std::string("history_samples") + (dark ? "_dark.png" : "_light.png"), *window, *png,
                          2);
        // Stops the test before an index that may not exist: readings()[1] is touched only in the
        // light case.
        ASSERT_EQ(contrasts.readings().size(), dark ? 1u : 2u);
        EXPECT_EQ(contrasts.readings()[0].what, "the unplayed waveform bars on their card");
        EXPECT_LT(contrasts.readings()[0].ratio, 2.0);
        if (!dark) {
            EXPECT_EQ(contrasts.readings()[1].what, "the card on the window");
            EXPECT_LT(contrasts.readings()[1].ratio, 1.2);
        }
        // Both kinds of reading here are meant to be too faint, so there must be as many failures
        // as readings.
        EXPECT_EQ(contrasts.failures().size(), contrasts.readings().size());
    }
}

TEST_F(PictureContrastTest, TheHistoryListAndTheFirstRunPageReachTheirBounds) {
    // One collector serves both sets of pictures, so the checks below see the readings of the
    // history list and the first-run page together.
    PictureContrasts contrasts;
    // The finished pictures are dropped; only what the inspector reads from them matters.
    auto ignore = [](const std::string&, const std::optional<std::vector<std::uint8_t>>&) {};
    uishot::drawHistoryPictures(ignore, contrasts.inspector());
    uishot::drawWelcomePictures(
        ignore, [] { return std::shared_ptr<const ui::Image>(); }, contrasts.inspector());

    std::set<std::string> kinds;
    for (const auto& reading : contrasts.readings()) {
        const bool light = reading.picture.ends_with("_light.png");
        // Text readings are folded into one kind, since their names differ from text to text, and
        // the appearance is added. "the text ..." from a picture ending in "_light.png" becomes "a
        // text (light)"; a picture with another ending counts as dark.
        kinds.insert((reading.what.starts_with("the text") ? std::string("a text") : reading.what) +
                     (light ? " (light)" : " (dark)"));
        EXPECT_TRUE(reading.passes()) << reading.picture << ": " << reading.what << " at " << reading.ratio
                                      << ":1, below " << reading.bound << ":1";
    }
    // Every reading the pictures owe was taken, in both appearances.
    const std::set<std::string> expected = {
        "the unplayed waveform bars on their card (light)",
        "the unplayed waveform bars on their card (dark)",
        "the card's hairline on the window (light)",
        "the download's percentage on its button (light)",
        "the download's percentage on its button (dark)",
        "a text (light)",
        "a text (dark)",
    };
    // The loop above would pass with no readings at all, so the set of kinds is compared too.
    // Equality works both ways: a kind that is no longer read fails, and so does a new one until
    // it is listed here.
    EXPECT_EQ(kinds, expected);
}

} // namespace
} // namespace quorvel::test
