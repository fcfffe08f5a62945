#pragma once
// Contrasts read from the pixels of the pictures, at the places their windows show them: the
// unplayed waveform bars on their card and the card on the window (the history list), the page's
// texts and the download's percentage on its button (the first-run window). quorvel-uishot fails
// when one is below its bound, and the tests hold the same readings to the same bounds.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Geometry.hpp"

namespace quorvel::uishot {

// A picture just drawn at a scale, with the window it shows, so a check can find its views in it.
using PictureInspector = std::function<void(const std::string& name, platform::ui::AppWindow& window,
                                            const std::vector<std::uint8_t>& png, double scale)>;

// The contrast ratio of two colours (WCAG 2: relative luminances L1 ≥ L2, (L1 + 0.05) / (L2 + 0.05)),
// 1 to 21; each given as 0xRRGGBB.
double contrastRatio(std::uint32_t rgb1, std::uint32_t rgb2);

struct ContrastReading {
    std::string picture;
    std::string what;
    double ratio = 0;
    double bound = 0;
    bool passes() const { return ratio + 1e-9 >= bound; }
};

// The bounds.
inline constexpr double barContrastBound = 3.0;
inline constexpr double cardContrastBound = 1.2; // the card, or its hairline, on the window
inline constexpr double quietTextContrastBound = 3.0;
inline constexpr double percentageContrastBound = 4.5;

// The pixels of a picture as 0xRRGGBB, row by row from the top.
struct PicturePixels {
    int width = 0, height = 0;
    std::vector<std::uint32_t> rgb;
    static PicturePixels decode(const std::vector<std::uint8_t>& png);
    std::uint32_t at(int x, int y) const;
    // A rectangle of the window (points, y up) as the pixels it covers.
    struct Box {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0; // x1, y1 exclusive
        bool empty() const { return x1 <= x0 || y1 <= y0; }
    };
    Box box(platform::ui::Rect inWindow, double windowHeight, double scale) const;
    // The colour most pixels of the box have: the background of what is drawn there.
    std::uint32_t commonest(Box box) const;
    // The pixel of the box that stands out most from a colour: the full ink of a text.
    std::uint32_t farthestFrom(Box box, std::uint32_t background) const;
};

// Collects the readings of the pictures it is shown; pictures it does not know are passed over.
class PictureContrasts {
  public:
    void inspect(const std::string& name, platform::ui::AppWindow& window,
                 const std::vector<std::uint8_t>& png, double scale);
    PictureInspector inspector() {
        return
            [this](const std::string& name, platform::ui::AppWindow& window,
                   const std::vector<std::uint8_t>& png, double scale) { inspect(name, window, png, scale); };
    }
    const std::vector<ContrastReading>& readings() const { return readings_; }
    std::vector<ContrastReading> failures() const;

  private:
    void historyList(const std::string& name, platform::ui::AppWindow& window, const PicturePixels& pixels,
                     double scale);
    void firstRunPage(const std::string& name, platform::ui::AppWindow& window, const PicturePixels& pixels,
                      double scale);
    std::vector<ContrastReading> readings_;
};

} // namespace quorvel::uishot
