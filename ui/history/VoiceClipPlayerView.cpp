/*
 * Plays one saved voice clip in a row of button, track and time label, and pauses the row that
 * played before when another starts. The player is made from the clip's data when first needed, by
 * the button or by a click in the track, and then kept. While it plays, a repeating ticker copies
 * its position into the track and the label and puts the row back to idle at the end. The row last
 * started is held weakly in the process context, where stopAll() and applyRateToCurrent() find it.
 */
#include "ui/history/VoiceClipPlayerView.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "history/VoiceClips.hpp"
#include "platform/audio/AudioDataPlayer.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/Canvas.hpp"
#include "platform/ui/Outline.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "settings/Log.hpp"
#include "ui/kit/DS.hpp"

namespace quorvel {

namespace ui = platform::ui;

namespace {

// The player view that plays or played last, for the whole process.
struct ClipPlayerCurrentView {
    // Weak, so that being the last one played does not keep a removed view alive.
    std::weak_ptr<VoiceClipPlayerView> view;
};

ClipPlayerCurrentView& clipPlayerCurrent() {
    return platform::ProcessContext::current().get<ClipPlayerCurrentView>();
}

constexpr double clipPlayerButtonSide = 18;
constexpr double clipPlayerGap = 8;
constexpr double clipPlayerLabelMinWidth = 34;
constexpr double clipPlayerWaveTrackHeight = 18;
constexpr double clipPlayerBarTrackHeight = 4;
constexpr double clipPlayerTickSeconds = 0.1;
constexpr double clipWaveBarWidth = 2;
constexpr double clipWavePitch = 3;
constexpr double clipWaveTopLevel = 15;

} // namespace

// MARK: ClipWaveView

ClipWaveView::ClipWaveView(std::vector<std::uint8_t> wave) : wave_(std::move(wave)) { setWantsLayer(true); }

void ClipWaveView::setProgress(double progress) {
    progress_ = progress;
    setNeedsDisplay(true);
}

std::vector<ClipWaveView::Bar> ClipWaveView::bars(const std::vector<std::uint8_t>& wave, ui::Size size,
                                                  double progress) {
    std::vector<Bar> out;
    if (wave.empty() || size.width <= 4) return out;
    // The last bar needs no gap after it, hence the 1: a width of 5 holds two bars, at 0 and 3,
    // and a width of 100 holds 33.
    const auto count = std::max<std::size_t>(1, static_cast<std::size_t>((size.width + 1) / clipWavePitch));
    const std::size_t n = wave.size();
    const double playedTo = size.width * std::clamp(progress, 0.0, 1.0);
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t lo = i * n / count;
        // Each bar shows the highest level of its share. With fewer samples than bars a share
        // could be empty and leave nothing to dereference, so it is widened to one: of 10 samples
        // over 33 bars, bar 0 takes the range 0 to 1.
        const std::size_t hi = std::min(std::max(lo + 1, (i + 1) * n / count), n);
        const std::uint8_t level = *std::max_element(wave.begin() + static_cast<std::ptrdiff_t>(lo),
                                                     wave.begin() + static_cast<std::ptrdiff_t>(hi));
        // At a height of 18, level 15 gives 16 points and level 0 the least height of 2, so the
        // lowest level still shows.
        const double h = std::max(level / clipWaveTopLevel * (size.height - 2), 2.0);
        const double x = clipWavePitch * static_cast<double>(i);
        // A bar counts as played once its right edge is reached: at half of a width of 100 the bar
        // at 48 is played, the one at 51 is not.
        out.push_back({{x, size.height / 2 - h / 2, clipWaveBarWidth, h}, x + clipWaveBarWidth <= playedTo});
    }
    return out;
}

void ClipWaveView::drawContent(ui::Canvas& canvas) const {
    // Bars of one height and colour are one shape along the track: each is filled once at all
    // its places, which the canvas can rasterise once.
    struct Shape {
        double y, height;
        bool played;
        std::vector<ui::Point> places;
    };
    std::vector<Shape> shapes;
    for (const auto& bar : bars(wave_, bounds().size(), progress_)) {
        // Exact comparison of doubles works here: bars of equal level go through the same
        // arithmetic and get identical values.
        auto same = std::find_if(shapes.begin(), shapes.end(), [&](const Shape& s) {
            return s.y == bar.rect.y && s.height == bar.rect.height && s.played == bar.played;
        });
        if (same == shapes.end())
            same = shapes.insert(shapes.end(), {bar.rect.y, bar.rect.height, bar.played, {}});
        same->places.push_back({bar.rect.x, 0});
    }
    for (const auto& shape : shapes) {
        canvas.setFillColor(shape.played ? DS::coral : ahead);
        canvas.fillAtOffsets(ui::Path::roundedRect({0, shape.y, clipWaveBarWidth, shape.height}, 1, 1),
                             shape.places);
    }
}

// MARK: VoiceClipPlayerView

