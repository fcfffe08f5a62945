#pragma once
// Pictures rendered from drawings and view trees into pixels (Cairo) and encoded as PNG, so a
// person can look at what the headless interface shows.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/ui/Image.hpp"
#include "platform/ui/View.hpp"

namespace platform::ui::Bitmap {

// A drawing's pixels, as a window's backing store holds them: premultiplied 0xAARRGGBB, row by
// row from the top.
struct Pixels {
    int width = 0, height = 0;
    std::vector<std::uint32_t> argb;
};
// A drawing of a size in points at a scale (2: two pixels a point) over a background, as pixels;
// none when the size is empty or drawing fails.
std::optional<Pixels> renderPixels(Size size, double scale, const Image::Drawing& drawing,
                                   std::optional<Color> background = std::nullopt);
// A view and its subviews at their current frames, as pixels.
std::optional<Pixels> renderViewPixels(const View& view, double scale,
                                       std::optional<Color> background = std::nullopt);
// Pixels encoded as PNG; none when encoding fails.
std::optional<std::vector<std::uint8_t>> encodePNG(const Pixels& pixels);
// A PNG's pixels; none for bytes that are not a PNG.
std::optional<Pixels> decodePNG(const std::vector<std::uint8_t>& png);
// The same drawing encoded as PNG; none when the size is empty or encoding fails.
std::optional<std::vector<std::uint8_t>> renderPNG(Size size, double scale, const Image::Drawing& drawing,
                                                   std::optional<Color> background = std::nullopt);
// A view and its subviews at their current frames.
std::optional<std::vector<std::uint8_t>> renderViewPNG(const View& view, double scale,
                                                       std::optional<Color> background = std::nullopt);
// The view's current appearance, itself and its subviews at its bounds, kept as pixels at a scale:
// later changes of the view do not reach the image. None for a view without size.
std::shared_ptr<Image> snapshot(const View& view, double scale = 2);
// One pixel of a PNG (x from the left, y from the top) as premultiplied 0xAARRGGBB; none for bytes
// that are not a PNG or a point outside it.
std::optional<std::uint32_t> pixelAt(const std::vector<std::uint8_t>& png, int x, int y);
// The PNG's pixel width and height; none for bytes that are not a PNG.
std::optional<std::pair<int, int>> pngSize(const std::vector<std::uint8_t>& png);
// Writes bytes to a file of mode 0600, replacing it atomically.
bool writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

} // namespace platform::ui::Bitmap
