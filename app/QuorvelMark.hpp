#pragma once
// The product's mark as vector strokes: a rounded frame with a bar and a chevron inside, at any
// size and in any colour, centred in the largest square of the rectangle.

#include "platform/ui/Canvas.hpp"

namespace quorvel::QuorvelMark {

void draw(platform::ui::Canvas& canvas, platform::ui::Rect rect,
          platform::ui::Color color = platform::ui::Color::black());

} // namespace quorvel::QuorvelMark
