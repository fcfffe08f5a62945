/*
 * Draws the mark on a recording canvas for a wide, a tall and a square rectangle, then compares
 * the recorded operations with fixed fractions of the expected square's side. The operations are
 * read in drawing order: frame, bar, chevron. Later checks build on earlier ones, since the
 * chevron is measured against the bar's recorded rectangle, and the middle of the input rectangle
 * is the reference for centring.
 */
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "app/QuorvelMark.hpp"

namespace quorvel::test {
namespace {

using platform::ui::Color;
using platform::ui::LineCap;
using platform::ui::LineJoin;
using platform::ui::Path;
using platform::ui::RecordingCanvas;
using platform::ui::Rect;
using Kind = RecordingCanvas::Op::Kind;
using ElementKind = Path::Element::Kind;

// Slack for rounding: products such as 0.88 * 60 need not come out bit-equal to what the drawing
// code computed.
constexpr double eps = 1e-9;

TEST(QuorvelMarkTest, TheMarkSitsInTheLargestCentredSquare) {
    struct Case {
        const char* name;
        Rect rect;
        // The shorter side of the rectangle as a literal: 100 for 300 by 100, 60 for 60 by 200.
        double side;
    };
    const std::vector<Case> cases = {
        {"wide: centred horizontally, sized by the height", {10, 20, 300, 100}, 100},
        {"tall: centred vertically, sized by the width", {-5, 40, 60, 200}, 60},
        {"square", {0, 0, 18, 18}, 18},
    };
    const Color coral = Color::rgb(1, 0.45, 0.33);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingCanvas canvas;
        QuorvelMark::draw(canvas, c.rect, coral);
        const auto& ops = canvas.ops();
        // An ASSERT rather than an EXPECT, because ops[0] to ops[2] are indexed below.
        ASSERT_EQ(ops.size(), 3u);
        double s = c.side;
        // For {10, 20, 300, 100} this gives 160 and 70, so a frame 88 wide has to start at x =
        // 116.
        double midX = c.rect.x + c.rect.width / 2, midY = c.rect.y + c.rect.height / 2;

        // The frame: a rounded square stroked with round joins, centred on the rectangle.
        const auto& frameOp = ops[0];
        EXPECT_EQ(frameOp.kind, Kind::stroke);
        EXPECT_EQ(frameOp.color, coral);
        ASSERT_EQ(frameOp.path.elements().size(), 1u);
        const auto& frame = frameOp.path.elements()[0];
        ASSERT_EQ(frame.kind, ElementKind::roundedRect);
        EXPECT_NEAR(frame.rect.x + frame.rect.width / 2, midX, eps);
        EXPECT_NEAR(frame.rect.y + frame.rect.height / 2, midY, eps);
        EXPECT_NEAR(frame.rect.width, 0.88 * s, eps);
        EXPECT_NEAR(frame.rect.height, 0.88 * s, eps);
        EXPECT_NEAR(frame.radiusX, 0.23 * s, eps);
        EXPECT_NEAR(frameOp.style.lineWidth, 0.075 * s, eps);
        EXPECT_EQ(frameOp.style.join, LineJoin::round);
        // Nothing of the stroke leaves the square.
        EXPECT_GE(frame.rect.x - frameOp.style.lineWidth / 2, midX - s / 2 - eps);

        // The bar: filled, centred vertically.
        const auto& barOp = ops[1];
        EXPECT_EQ(barOp.kind, Kind::fill);
        EXPECT_EQ(barOp.color, coral);
        const auto& bar = barOp.path.elements()[0];
        EXPECT_NEAR(bar.rect.width, 0.135 * s, eps);
        EXPECT_NEAR(bar.rect.height, 0.49 * s, eps);
        EXPECT_NEAR(bar.rect.y + bar.rect.height / 2, midY, eps);

        // The chevron: two arms from the bar's mid-height, opening to the right and ending level
        // with the bar's top and bottom, with round caps.
        const auto& chevronOp = ops[2];
        EXPECT_EQ(chevronOp.kind, Kind::stroke);
        EXPECT_NEAR(chevronOp.style.lineWidth, 0.12 * s, eps);
        EXPECT_EQ(chevronOp.style.cap, LineCap::round);
        EXPECT_EQ(chevronOp.style.join, LineJoin::round);
        const auto& e = chevronOp.path.elements();
        ASSERT_EQ(e.size(), 4u);
        EXPECT_EQ(e[0].kind, ElementKind::moveTo);
        EXPECT_EQ(e[1].kind, ElementKind::lineTo);
        // The path is at the tip before each arm, which leaves elements 1 and 3 as the arm ends.
        EXPECT_EQ(e[0].point, e[2].point);
        platform::ui::Point tip = e[0].point;
        EXPECT_NEAR(tip.y, midY, eps);
        // The round cap reaches the bar's right edge.
        EXPECT_LE(tip.x - chevronOp.style.lineWidth / 2, bar.rect.maxX());
        EXPECT_GT(tip.x, bar.rect.x);
        std::vector<double> ends = {e[1].point.y, e[3].point.y};
        // Sorting lets either arm be drawn first; the smaller y is then matched with the bar's
        // top.
        std::sort(ends.begin(), ends.end());
        EXPECT_NEAR(ends[0], bar.rect.y, eps);
        EXPECT_NEAR(ends[1], bar.rect.maxY(), eps);
        EXPECT_GT(e[1].point.x, tip.x);
        EXPECT_NEAR(e[1].point.x, e[3].point.x, eps);
    }
}

} // namespace
} // namespace quorvel::test
