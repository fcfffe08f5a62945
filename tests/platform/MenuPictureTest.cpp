/*
 * Checks the picture drawn of a menu and of a status item, from pure arithmetic up to pixels. A
 * menu goes through three steps: measure turns its visible items into row sizes, layout turns
 * those into columns, row frames and a total size, and renderPNG draws at that size times a scale.
 * The tests feed layout by hand first, then follow a real menu through all three steps. The status
 * strip is judged by its size and by the colour at the centre of its image.
 */
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/Bitmap.hpp"
#include "platform/ui/Canvas.hpp"
#include "platform/ui/Menu.hpp"
#include "platform/ui/MenuPicture.hpp"
#include "platform/ui/StatusItem.hpp"

namespace quorvel::test {
namespace {

namespace MenuPicture = platform::ui::MenuPicture;
namespace Metrics = platform::ui::MenuPicture::Metrics;
using platform::ui::Font;
using platform::ui::Image;
namespace KeyModifier = platform::ui::KeyModifier;
using platform::ui::Menu;
using platform::ui::MenuItem;
using platform::ui::Size;
using platform::ui::StatusItem;
using platform::ui::MenuPicture::RowFrame;
namespace TextMetrics = platform::ui::TextMetrics;
using MenuPicture::RowSize;

double menuWidth(const std::string& s) { return TextMetrics::width(s, Font::menu()); }

// The expected numbers add up from left to right: 20 to the title, the widest title, 12 of right
// padding, then rounded up. A title of 80.5 gives 112.5, so 113. A key column adds a gap of 24 and
// the widest key: 20 + 80 + 24 + 30 + 12 = 166. An image column of 17.25 with its gap of 6 moves
// the titles to 43.25, and 43.25 + 80 + 12 = 135.25 becomes 136.
TEST(MenuPictureTest, TheLayoutFollowsTheWidestRows) {
    struct Case {
        const char* name;
        std::vector<RowSize> rows;
        double width, height, titleX;
    };
    const std::vector<Case> cases = {
        {"titles only", {{false, 50, 0, 0, false}, {false, 80.5, 0, 0, false}}, 113, 54, 20},
        // The widest key and the widest title need not be on one row.
        {"a key and a submenu", {{false, 80, 0, 0, true}, {false, 50, 0, 30, false}}, 166, 54, 20},
        {"a submenu alone leaves room for its arrow", {{false, 80, 0, 0, true}}, 144, 32, 20},
        {"an image moves every title",
         {{false, 80, 17.25, 0, false}, {false, 40, 0, 0, false}},
         136,
         54,
         43.25},
        {"separators are thin and not measured",
         {{false, 80, 0, 0, false}, {true, 500, 40, 90, true}, {false, 10, 0, 0, false}},
         112,
         65,
         20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto layout = MenuPicture::layout(c.rows);
        EXPECT_EQ(layout.size, (Size{c.width, c.height}));
        EXPECT_EQ(layout.titleX, c.titleX);
        EXPECT_EQ(layout.rightEdge, c.width - Metrics::rightPadding);
        ASSERT_EQ(layout.rows.size(), c.rows.size());
        // Rows must touch, with neither gap nor overlap. In the separator case the tops are 5, 27
        // and 38, and 38 + 22 + 5 gives the height of 65.
        double top = Metrics::verticalPadding;
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            double h = c.rows[i].separator ? Metrics::separatorHeight : Metrics::rowHeight;
            EXPECT_EQ(layout.rows[i], (RowFrame{top, h}));
            top += h;
        }
    }
}

TEST(MenuPictureTest, KeyEquivalentsAreShownAsTheSystemShowsThem) {
    struct Case {
        std::string key;
        std::uint64_t mask;
        std::string shown;
    };
    // A lowercase Latin key is shown as a capital without ⇧, while a capital key implies Shift and
    // gets the sign even though the mask lacks it. The signs have a fixed order, whatever order
    // the mask was combined in. A Cyrillic key keeps its case, and an empty key shows nothing,
    // modifiers included.
    const std::vector<Case> cases = {
        {",", KeyModifier::command, "⌘,"},
        {"q", KeyModifier::command, "⌘Q"},
        {"a", 0, "A"},
        {"Q", KeyModifier::command, "⇧⌘Q"},
        {"x", KeyModifier::command | KeyModifier::option | KeyModifier::control, "⌃⌥⌘X"},
        {"ф", 0, "ф"},
        {"", KeyModifier::command, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(MenuPicture::keyEquivalentText(c.key, c.mask), c.shown) << c.key;
}

TEST(MenuPictureTest, HiddenItemsTakeNoRowAndThePictureHasTheLaidOutSize) {
    Menu menu;
    auto header = std::make_shared<MenuItem>("Quorvel 1.0.0", MenuItem::Action());
    header->setEnabled(false);
    menu.addItem(header);
    menu.addItem(MenuItem::separator());
    auto twin = std::make_shared<MenuItem>("A hidden twin with a far longer title than any other",
                                           MenuItem::Action(), "ф");
    // Hidden but still allowed to answer its key: the flag must not earn it a row. Its long title
    // would widen the picture if it were measured.
    twin->setHidden(true);
    twin->setAllowsKeyEquivalentWhenHidden(true);
    menu.addItem(twin);
    auto settings = std::make_shared<MenuItem>("Settings…", MenuItem::Action(), ",");
    settings->setImage(
        Image::systemSymbol("gearshape")
            ->withSymbolConfiguration({Font::menuFontSize, platform::ui::FontWeight::regular, std::nullopt}));
    settings->setState(platform::ui::ControlState::on);
    menu.addItem(settings);
    auto pause = std::make_shared<MenuItem>("Do not disturb", MenuItem::Action());
    pause->setSubmenu(std::make_shared<Menu>());
    menu.addItem(pause);
    auto quit = std::make_shared<MenuItem>("Quit", MenuItem::Action(), "q");
    // Without a mask the key shows as a plain Q; the Settings item, whose mask is left at its
    // default, shows ⌘.
    quit->setKeyEquivalentModifierMask(0);
    menu.addItem(quit);

    auto rows = MenuPicture::measure(menu);
    // Header, separator, Settings, Do not disturb and Quit, in that order; the hidden twin is
    // skipped, so Settings has index 2.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_TRUE(rows[1].separator);
    EXPECT_EQ(rows[2].titleWidth, menuWidth("Settings…"));
    EXPECT_EQ(rows[2].keyWidth, menuWidth("⌘,"));
    EXPECT_GT(rows[2].imageWidth, 0);
    EXPECT_TRUE(rows[3].submenu);
    EXPECT_EQ(rows[4].keyWidth, menuWidth("Q"));

    auto layout = MenuPicture::layout(rows);
    // Each column takes its widest entry from a different row: the image and the key from
    // Settings, the title from Do not disturb, whose submenu arrow needs less room than the key.
    double image = rows[2].imageWidth;
    EXPECT_EQ(layout.size.width,
              std::ceil(Metrics::stateColumnWidth + image + Metrics::imageGap + menuWidth("Do not disturb") +
                        Metrics::keyGap + menuWidth("⌘,") + Metrics::rightPadding));
    EXPECT_EQ(layout.size.height,
              2 * Metrics::verticalPadding + 4 * Metrics::rowHeight + Metrics::separatorHeight);

    auto png = MenuPicture::renderPNG(menu, 2);
    ASSERT_TRUE(png);
    auto pixels = platform::ui::Bitmap::pngSize(*png);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->first, static_cast<int>(2 * layout.size.width));
    EXPECT_EQ(pixels->second, static_cast<int>(2 * layout.size.height));

    // With no visible row there is nothing to draw, so the result is empty rather than a picture
    // of bare padding.
    Menu hiddenOnly;
    hiddenOnly.addItem(twin);
    EXPECT_FALSE(MenuPicture::renderPNG(hiddenOnly));
}

// The red channel of a pixel of a PNG (x from the left, y from the top).
int redAt(const std::vector<std::uint8_t>& png, int x, int y) {
    auto pixel = platform::ui::Bitmap::pixelAt(png, x, y);
    return pixel ? static_cast<int>((*pixel >> 16) & 0xFF) : -1;
}

TEST(MenuPictureTest, TheStatusStripShowsTheButtonTemplatesInTheBarsTextColour) {
    StatusItem item(StatusItem::variableLength);
    auto square = [](bool isTemplate) {
        auto image = Image::drawn({16, 16}, [](platform::ui::Canvas& c) {
            c.setFillColor(platform::ui::Color::black());
            c.fillRect({0, 0, 16, 16});
        });
        image->setTemplate(isTemplate);
        return image;
    };
    // The square is drawn black, so a bright pixel below can only come from the template being
    // recoloured.
    item.button()->setImage(square(true));
    item.button()->setImagePosition(platform::ui::ImagePosition::imageLeading);
    // 16 points of image and 16 of padding, 8 on each side, which puts the image's centre at 16.
    EXPECT_EQ(MenuPicture::statusStripSize(item), (Size{32, StatusItem::barHeight}));

    // The image's centre: 16 points in, at mid-height; two pixels a point.
    auto bright = MenuPicture::renderStatusItemPNG(item, 2);
    ASSERT_TRUE(bright);
    EXPECT_EQ(platform::ui::Bitmap::pngSize(*bright), (std::pair{64, 48}));
    EXPECT_GT(redAt(*bright, 32, 24), 230);

    item.button()->setAppearsDisabled(true);
    auto dimmed = MenuPicture::renderStatusItemPNG(item, 2);
    ASSERT_TRUE(dimmed);
    // Dimmed means between the two: clearly darker than the enabled button, yet not black.
    EXPECT_LT(redAt(*dimmed, 32, 24), 160);
    EXPECT_GT(redAt(*dimmed, 32, 24), 60);

    item.button()->setAppearsDisabled(false);
    item.button()->setImage(square(false)); // a colour image keeps its colours
    EXPECT_LT(redAt(*MenuPicture::renderStatusItemPNG(item, 2), 32, 24), 10);

    item.button()->setTitle("EN");
    // Image, a gap of 4 and the title are rounded up together before the padding of 16 is added.
    double width = std::ceil(16 + 4 + TextMetrics::width("EN", item.button()->font())) + 16;
    auto titled = MenuPicture::renderStatusItemPNG(item, 1);
    ASSERT_TRUE(titled);
    EXPECT_EQ(platform::ui::Bitmap::pngSize(*titled), (std::pair{static_cast<int>(width), 24}));

    item.setVisible(false);
    EXPECT_FALSE(MenuPicture::renderStatusItemPNG(item));
}

} // namespace
} // namespace quorvel::test
