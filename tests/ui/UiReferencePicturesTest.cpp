// The settings window drawn as quorvel-uishot draws it, held to the pictures kept in
// tests/fixtures/ui. `quorvel-uishot --references tests/fixtures/ui` writes new ones on purpose.

#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
constexpr double pictureDifferingShare = 0.005;

struct PictureDifference {
    bool sameSize = false;
    std::size_t differing = 0, pixels = 0;
    int firstX = -1, firstY = -1;
    double share() const { return pixels ? static_cast<double>(differing) / static_cast<double>(pixels) : 1; }
    bool same() const { return sameSize && share() <= pictureDifferingShare; }
};

// PNG bytes as a Cairo image surface (an error surface for bytes that are not a PNG).
cairo_surface_t* picturesDecode(const std::vector<std::uint8_t>& png) {
    struct Reader {
        const std::vector<std::uint8_t>* bytes;
        std::size_t at = 0;
    } reader{&png};
    auto read = [](void* closure, unsigned char* data, unsigned int length) {
        auto* r = static_cast<Reader*>(closure);
        if (r->bytes->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, r->bytes->data() + r->at, length);
        r->at += length;
        return CAIRO_STATUS_SUCCESS;
    };
    return cairo_image_surface_create_from_png_stream(read, &reader);
}

PictureDifference comparePictures(const std::vector<std::uint8_t>& fresh,
                                  const std::vector<std::uint8_t>& kept) {
    PictureDifference out;
    cairo_surface_t* a = picturesDecode(fresh);
    cairo_surface_t* b = picturesDecode(kept);
    if (cairo_surface_status(a) == CAIRO_STATUS_SUCCESS && cairo_surface_status(b) == CAIRO_STATUS_SUCCESS) {
        const int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
        if (w == cairo_image_surface_get_width(b) && h == cairo_image_surface_get_height(b) &&
            cairo_image_surface_get_format(a) == cairo_image_surface_get_format(b)) {
            out.sameSize = true;
            out.pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
            const int bytes = cairo_image_surface_get_format(a) == CAIRO_FORMAT_RGB24 ? 3 : 4;
            const unsigned char* da = cairo_image_surface_get_data(a);
            const unsigned char* db = cairo_image_surface_get_data(b);
            const int sa = cairo_image_surface_get_stride(a), sb = cairo_image_surface_get_stride(b);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const unsigned char* pa = da + y * sa + 4 * x;
                    const unsigned char* pb = db + y * sb + 4 * x;
                    bool differs = false;
                    for (int c = 0; c < bytes && !differs; ++c)
                        differs = std::abs(pa[c] - pb[c]) > pictureChannelTolerance;
                    if (!differs) continue;
                    if (out.differing++ == 0) {
                        out.firstX = x;
                        out.firstY = y;
                    }
                }
        }
    }
    cairo_surface_destroy(a);
    cairo_surface_destroy(b);
    return out;
}

class UiReferencePictures : public SettingsTest {};

TEST_F(UiReferencePictures, TheSettingsWindowLooksAsItsKeptPictures) {
    for (const auto& picture : uishot::referencePictures()) {
        SCOPED_TRACE(picture.fileName());
        const auto fresh = uishot::drawSettingsPicture(picture);
        ASSERT_TRUE(fresh);
        const auto kept = platform::system::readFileBytes(std::filesystem::path(QUORVEL_FIXTURES) / "ui" /
                                                          picture.fileName());
        ASSERT_TRUE(kept) << "no kept picture; quorvel-uishot --references tests/fixtures/ui writes it";
        const auto difference = comparePictures(*fresh, *kept);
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
    auto draw = [&](double patchWidth, double levels) {
        return *ui::Bitmap::renderPNG(
            {side, side}, 1,
            [&](ui::Canvas& canvas) {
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
    EXPECT_FALSE(comparePictures(*ui::Bitmap::renderPNG({side, side + 1}, 1, {}), base).sameSize);
}

} // namespace
} // namespace quorvel::test
