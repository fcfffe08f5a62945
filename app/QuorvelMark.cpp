/*
 * Draws a rounded frame, a vertical bar and a left-pointing chevron in one colour, all as
 * fractions of the rectangle's shorter side.
 */
#include "app/QuorvelMark.hpp"

#include <algorithm>

namespace quorvel::QuorvelMark {

using platform::ui::LineCap;
using platform::ui::LineJoin;
using platform::ui::Path;
using platform::ui::Rect;

void draw(platform::ui::Canvas& canvas, Rect rect, platform::ui::Color color) {
    // The mark stays square and centred: in a 20 by 10 rectangle s is 10 and ox moves in by 5.
    double s = std::min(rect.width, rect.height);
    if (s <= 0) return;
    double ox = rect.x + (rect.width - s) / 2;
    double oy = rect.y + (rect.height - s) / 2;
    canvas.setFillColor(color);
    canvas.setStrokeColor(color);

    canvas.stroke(Path::roundedRect({ox + 0.06 * s, oy + 0.06 * s, 0.88 * s, 0.88 * s}, 0.23 * s, 0.23 * s),
                  {0.075 * s, LineCap::butt, LineJoin::round});

    canvas.fill(Path::roundedRect({ox + 0.3 * s, oy + 0.255 * s, 0.135 * s, 0.49 * s}, 0.015 * s, 0.015 * s));

    Path chevron;
    chevron.moveTo({ox + 0.425 * s, oy + 0.5 * s});
    chevron.lineTo({ox + 0.72 * s, oy + 0.745 * s});
    // Both arms start at the tip, where their round caps merge.
    chevron.moveTo({ox + 0.425 * s, oy + 0.5 * s});
    chevron.lineTo({ox + 0.72 * s, oy + 0.255 * s});
    canvas.stroke(chevron, {0.12 * s, LineCap::round, LineJoin::round});
}

} // namespace quorvel::QuorvelMark