VoiceClipPlayerView::VoiceClipPlayerView(std::string clipID, std::optional<std::vector<std::uint8_t>> wave)
    : clipID_(std::move(clipID)), wave_(std::move(wave).value_or(std::vector<std::uint8_t>{})),
      button_(std::make_shared<ui::Button>()), track_(std::make_shared<ui::View>()),
      fill_(std::make_shared<ui::View>()), time_(std::make_shared<ui::Label>("0:00")) {
    QV_ASSERT_MAIN();
    setFixedHeight(height);

    button_->setBordered(false);
    button_->setImagePosition(ui::ImagePosition::imageOnly);
    showIdleButton();
    // The action checks the view's life token first, so a button that outlives the view does
    // nothing when pressed.
    button_->setAction([this, life = std::weak_ptr<char>(life_)](ui::Button&) {
        if (life.lock()) toggle();
    });
    addSubview(button_);

    // A missing wave and an empty one are the same here: both get the plain bar with a fill, and
    // waveView_ stays null, which showProgress() and layout() go by.
    if (wave_.empty()) {
        track_->layer().backgroundColor = ui::Color::white(1, 0.12);
        track_->layer().cornerRadius = 2;
        fill_->layer().backgroundColor = DS::coral;
        fill_->layer().cornerRadius = 2;
        track_->addSubview(fill_);
    } else {
        waveView_ = std::make_shared<ClipWaveView>(wave_);
        waveView_->setAutoresizingMask(ui::AutoresizingMask::widthSizable |
                                       ui::AutoresizingMask::heightSizable);
        track_->addSubview(waveView_);
    }
    addSubview(track_);

    time_->setFont(ui::Font::monospacedDigitSystem(11));
    time_->setTextColor(ui::Color::secondaryLabel());
    time_->setAlignment(ui::TextAlignment::right);
    time_->setLineBreak(ui::LineBreak::clipping);
    addSubview(time_);

    // Only the length is read here; the player made for it goes.
    if (auto probe = makePlayer()) time_->setText(mmss(probe->duration()));
}

// The process-wide entry needs no clearing, as its weak pointer expires by itself.
VoiceClipPlayerView::~VoiceClipPlayerView() {
    if (ticker_) ticker_->invalidate();
}

const std::array<double, 3>& VoiceClipPlayerView::rates() {
    static const std::array<double, 3> values = {1.0, 1.5, 2.0};
    return values;
}

std::shared_ptr<VoiceClipPlayerView> VoiceClipPlayerView::current() {
    QV_ASSERT_MAIN();
    return clipPlayerCurrent().view.lock();
}

void VoiceClipPlayerView::stopAll() {
    QV_ASSERT_MAIN();
    if (auto view = current()) view->pause();
    clipPlayerCurrent().view.reset();
}

// Reaches the row last started, paused or playing; players made later read the rate in
// makePlayer().
void VoiceClipPlayerView::applyRateToCurrent() {
    QV_ASSERT_MAIN();
    auto view = current();
    if (view && view->player_)
        view->player_->setRate(static_cast<float>(AppSettings::shared().voiceClipRate()));
}

