// The waveform's bars, filled a shape at a time at all its places, come out pixel for pixel as a
// rounded fill per bar: at whole and fractional scales and places, in both appearances, on nothing
// and on a card.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Appearance.hpp"
#include "platform/ui/Bitmap.hpp"
#include "platform/ui/Canvas.hpp"
#include "ui/history/VoiceClipPlayerView.hpp"
#include "ui/kit/DS.hpp"

namespace quorvel::test::clipwavepixels {
namespace {

namespace ui = platform::ui;

// The bars one fill each, left to right.
class ClipWaveBarByBar final : public ClipWaveView {
  public:
    using ClipWaveView::ClipWaveView;

  protected:
    // Takes its bars from the same bars() call as the inherited view, with the same wave, size and
    // progress, so a difference in pixels comes from the way of filling and not from the geometry.
    // Played bars are coral, the others take the colour for what lies ahead.
    void drawContent(ui::Canvas& canvas) const override {
        for (const auto& bar : bars(wave(), bounds().size(), progress())) {
            canvas.setFillColor(bar.played ? DS::coral : ahead);
            canvas.fill(ui::Path::roundedRect(bar.rect, 1, 1));
        }
    }
};

TEST(ClipWavePixels, MatchARoundedFillPerBar) {
    // The ramp repeats 0 to 15 four times. The uneven wave has no such short period and reaches
    // 16: point 4 is 28 % 17 = 11, point 5 is (35 + 1) % 17 = 2.
    std::vector<std::uint8_t> ramp(64), uneven(211);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint8_t>(i % 16);
    for (std::size_t i = 0; i < uneven.size(); ++i)
        uneven[i] = static_cast<std::uint8_t>((i * 7 + i / 5) % 17);
    struct Case {
        std::string name;
        std::vector<std::uint8_t> wave;
        ui::Rect frame;
        double progress, scale;
        bool dark;
        std::optional<ui::Color> background;
    };
    // Fractional frames put bar edges between pixels, where antialiasing would reveal overlapping
    // or shifted fills: at 1.5x an x of 2.25 falls on pixel 3.375. The progress values cover
    // partly played waves and one played to the end.
    const std::vector<Case> cases = {
        {"300 points at 2x", ramp, {0, 0, 300, 18}, 0.4, 2, true, std::nullopt},
        {"a fractional place at 1x", uneven, {3.5, 1.25, 157.5, 18}, 0.73, 1, false, std::nullopt},
        {"1.5x on a dark card",
         uneven,
         {2.25, 0.5, 211, 18},
         0.2,
         1.5,
         true,
         ui::Color::rgb(0.11, 0.12, 0.14)},
        {"2x on a light card, all played", ramp, {1, 2, 120, 16}, 1, 2, false, ui::Color::white(0.97)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Builds a new card for each view, so the two renders share no state. The card reaches 3
        // points past the wave on the right and 2 below, which brings ink spilled over those edges
        // into the comparison.
        auto draw = [&](std::shared_ptr<ClipWaveView> wave) {
            auto card = std::make_shared<ui::View>();
            card->setAppearanceName(c.dark ? ui::AppearanceName::darkAqua : ui::AppearanceName::aqua);
            card->setFrame({0, 0, c.frame.maxX() + 3, c.frame.maxY() + 2});
            wave->setFrame(c.frame);
            wave->setProgress(c.progress);
            card->addSubview(wave);
            return ui::Bitmap::renderViewPixels(*card, c.scale, c.background);
        };
        const auto expected = draw(std::make_shared<ClipWaveBarByBar>(c.wave));
        const auto drawn = draw(std::make_shared<ClipWaveView>(c.wave));
        // Both bitmaps must exist and be of one size before the loop reads them with the same
        // index.
        ASSERT_TRUE(expected && drawn);
        ASSERT_EQ(drawn->argb.size(), expected->argb.size());
        std::size_t inked = 0, differing = 0;
        for (std::size_t i = 0; i < drawn->argb.size(); ++i) {
            // Ink is whatever differs from the first pixel, which works with a card behind the
            // wave or nothing.
            if (expected->argb[i] != expected->argb[0]) ++inked;
            if (drawn->argb[i] != expected->argb[i]) ++differing;
        }
        // Guards the comparison itself: two blank bitmaps would also have no differing pixels.
        EXPECT_GT(inked, 100u) << "bars are drawn";
        EXPECT_EQ(differing, 0u);
    }
}

} // namespace
} // namespace quorvel::test::clipwavepixels
