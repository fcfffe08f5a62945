// The dictation display: level bars beside the mark while recording, a waveform while recognising.

#include <cmath>

#include "app/MenuBarController.hpp"
#include "app/QuorvelMark.hpp"
#include "platform/ui/Canvas.hpp"
#include "settings/L10n.hpp"

namespace quorvel {

namespace ui = platform::ui;
using platform::dispatch::Queue;
using platform::dispatch::Timer;
using platform::dispatch::TimerModes;

void MenuBarController::setVoiceState(VoiceState state) {
    QV_ASSERT_MAIN();
    // Stored before the button check, so takeLevel judges levels by the right state even when
    // there is no button to draw on.
    voiceState_ = state;
    auto* button = statusItem_->button();
    if (!button) return;
    switch (state) {
    case VoiceState::idle:
        // The timer stops before the new look is set; a later tick would otherwise draw the bars
        // over it.
        stopWave();
        bars_.endRecording();
        applyIconStyle();
        break;
    case VoiceState::processing:
        stopWave();
        bars_.endRecording();
        button->setImagePosition(ui::ImagePosition::imageLeading);
        button->setImage(ui::Image::systemSymbol("waveform", L10n::t("voice.recognizing")));
        button->setTitle(" \u2026");
        break;
    case VoiceState::recording: {
        button->setToolTip("");
        button->setAppearsDisabled(false);
        // The health look is set anew once dictation is idle again.
        shownIconState_.reset();
        bool hidden = settings_.parsedMenuBarStyle() == MenuBarStyle::hidden;
        button->setTitle(hidden && settings_.menuBarShowLanguage() ? layout_->currentCodeLive() : "");
        button->setImagePosition(hidden ? ui::ImagePosition::imageLeading : ui::ImagePosition::imageOnly);
        bars_.beginRecording();
        // A repeated recording state keeps the running timer, so there is never a second one
        // driving the same bars.
        if (!waveTimer_) {
            startWave();
            renderWave();
        }
        break;
    }
    }
}

void MenuBarController::pushLevel(float level) {
    platform::dispatch::postWeak(Queue::main(), weakSelf(), &MenuBarController::takeLevel, level);
}

void MenuBarController::takeLevel(float level) {
    // A level posted while recording may arrive after the state has changed; it is dropped here.
    if (voiceState_ != VoiceState::recording) return;
    bars_.push(level);
}

void MenuBarController::startWave() {
    Weak weak = weakSelf();
    waveTimer_ = Timer::scheduled(
        1.0 / 24.0, true,
        [weak](Timer&) {
            // A steady level draws nothing.
            if (auto self = weak.lock(); self && self->bars_.step()) self->renderWave();
        },
        TimerModes::common);
}

void MenuBarController::stopWave() {
    if (waveTimer_) waveTimer_->invalidate();
    waveTimer_.reset();
}

void MenuBarController::renderWave() {
    auto* button = statusItem_->button();
    if (!button) return;
    bool hidden = settings_.parsedMenuBarStyle() == MenuBarStyle::hidden;
    double markWidth = hidden ? 0.0 : 17.0;
    double gap = hidden ? 0.0 : 3.5;
    double x0 = markWidth + gap;
    auto shown = bars_.shown();
    auto mark = markImage();

    // With the mark, x0 is 17 + 3.5 = 20.5 and the image is 34 points wide; in the hidden style x0
    // is 0 and 13.5 rounds up to 14. The lambda captures copies, so drawing does not depend on
    // this call or on later levels.
    auto frame =
        ui::Image::drawn({std::ceil(x0 + 13.5), 18.0}, [hidden, x0, shown, mark](ui::Canvas& canvas) {
            if (!hidden) {
                ui::Rect markRect{0, 0.5, 17, 17};
                if (mark)
                    mark->draw(canvas, markRect, 1.0);
                else
                    QuorvelMark::draw(canvas, markRect, ui::Color::black());
            }
            canvas.setFillColor(ui::Color::black());
            for (int i = 0; i < LevelBars::count; ++i) {
                double h = LevelBars::height(shown[i]);
                // Bars are 1.5 wide, one every 3 points, and centred vertically: a height of 6
                // starts at y = 6 in the 18 point image.
                canvas.fill(ui::Path::roundedRect({x0 + 3.0 * i, (18.0 - h) * 0.5, 1.5, h}, 0.75, 0.75));
            }
        });
    // Only the shape counts in a template, so the black fill adapts to light and dark menu bars.
    frame->setTemplate(true);
    frame->setAccessibilityDescription(L10n::t("a11y.recording"));
    button->setImage(frame);
    button->setImagePosition(ui::ImagePosition::imageOnly);
}

} // namespace quorvel
