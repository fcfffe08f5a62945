// The settings window drawn as quorvel-uishot draws it, held to the pictures kept in
// tests/fixtures/ui. `quorvel-uishot --references tests/fixtures/ui` writes new ones on purpose.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/Files.hpp"
#include "platform/ui/Bitmap.hpp"
#include "platform/ui/Canvas.hpp"
#include "tests/settings/SettingsFixture.hpp"
#include "tools/uishot/SettingsPictures.hpp"

namespace quorvel::test {
namespace {

namespace ui = platform::ui;

// A picture is the same when at most 0.5 % of its pixels differ by more than 24 levels in a channel.
constexpr int pictureChannelTolerance = 24;
// The limit itself still passes: of 10,000 pixels 50 may differ, and 51 are too many.
constexpr double pictureDifferingShare = 0.005;

// Starts out as a failure: until comparePictures has found two pictures of one size, same() is
// false. firstX and firstY stay -1 while no pixel differs.
struct PictureDifference {
    bool sameSize = false;
    std::size_t differing = 0, pixels = 0;
    int firstX = -1, firstY = -1;
    // With no pixels the share is 1, which avoids dividing by zero and keeps an empty comparison
    // from passing as equal.
    double share() const { return pixels ? static_cast<double>(differing) / static_cast<double>(pixels) : 1; }
    bool same() const { return sameSize && share() <= pictureDifferingShare; }
};

// Compares decoded pixels, not the PNG bytes, so two files that are packed differently can still
// be the same picture.
PictureDifference comparePictures(const std::vector<std::uint8_t>& fresh,
                                  const std::vector<std::uint8_t>& kept) {
    PictureDifference out;
    const auto a = ui::Bitmap::decodePNG(fresh);
    const auto b = ui::Bitmap::decodePNG(kept);
    // An index stands for the same place in both pictures only when their sizes agree; otherwise,
    // or when either cannot be decoded, the default result goes back.
    if (!a || !b || a->width != b->width || a->height != b->height) return out;
    out.sameSize = true;
    out.pixels = a->argb.size();
    for (std::size_t i = 0; i < a->argb.size(); ++i) {
        bool differs = false;
        // Goes through the four 8-bit channels, alpha included, and stops at the first one beyond
        // the tolerance, so a pixel counts once. A gap of 24 passes, one of 25 counts.
        for (int shift = 0; shift < 32 && !differs; shift += 8) {
            const int pa = static_cast<int>((a->argb[i] >> shift) & 0xFF);
            const int pb = static_cast<int>((b->argb[i] >> shift) & 0xFF);
            differs = std::abs(pa - pb) > pictureChannelTolerance;
        }
        if (!differs) continue;
        // The old count is 0 for the first differing pixel alone. Its index becomes column and
        // row: at width 100, index 250 is (50, 2).
        if (out.differing++ == 0) {
            out.firstX = static_cast<int>(i % static_cast<std::size_t>(a->width));
            out.firstY = static_cast<int>(i / static_cast<std::size_t>(a->width));
        }
    }
    return out;
}

class UiReferencePictures : public SettingsTest {};

TEST_F(UiReferencePictures, TheSettingsWindowLooksAsItsKeptPictures) {
    for (const auto& picture : uishot::referencePictures()) {
        SCOPED_TRACE(picture.fileName());
        const auto fresh = uishot::drawSettingsPicture(picture);
        // Drawing, kept file and size are asserted because the steps after them need them, and a
        // failure ends the test. A mere pixel difference is only expected, so the remaining
        // pictures are still compared.
        ASSERT_TRUE(fresh);
        const auto kept = platform::system::readFileBytes(std::filesystem::path(QUORVEL_FIXTURES) / "ui" /
                                                          picture.fileName());
        ASSERT_TRUE(kept) << "no kept picture; quorvel-uishot --references tests/fixtures/ui writes it";
        const auto difference = comparePictures(*fresh, *kept);
        // Needed just for the message below, which prints 0 if the size cannot be read.
        const auto freshSize = ui::Bitmap::pngSize(*fresh);
        ASSERT_TRUE(difference.sameSize)
            << "drawn " << (freshSize ? freshSize->first : 0) << "×" << (freshSize ? freshSize->second : 0)
            << ", not the kept picture's size";
        EXPECT_TRUE(difference.same())
            << difference.differing << " of " << difference.pixels << " pixels differ, the first at ("
            << difference.firstX << ", " << difference.firstY << ")";
    }
}

// The rule itself, on a plain picture with a patch changed: how many pixels and by how much.
TEST_F(UiReferencePictures, APictureDiffersOnlyBeyondTheTolerance) {
    constexpr double side = 100; // 10,000 pixels at 1×
    // Lightens a strip one pixel high at the top of a grey picture, so patchWidth is also the
    // number of changed pixels.
    auto draw = [&](double patchWidth, double levels) {
        return *ui::Bitmap::renderPNG(
            {side, side}, 1,
            [&](ui::Canvas& canvas) {
                // With 30 levels the strip is 158 against 128, beyond the tolerance; with 20 it is
                // 148 and within it.
                canvas.setFillColor(ui::Color::white((128 + levels) / 255));
                canvas.fillRect({0, 0, patchWidth, 1});
            },
            ui::Color::white(128.0 / 255));
    };
    const auto base = draw(0, 0);
    struct Case {
        double patchWidth, levels;
        bool same;
    } cases[] = {
        {50, 30, true},  // 0.5 % of the pixels
        {51, 30, false}, // just over
        {100, 20, true}, // 1 %, but within the levels
        {100, 30, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.patchWidth << " pixels by " << c.levels << " levels");
        EXPECT_EQ(comparePictures(draw(c.patchWidth, c.levels), base).same(), c.same);
    }
    // One row more, 100×101 against 100×100, is a different size whatever the pixels hold.
    EXPECT_FALSE(comparePictures(*ui::Bitmap::renderPNG({side, side + 1}, 1, {}), base).sameSize);
}

} // namespace
} // namespace quorvel::test