// Rounds before splitting, so 59.6 becomes 1:00 and not 0:60; 75.4 gives 1:15. Negative values
// give 0:00, and hours are not split off, so 3600 is 60:00.
std::string VoiceClipPlayerView::mmss(double seconds) {
    if (!std::isfinite(seconds)) return "0:00";
    const double rounded = std::max(0.0, std::round(seconds));
    const auto whole = static_cast<long long>(rounded);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

// Null when there is no data for the clip or no player can be made from it. The callers differ:
// the constructor leaves 0:00, toggle() marks the clip gone, and a click in the track is ignored.
std::shared_ptr<platform::audio::AudioDataPlayer> VoiceClipPlayerView::makePlayer() const {
    auto data = VoiceClips::data(clipID_);
    if (!data) return nullptr;
    auto player = platform::audio::AudioDataPlayer::make(std::move(*data), clipID_);
    if (!player) return nullptr;
    player->setEnableRate(true);
    player->setRate(static_cast<float>(AppSettings::shared().voiceClipRate()));
    player->prepareToPlay();
    return player;
}

void VoiceClipPlayerView::toggle() {
    QV_ASSERT_MAIN();
    if (gone_) return;
    if (player_ && player_->isPlaying()) {
        pause();
        return;
    }
    if (!player_) {
        player_ = makePlayer();
        if (!player_) {
            markGone();
            return;
        }
        showTime(mmss(player_->duration()));
    }
    // The earlier row must be paused before its entry is replaced. It may be this very row, paused
    // before; its idle look is then overwritten by the playing look below.
    if (auto before = current()) before->pause();
    clipPlayerCurrent().view = weak_from_this();
    player_->play();
    button_->setSymbolImage("pause.fill", 13, ui::FontWeight::semibold, L10n::t("clip.pause"));
    button_->setToolTip(L10n::t("clip.pause"));
    button_->setContentTintColor(DS::coral);

    if (ticker_) ticker_->invalidate();
    ticker_ =
        platform::dispatch::scheduledWeak(clipPlayerTickSeconds, true, weak_from_this(),
                                          &VoiceClipPlayerView::tick, platform::dispatch::TimerModes::common);
}

// Keeps player_, so the next toggle() goes on with it instead of loading the clip again. The view
// stays the recorded one.
void VoiceClipPlayerView::pause() {
    QV_ASSERT_MAIN();
    if (player_) player_->pause();
    if (ticker_) ticker_->invalidate();
    ticker_.reset();
    showIdleButton();
}

void VoiceClipPlayerView::tick() {
    if (!player_) return;
    const double duration = player_->duration();
    const double at = player_->currentTime();
    // The label counts down: 15 s into a clip of 75 s the progress is 0.2 and the label 1:00. The
    // check keeps a duration of 0 from being divided by.
    showProgress(duration > 0 ? at / duration : 0);
    showTime(mmss(duration - at));
    if (!player_->isPlaying()) {
        // The end, or playing never started: back to the start, showing the whole length.
        player_->setCurrentTime(0);
        showProgress(0);
        showTime(mmss(duration));
        pause();
    }
}

// Seeks without starting playback, making the player if there is none yet. With the track at x 26
// and 200 wide, a click at 76 is a fraction of 0.25: 15 s into a clip of 60 s, with 0:45 shown as
// left.
void VoiceClipPlayerView::mouseDown(const ui::MouseEvent& event) {
    const ui::Point at = convertFromWindow(event.locationInWindow);
    const ui::Rect frame = track_->frame();
    if (!frame.contains(at)) {
        View::mouseDown(event);
        return;
    }
    if (!player_) {
        player_ = makePlayer();
        if (!player_) return;
    }
    const double fraction = std::clamp((at.x - frame.x) / std::max(frame.width, 1.0), 0.0, 1.0);
    player_->setCurrentTime(player_->duration() * fraction);
    showProgress(fraction);
    showTime(mmss(player_->duration() - player_->currentTime()));
}

void VoiceClipPlayerView::showProgress(double fraction) {
    if (waveView_) {
        waveView_->setProgress(fraction);
        return;
    }
    // The width is remembered because layout() sets the fill's frame again.
    fillWidth_ = fraction * track_->frame().width;
    fill_->setFrame({0, 0, fillWidth_, track_->frame().height});
}

void VoiceClipPlayerView::showTime(std::string text) {
    time_->setText(std::move(text));
    // A time longer than the label's least width moves the track's end.
    if (std::max(clipPlayerLabelMinWidth, time_->intrinsicContentSize().width) != time_->frame().width)
        layout();
}

void VoiceClipPlayerView::showIdleButton() {
    button_->setSymbolImage("play.fill", 13, ui::FontWeight::semibold, L10n::t("clip.play"));
    button_->setToolTip(L10n::t("clip.play"));
    button_->setContentTintColor(ui::Color::secondaryLabel());
}

// Final for this view: toggle() returns at once from now on, and the button is disabled as well.
void VoiceClipPlayerView::markGone() {
    gone_ = true;
    button_->setSymbolImage("exclamationmark.triangle", 13, ui::FontWeight::semibold);
    button_->setToolTip(L10n::t("clip.gone"));
    button_->setEnabled(false);
    qvLog("аудио диктовки: клип не открывается ({})", qvLogValue(clipID_));
}

void VoiceClipPlayerView::setIdentifiers(const std::string& base) {
    button_->setIdentifier(base + ".play");
    track_->setIdentifier(base + ".track");
}

ui::Size VoiceClipPlayerView::intrinsicContentSize() const { return {noIntrinsicMetric, height}; }

void VoiceClipPlayerView::layout() {
    const ui::Rect b = bounds();
    const double mid = b.height / 2;
    button_->setFrame({0, mid - clipPlayerButtonSide / 2, clipPlayerButtonSide, clipPlayerButtonSide});
    const ui::Size text = time_->intrinsicContentSize();
    const double labelWidth = std::max(clipPlayerLabelMinWidth, text.width);
    time_->setFrame({b.width - labelWidth, mid - text.height / 2, labelWidth, text.height});
    const double trackX = clipPlayerButtonSide + clipPlayerGap;
    // In a row 300 wide with the least label of 34, the track starts at 26 and is 300 - 34 - 8 -
    // 26 = 232 wide; a row too narrow gets 0.
    const double trackWidth = std::max(0.0, b.width - labelWidth - clipPlayerGap - trackX);
    const double trackHeight = waveView_ ? clipPlayerWaveTrackHeight : clipPlayerBarTrackHeight;
    track_->setFrame({trackX, mid - trackHeight / 2, trackWidth, trackHeight});
    if (waveView_)
        waveView_->setFrame(track_->bounds());
    else
        fill_->setFrame({0, 0, fillWidth_, trackHeight});
}

// The button shows only an image, so its tooltip stands in when it has no title; the time label
// becomes the value.
std::optional<ui::OutlineItem> VoiceClipPlayerView::outlineItem() const {
    auto item = ui::outlineItemOf(*button_);
    if (!item) return std::nullopt;
    if (!item->title || item->title->empty()) item->title = button_->toolTip();
    item->value = time_->text();
    return item;
}

} // namespace quorvel
