#pragma once
// An image of the program: a size in points and what it shows: a bundle file (PNG), a system
// symbol, a drawing made in code, or a named placeholder with a text label. Images can be drawn
// into a canvas (and so into a bitmap, Bitmap.hpp).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Color.hpp"
#include "platform/ui/Font.hpp"
#include "platform/ui/Geometry.hpp"

namespace platform::ui {

class Canvas;

class Image {
  public:
    using Drawing = std::function<void(Canvas&)>;
    // The system's name of the application's own icon.
    static constexpr const char* applicationIconName = "NSApplicationIcon";

    // A named image; the application icon is the bundle's "AppIcon.png" resource. None when absent.
    static std::shared_ptr<const Image> named(const std::string& name);
    // A PNG file, its size in points the file's pixels; none when it is not a readable PNG.
    static std::shared_ptr<Image> fromFile(const std::filesystem::path& path);
    // One of the system's symbols by name; none when the system has no symbol of that name.
    static std::shared_ptr<Image> systemSymbol(const std::string& name,
                                               const std::string& accessibilityDescription = {});
    static bool hasSystemSymbol(const std::string& name);
    // A drawing made by code into a fresh canvas of the size (y upwards, origin bottom left).
    static std::shared_ptr<Image> drawn(Size size, Drawing drawing, std::string name = "drawn",
                                        std::string label = {});
    // Pixels kept in memory as PNG bytes, shown at a size in points (a view's snapshot,
    // Bitmap::snapshot); none for an empty size or no bytes.
    static std::shared_ptr<Image> fromPNGData(std::vector<std::uint8_t> png, Size size,
                                              std::string name = "snapshot");

    Image() = default; // the empty image
    Image(Size size, std::string name, std::string label = {});

    Size size() const { return size_; }
    const std::string& name() const { return name_; }
    const std::string& label() const { return label_; }
    bool isEmpty() const { return size_.width <= 0 || size_.height <= 0; }

    // A template image is drawn in the colour of its context (the menu bar's text colour).
    bool isTemplate() const { return template_; }
    void setTemplate(bool isTemplate) { template_ = isTemplate; }
    // Drawn in its context's colour when it is a template (a symbol in it, a drawing or picture as
    // a mask of it), else as it is.
    void drawTinted(Canvas& canvas, Rect destination, Color tint, double opacity = 1) const;
    const std::string& accessibilityDescription() const { return accessibility_; }
    void setAccessibilityDescription(std::string d) { accessibility_ = std::move(d); }

    const std::filesystem::path& filePath() const { return file_; }
    const std::string& symbolName() const { return symbol_; }
    bool hasDrawing() const { return static_cast<bool>(drawing_); }
    // The PNG bytes of an image made from data; empty for other images.
    const std::vector<std::uint8_t>& pngData() const;

    // A symbol configured with a point size and weight, and optionally one palette colour.
    struct SymbolConfiguration {
        double pointSize = Font::systemFontSize;
        FontWeight weight = FontWeight::regular;
        std::optional<Color> palette;
        bool operator==(const SymbolConfiguration&) const = default;
    };
    // None when the image is no symbol.
    std::shared_ptr<Image> withSymbolConfiguration(SymbolConfiguration configuration) const;
    const std::optional<SymbolConfiguration>& symbolConfiguration() const { return symbolConfig_; }

    // Draws the whole image into a rectangle of the canvas, source-over with an opacity.
    void draw(Canvas& canvas, Rect destination, double opacity = 1.0) const;

  private:
    Size size_;
    std::string name_;
    std::string label_;
    bool template_ = false;
    std::string accessibility_;
    std::filesystem::path file_;
    std::string symbol_;
    std::optional<SymbolConfiguration> symbolConfig_;
    Drawing drawing_;
    std::shared_ptr<const std::vector<std::uint8_t>> png_;
};

} // namespace platform::ui
