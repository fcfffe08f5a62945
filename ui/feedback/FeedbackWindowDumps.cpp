/*
 * Fills the live feedback controls with sample content and renders them to PNG files. Both dumps
 * go through one helper that lays the view out, refuses an empty one and writes the bitmap; the
 * outcome is told only in the log. They work on the window's own controls, so these must exist
 * beforehand, and the samples stay in them afterwards.
 */
#include <filesystem>

#include <fmt/format.h>

#include "platform/text/Text.hpp"
#include "platform/ui/Bitmap.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/PlainTextView.hpp"
#include "platform/ui/ScrollView.hpp"
#include "settings/L10n.hpp"
#include "settings/Log.hpp"
#include "ui/feedback/FeedbackWindowController.hpp"

namespace quorvel {

namespace ui = platform::ui;

namespace {

// Draws the view as a PNG file of its own; false when there is nothing to draw or it could not be
// written.
bool feedbackWritePicture(ui::View& view, const std::filesystem::path& path) {
    view.layoutSubtree();
    // A side of one point or less counts as nothing to draw; the check follows the layout, so it
    // sees the bounds that layout leaves.
    if (view.bounds().width <= 1 || view.bounds().height <= 1) return false;
    const auto png = ui::Bitmap::renderViewPNG(view, 2, ui::Color::windowBackground());
    return png && ui::Bitmap::writeFile(path, *png);
}

} // namespace

void FeedbackWindowController::dumpFieldForDev(const std::filesystem::path& path) {
    if (!textView || !textScroll) {
        qvLog("FBDUMP: нечего рисовать");
        return;
    }
    // Long enough to wrap and to scroll: one sentence three times, then another.
    const std::string repeated = "Переключение раскладки иногда пропускает короткие слова. ";
    const std::string closing = "Это проверка того, как поле переносит строки и растёт вниз.";
    for (int i = 0; i < 3; ++i) textView->userType(repeated);
    textView->userType(closing);
    // The width is synced after the typing and before the frames are read, so the logged sizes and
    // the picture belong to the same layout.
    syncTextWidth();
    const ui::Rect scroll = textScroll->frame();
    const ui::Rect field = textView->frame();
    qvLog(fmt::format("FBDUMP: скролл {:.0f}×{:.0f}, поле {:.0f}×{:.0f}, текст {} симв.", scroll.width,
                      scroll.height, field.width, field.height,
                      platform::text::characterCount(textView->string())));
    if (!feedbackWritePicture(*textScroll, path)) {
        qvLog("FBDUMP: нечего рисовать");
        return;
    }
    qvLog("FBDUMP: записан {}", qvLogValue(path.string()));
}

void FeedbackWindowController::dumpFormForDev(const std::filesystem::path& path) {
    if (!formContent) {
        qvLog("FBDUMP: форма пуста");
        return;
    }
    // Only the controls are filled: the attachment field stays as it was, so the picture needs no
    // real file.
    attachName->setText("screenshot.png · " + FeedbackAttachmentPolicy::humanSize(
                                                  1'234'567, L10n::t("fb.unitMB"), L10n::t("fb.unitKB")));
    attachName->setHidden(false);
    attachRemove->setHidden(false);
    if (!feedbackWritePicture(*formContent, path)) {
        qvLog("FBDUMP: форма пуста");
        return;
    }
    qvLog("FBDUMP: записан {}", qvLogValue(path.string()));
}

} // namespace quorvel
