// One path filled at many offsets: the pixels are those of a translate and a fill per offset, at
// whole and fractional pixel places, under clips and alpha; a recording keeps one fill per offset.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/Bitmap.hpp"
#include "platform/ui/Canvas.hpp"

namespace {

namespace ui = platform::ui;

// What the canvas did before it had the primitive.
void fillEachInTurn(ui::Canvas& canvas, const ui::Path& path, const std::vector<ui::Point>& offsets) {
    for (const auto& offset : offsets) {
        // Saving and restoring around each fill measures every offset from the same origin;
        // without it the translations would add up.
        canvas.save();
        canvas.translate(offset.x, offset.y);
        canvas.fill(path);
        canvas.restore();
    }
}

ui::Path repeatedFillCircle() {
    ui::Path path;
    path.addArc({3, 3}, 2.5, 0, 6.283185307179586, false);
    path.close();
    return path;
}

TEST(CanvasRepeatedFill, PixelsMatchAFillPerOffset) {
    // The top edge at 2.4666 falls between pixel rows at each scale used here, so the edges are
    // partly covered pixels and a wrong rounding shows.
    const ui::Path bar = ui::Path::roundedRect({0, 2.4666, 2, 11.2}, 1, 1);
    // {3, 0} comes twice: with a translucent colour the second fill darkens or lightens the first,
    // so a duplicate offset must not be dropped.
    const std::vector<ui::Point> whole = {{0, 0}, {3, 0}, {6, 0}, {30, 0}, {3, 0}};
    // The places differ in their fraction of a pixel, though 4.1 and 7.1 share one at 1x. Some
    // bars also overlap: the one at 3.25 reaches to 5.25, past the start of the one at 4.1. {0.25,
    // 0} is repeated, as in the whole offsets.
    const std::vector<ui::Point> fractional = {{0.25, 0},    {3.25, 1.5}, {4.1, 0.3}, {7.1, 0.3},
                                               {1.75, 2.25}, {11.5, 0},   {0.25, 0}};
    struct Case {
        std::string name;
        double scale;
        ui::Point shift;
        std::optional<ui::Color> background;
        ui::Color colour;
        double alpha;
        bool clipped;
        ui::Path path;
        std::vector<ui::Point> offsets;
    };
    const ui::Color coral = ui::Color::rgb(0.95, 0.45, 0.38, 1);
    const ui::Color faint = ui::Color::white(1, 0.45);
    const std::vector<Case> cases = {
        {"bars at 2x on nothing", 2, {0, 0}, std::nullopt, coral, 1, false, bar, whole},
        {"translucent bars at 2x on nothing", 2, {0, 0}, std::nullopt, faint, 1, false, bar, whole},
        {"bars at 1x, fractional places", 1, {0, 0}, std::nullopt, coral, 1, false, bar, fractional},
        {"bars at 1.5x, a fractional shift", 1.5, {0.3, 0.7}, std::nullopt, faint, 1, false, bar, fractional},
        {"circles at 2x at half alpha",
         2,
         {1, 0},
         std::nullopt,
         coral,
         0.5,
         false,
         repeatedFillCircle(),
         fractional},
        {"bars clipped through", 2, {0, 0}, std::nullopt, coral, 1, true, bar, fractional},
        {"bars on an opaque card",
         2,
         {0, 0},
         ui::Color::rgb(0.1, 0.12, 0.15, 1),
         faint,
         1,
         false,
         bar,
         fractional},
        {"one place", 2, {0.5, 0}, std::nullopt, coral, 1, false, bar, {{1.3, 0.2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto draw = [&](bool repeated) {
            return ui::Bitmap::renderPixels(
                {40, 18}, c.scale,
                [&](ui::Canvas& canvas) {
                    // Shift, alpha, clip and colour are set alike for both ways of drawing, so the
                    // fill calls are the only difference between the two bitmaps.
                    canvas.translate(c.shift.x, c.shift.y);
                    canvas.setAlpha(c.alpha);
                    // The clip runs from 4.2 to 10.8 in height, while a bar without a vertical
                    // offset runs from 2.4666 to 13.6666, so it is cut at both ends.
                    if (c.clipped) canvas.clip(ui::Path::rect({1.3, 4.2, 20, 6.6}));
                    canvas.setFillColor(c.colour);
                    if (repeated)
                        canvas.fillAtOffsets(c.path, c.offsets);
                    else
                        fillEachInTurn(canvas, c.path, c.offsets);
                },
                c.background);
        };
        const auto expected = draw(false), drawn = draw(true);
        ASSERT_TRUE(expected && drawn);
        ASSERT_EQ(drawn->argb.size(), expected->argb.size());
        std::size_t inked = 0, differing = 0;
        for (std::size_t i = 0; i < drawn->argb.size(); ++i) {
            // An untouched pixel is 0 without a background. On the card the first pixel stands for
            // it, as no bar reaches the top left corner. Counting the others keeps two empty
            // bitmaps from passing as equal.
            if (expected->argb[i] != (c.background ? expected->argb[0] : 0u)) ++inked;
            if (drawn->argb[i] != expected->argb[i]) ++differing;
        }
        EXPECT_GT(inked, 20u) << "the fixture draws something";
        // No tolerance: every pixel has to be the same, including those on antialiased edges.
        EXPECT_EQ(differing, 0u);
    }
}

TEST(CanvasRepeatedFill, ARecordingKeepsAFillPerOffsetInTheResolvedColour) {
    ui::RecordingCanvas recording;
    // The appearance canvas passes its drawing on to the recording and resolves dynamic colours on
    // the way: the label colour arrives as white here, still at the alpha of 0.45.
    ui::AppearanceCanvas canvas(recording, true);
    canvas.translate(10, 0);
    canvas.setFillColor(ui::Color::label().withAlpha(0.45));
    canvas.fillAtOffsets(ui::Path::roundedRect({0, 2, 2, 6}, 1, 1), {{0, 0}, {3, 1}});
    ASSERT_EQ(recording.ops().size(), 2u);
    // The recorded paths hold the translation and the offset. The rectangle starts at (0, 2), so
    // translate(10, 0) and the offset (3, 1) give (13, 3) for the second.
    const std::vector<ui::Rect> places = {{10, 2, 2, 6}, {13, 3, 2, 6}};
    for (std::size_t i = 0; i < places.size(); ++i) {
        const auto& op = recording.ops()[i];
        EXPECT_EQ(op.kind, ui::RecordingCanvas::Op::Kind::fill);
        EXPECT_EQ(op.color, ui::Color::white(1, 0.45));
        EXPECT_EQ(op.path, ui::Path::roundedRect(places[i], 1, 1));
    }
}

} // namespace
