/*
 * Draws the history window in a fixed set of states, first light and then dark, and hands the
 * pictures to the caller's writer under names that end in the look. Each block resets the context,
 * makes a new controller, drives it through its own calls and buttons, moves the scheduler on and
 * closes the window at the end. Blocks share no window, but inside one the order of steps matters,
 * since a later picture starts from what the earlier one left. Plain drawing is left to
 * renderWindowPNG, which the settings pictures use too.
 */
#include "tools/uishot/HistoryPictures.hpp"

#include "history/VoiceClips.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/Appearance.hpp"
#include "platform/ui/Bitmap.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Canvas.hpp"
#include "platform/ui/DraggingInfo.hpp"
#include "platform/ui/Popover.hpp"
#include "platform/ui/StackView.hpp"
#include "settings/AppSettings.hpp"
#include "tools/uishot/SettingsPictures.hpp"
#include "ui/history/AudioDrop.hpp"
#include "ui/history/HistoryControls.hpp"
#include "ui/history/VoiceClipPlayerView.hpp"
#include "ui/history/VoiceHistoryWindowController.hpp"

namespace quorvel::uishot {

namespace ui = platform::ui;

namespace {

void historyPicturesAdvance(double seconds) { platform::dispatch::Scheduler::advance(seconds); }

// A translucent window over a striped desktop, so that what shows through is seen.
std::optional<std::vector<std::uint8_t>> historyOverDesktop(ui::AppWindow& window, double scale) {
    const auto content = window.contentView();
    const auto titlebar = window.titlebarView();
    if (!content) return std::nullopt;
    const bool dark = content->effectiveAppearanceIsDark();
    const ui::Rect frame = window.frame();
    return ui::Bitmap::renderPNG(
        frame.size(), scale,
        [&](ui::Canvas& canvas) {
            // Stripes are 40 high and the last may run past the bottom: a frame 820 high gets 21,
            // the last from 800 to 840. Two strongly different colours make it plain how much
            // comes through the window.
            for (int i = 0; i * 40 < frame.height; ++i) {
                canvas.setFillColor(i % 2 ? ui::Color::rgb(0.18, 0.42, 0.62)
                                          : ui::Color::rgb(0.93, 0.55, 0.33));
                canvas.fillRect({0, i * 40.0, frame.width, 40});
            }
            // The alpha is set after the stripes and dropped by the restore, so the stripes stay
            // solid and the window's layers are thinned. Where just the background is drawn, an
            // alpha of 0.72 leaves 28 % of the stripe showing.
            canvas.save();
            canvas.setAlpha(window.alphaValue());
            canvas.setFillColor(ui::Color::windowBackground().resolved(dark));
            canvas.fillRect({0, 0, frame.width, frame.height});
            content->render(canvas);
            if (titlebar) titlebar->render(canvas);
            canvas.restore();
        },
        ui::Color::white(1));
}

} // namespace

void drawHistoryPictures(const PictureWriter& write, const PictureInspector& inspect) {
    // A window's picture, drawn at 2×, shown to the inspector with its window.
    auto shoot = [&](const std::string& name, ui::AppWindow& window) {
        // The inspector is passed over when there is no picture, but the writer is still called
        // with the empty result, so it hears of the failure.
        const auto png = renderWindowPNG(window, 2);
        if (png && inspect) inspect(name, window, *png, 2);
        write(name, png);
    };
    for (bool dark : {false, true}) {
        const std::string look = dark ? "_dark.png" : "_light.png";
        // The context is reset before the settings are asked for, so the defaults, the language
        // and the window are all set up after it and a block does not depend on the one before.
        // The half second at the end lets work scheduled by the opening run.
        auto fresh = [dark] {
            platform::ProcessContext::current().reset();
            auto& settings = AppSettings::shared();
            settings.registerDefaults();
            settings.setLanguage("en");
            auto controller = VoiceHistoryWindowController::make();
            controller->window()->setAppearanceName(dark ? ui::AppearanceName::darkAqua
                                                         : ui::AppearanceName::aqua);
            controller->reallyShow();
            historyPicturesAdvance(0.5);
            return controller;
        };
        {
            auto c = fresh();
            write("history_empty" + look, renderWindowPNG(*c->window(), 2));
            c->window()->close();
        }
        {
            auto c = fresh();
            // The samples stay on show: no refresh brings the store's entries back.
            c->refreshTimer->invalidate();
            const auto clip = c->loadSampleEntries();
            c->rebuildCards();
            c->window()->contentView()->layoutSubtree();
            shoot("history_samples" + look, *c->window());
            // The long transcript, expanded.
            const int tag = c->entryTag(c->all[5]);
            // Index 5 must exist, so the samples need at least six entries with the long one in
            // that place. The second toggle with the same tag folds it again before the playing
            // picture.
            c->toggleExpand(tag);
            c->window()->contentView()->layoutSubtree();
            write("history_expanded" + look, renderWindowPNG(*c->window(), 2));
            c->toggleExpand(tag);
            // The first card's clip playing, its card hovered.
            const auto& arranged = c->listStack->arrangedSubviews();
            // The list is read after the last toggle. If it is empty or starts with something
            // other than a HoverCard, the hover and the click are skipped and the picture is still
            // written.
            if (auto* card = arranged.empty() ? nullptr : dynamic_cast<HoverCard*>(arranged.front().get())) {
                card->revealForDump();
                if (auto* play = dynamic_cast<ui::Button*>(card->viewWithIdentifier("card-1.play")))
                    play->performClick();
                historyPicturesAdvance(2.2);
            }
            c->window()->contentView()->layoutSubtree();
            write("history_playing" + look, renderWindowPNG(*c->window(), 2));
            // Playback ends before the clip is removed, so nothing is playing from it by then.
            VoiceClipPlayerView::stopAll();
            if (clip) VoiceClips::remove(*clip);
            c->window()->close();
        }
        {
            auto c = fresh();
            c->refreshTimer->invalidate();
            const auto clip = c->loadSampleEntries();
            c->rebuildCards();
            // An import under way: the strip with a third of the file done.
            c->showProgress(AudioImporter::Progress{"interview.m4a", 1503, 4920, 380});
            // 1503 of 4920 is about 31 %.
            c->window()->contentView()->layoutSubtree();
            write("history_import_strip" + look, renderWindowPNG(*c->window(), 2));
            c->showProgress(std::nullopt);
            // A file dragged over the window.
            if (auto* zone = dynamic_cast<AudioDropPlainView*>(c->window()->contentView().get())) {
                const ui::DraggingInfo drag{{"/tmp/interview.m4a"}, {200, 400}};
                // Entered and then left with the same drag, with no drop between: the highlight
                // shows in one picture and is gone before the next, and no import starts.
                zone->draggingEntered(drag);
                write("history_drop_highlight" + look, renderWindowPNG(*c->window(), 2));
                zone->draggingExited(drag);
            }
            // The first card copied: its checkmark for the second it lasts.
            const auto& arranged = c->listStack->arrangedSubviews();
            if (auto* card = arranged.empty() ? nullptr : dynamic_cast<HoverCard*>(arranged.front().get())) {
                card->revealForDump();
                if (auto* copy = dynamic_cast<ui::Button*>(card->viewWithIdentifier("card-1.copy")))
                    copy->performClick();
                // 0.3 s falls well inside the second the checkmark lasts; a full second here would
                // lose it.
                historyPicturesAdvance(0.3);
            }
            c->window()->contentView()->layoutSubtree();
            write("history_copied" + look, renderWindowPNG(*c->window(), 2));
            if (clip) VoiceClips::remove(*clip);
            c->window()->close();
        }
        {
            auto c = fresh();
            c->refreshTimer->invalidate();
            const auto clip = c->loadSampleEntries();
            c->rebuildCards();
            c->togglePin();
            // The opacity is stored before translucency is switched on and the slider opened, so
            // both come after the value they are to show.
            AppSettings::shared().setVoiceWinOpacity(0.72);
            c->toggleTranslucency();
            c->showOpacitySlider();
            historyPicturesAdvance(0.3);
            c->window()->contentView()->layoutSubtree();
            write("history_pinned_translucent" + look, historyOverDesktop(*c->window(), 2));
            // The popover is a window of its own, so the picture above, which draws this window's
            // content and title bar, does not hold it. Without a popover window no picture of that
            // name is written.
            if (c->opacityPopover)
                if (auto popoverWindow = c->opacityPopover->window())
                    write("history_opacity_popover" + look, renderWindowPNG(*popoverWindow, 2));
            if (clip) VoiceClips::remove(*clip);
            c->window()->close();
        }
    }
}

} // namespace quorvel::uishot
