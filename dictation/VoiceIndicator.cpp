/*
 * Shows the state of a dictation in a small strip on screen: recording with a waveform and a clock
 * or live words, recognition in progress, or a short toast. Calls that may come from other threads
 * are posted to the main queue through weak pointers, and the state is touched there. A change of
 * mode goes through present(), which picks the notch island or the floating panel, sets the text,
 * lays out the row and shows it. Both hosts share one set of views, which moves between them. A
 * generation counter makes the delayed end of an outdated toast do nothing.
 */
#include "dictation/VoiceIndicator.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "keyboard/CaretLocator.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/text/Text.hpp"
#include "platform/ui/Bitmap.hpp"
#include "platform/ui/Screen.hpp"
#include "settings/AppSettings.hpp"
#include "settings/DesignColors.hpp"
#include "settings/L10n.hpp"
#include "settings/Log.hpp"

namespace quorvel {

namespace ui = platform::ui;
namespace dispatch = platform::dispatch;
namespace text = platform::text;
using ui::Color;
using ui::Font;
using ui::Point;
using ui::Rect;
using ui::ScreenInfo;

namespace {

// Held by the process context, which the exit never destroys, so its windows are never touched
// while the process exits.
struct SharedVoiceIndicator {
    // The indicator has to be owned by a shared_ptr: its posted calls, timers and buttons rely on
    // weak_from_this(), which is empty for an object held any other way.
    std::shared_ptr<VoiceIndicator> indicator = VoiceIndicator::make();
};

// The flag is separate from the image so that a failed load is remembered as well: after one miss
// the null image is returned and the file is not tried again.
struct MarkImageCache {
    std::mutex m;
    bool made = false;
    std::shared_ptr<const ui::Image> image;
};

Font labelFont() { return Font::system(12, ui::FontWeight::medium); }

const std::string ellipsis = "\u2026";

// A caret is a rectangle without width: it meets a screen it lies on, edges included.
bool intersects(const Rect& a, const Rect& b) {
    // Two spans meet when they overlap by some length, or touch in one point while one of them has
    // no length. A caret at 100..100 meets a screen at 0..1440, but screens at 0..1440 and
    // 1440..2880 don't meet, though they share an edge.
    auto meet = [](double a0, double a1, double b0, double b1) {
        double lo = std::max(a0, b0), hi = std::min(a1, b1);
        return lo < hi || (lo == hi && (a0 == a1 || b0 == b1));
    };
    return meet(a.x, a.maxX(), b.x, b.maxX()) && meet(a.y, a.maxY(), b.y, b.maxY());
}

Rect toRect(const CaretLocator::Rect& r) { return {r.x, r.y, r.width, r.height}; }

std::optional<ScreenInfo> firstIntersecting(const std::vector<ScreenInfo>& screens, const Rect& r) {
    for (const auto& s : screens)
        if (intersects(s.frame, r)) return s;
    return std::nullopt;
}

std::optional<ScreenInfo> firstContaining(const std::vector<ScreenInfo>& screens, Point p) {
    for (const auto& s : screens)
        if (s.frame.contains(p)) return s;
    return std::nullopt;
}

// A screen number that is absent, not a 64-bit integer, or outside the unsigned 32-bit range
// counts as "not built in", so the cast below can't change its value.
bool isBuiltInDisplay(const ScreenInfo& screen) {
    auto number = screen.deviceDescription.find("NSScreenNumber");
    if (number == screen.deviceDescription.end()) return false;
    const auto* id = std::get_if<std::int64_t>(&number->second);
    if (!id || *id < 0 || *id > std::numeric_limits<std::uint32_t>::max()) return false;
    return ui::displayIsBuiltin(static_cast<std::uint32_t>(*id));
}

// Works on whole characters rather than bytes, so a multibyte letter is never split. Text made of
// whitespace alone comes out empty, because the second loop stops where the first one did.
std::string trimmed(std::string_view s) {
    auto chars = text::characters(s);
    std::size_t first = 0, last = chars.size();
    while (first < last && text::characterIsWhitespace(chars[first])) ++first;
    while (last > first && text::characterIsWhitespace(chars[last - 1])) --last;
    std::string out;
    for (std::size_t i = first; i < last; ++i) out += chars[i];
    return out;
}

std::string joined(const std::vector<std::string>& chars, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < chars.size(); ++i) out += chars[i];
    return out;
}

// The decoder's random glyphs: capital letters of the text's script, then ten signs.
const std::vector<std::string>& glyphs(bool cyrillic) {
    // Static storage matters here: decoderFlash() keeps a bare pointer to the chosen table for as
    // long as its timer runs.
    static const std::vector<std::string> latin = text::characters("ABCDEFGHIJKLMNOPQRSTUVWXYZ#%&@$/\\?01");
    static const std::vector<std::string> russian =
        text::characters("АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЭЮЯ#%&@$/\\?01");
    return cyrillic ? russian : latin;
}

// These characters stay in place from the first frame, so the spacing of the words can be seen
// while the letters still change.
bool keptByDecoder(const std::string& c) { return c == ellipsis || c == " " || c == "." || c == ","; }

// The last frame writes the real text, so with a timer step of 0.028 s a flash lasts about a third
// of a second.
constexpr int decoderFrames = 12;

} // namespace

// --- the process's indicator

VoiceIndicator& VoiceIndicator::shared() {
    return *platform::ProcessContext::current().get<SharedVoiceIndicator>().indicator;
}

std::shared_ptr<VoiceIndicator> VoiceIndicator::make() { return std::make_shared<VoiceIndicator>(); }

std::shared_ptr<const ui::Image> VoiceIndicator::markImage() {
    auto& cache = platform::ProcessContext::current().get<MarkImageCache>();
    std::lock_guard lock(cache.m);
    if (cache.made) return cache.image;
    // Set before the file is read, so the early return below also counts as a finished attempt.
    cache.made = true;
    auto source = ui::Image::fromFile(platform::foundation::Bundle::main().resource("menubar-mark", "png"));
    if (!source) return nullptr;
    ui::Size size = source->size();
    // The mark is scaled to a height of 20 with its proportions kept: a 60 by 40 source becomes 30
    // by 20. The lower bound of 1 keeps a source of zero height from causing a division by zero.
    double w = std::round(size.width / std::max(size.height, 1.0) * 20);
    std::shared_ptr<const ui::Image> mark = source;
    cache.image = ui::Image::drawn(
        {w, 20},
        [mark, w](ui::Canvas& canvas) {
            mark->draw(canvas, {0, 0, w, 20}, 1.0);
        },
        "menubar-mark");
    return cache.image;
}

// Makes only the views; the panel waits for the first present(). Nothing here may call
// weak_from_this(), as no shared_ptr owns the object yet.
VoiceIndicator::VoiceIndicator()
    : wave_(std::make_shared<WaveformView>(Rect{0, 0, waveW, 20})),
      label_(std::make_shared<ClickableToastLabel>()), dot_(std::make_shared<PassThroughImageView>()) {
    label_->setFont(labelFont());
    label_->setTextColor(Color::label());
    label_->setMaximumNumberOfLines(1);
    dot_->setImageScaling(ui::ImageScaling::none);
}

// The timer handlers hold weak pointers, so a running timer doesn't keep the object alive and this
// destructor can be reached while one is still scheduled.
VoiceIndicator::~VoiceIndicator() {
    for (auto* timer : {&decoderLoop_, &decoderAnim_, &ticker_})
        if (*timer) (*timer)->invalidate();
    wave_->stop();
}

// Made on first use because the handler needs weak_from_this(), which doesn't work in the
// constructor. The pointer is weak since the indicator owns the button: a strong one would tie the
// two into a cycle that is never freed.
IslandButton& VoiceIndicator::cancelButton() {
    if (!cancelBtn_) {
        std::weak_ptr<VoiceIndicator> weak = weak_from_this();
        cancelBtn_ = std::make_shared<IslandButton>("xmark", [weak] {
            if (auto self = weak.lock()) self->cancelPressed();
        });
        cancelBtn_->setHidden(true);
    }
    return *cancelBtn_;
}

IslandButton& VoiceIndicator::doneButton() {
    if (!doneBtn_) {
        std::weak_ptr<VoiceIndicator> weak = weak_from_this();
        doneBtn_ = std::make_shared<IslandButton>("checkmark", [weak] {
            if (auto self = weak.lock()) self->donePressed();
        });
        doneBtn_->setHidden(true);
    }
    return *doneBtn_;
}

ui::Label& VoiceIndicator::liveLabel() {
    if (!liveLabel_) {
        liveLabel_ = std::make_shared<ui::Label>();
        liveLabel_->setFont(Font::system(11));
        liveLabel_->setTextColor(Color::secondaryLabel());
        liveLabel_->setAlignment(ui::TextAlignment::right);
        liveLabel_->setLineBreak(ui::LineBreak::truncatingHead);
        liveLabel_->setHidden(true);
        // A label made late joins the host in use. With no host yet it stays without a parent
        // until moveViews() places it.
        if (islandOn_ && island_)
            island_->content()->addSubview(liveLabel_);
        else if (bg_)
            bg_->addSubview(liveLabel_);
    }
    return *liveLabel_;
}

void VoiceIndicator::setControllerActions(std::function<void()> cancel, std::function<void()> end) {
    QV_ASSERT_MAIN();
    cancelAction_ = std::move(cancel);
    endAction_ = std::move(end);
}

// Asks only the current host, as moveViews() hides the one it leaves. Handlers use this to drop
// calls that arrive after hiding, since doHide() leaves mode_ as it was.
bool VoiceIndicator::isVisible() const {
    if (islandOn_) return island_ && island_->isVisible();
    return panel_ && panel_->isVisible();
}

// --- the operations of any thread

void VoiceIndicator::showRecording() {
    dispatch::Queue::main().async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        // The old words and the start time have to be renewed before present(), which builds the
        // recording row from them. The empty text passed below is not shown in this mode.
        self->liveText_.clear();
        self->recStart_ = dispatch::Clock::uptime();
        self->present("", Mode::recording);
    });
}

void VoiceIndicator::showLive(std::string text) {
    dispatch::postWeak(dispatch::Queue::main(), weak_from_this(), &VoiceIndicator::doShowLive,
                       std::move(text));
}

void VoiceIndicator::showProcessing() {
    dispatch::Queue::main().async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->present(L10n::t("voice.recognizing"), Mode::processing);
    });
}

void VoiceIndicator::pushLevel(float level) {
    dispatch::postWeak(dispatch::Queue::main(), weak_from_this(), &VoiceIndicator::doPushLevel, level);
}

void VoiceIndicator::showToast(std::string text, std::function<void()> onClick) {
    dispatch::postWeak(dispatch::Queue::main(), weak_from_this(), &VoiceIndicator::doShowToast,
                       std::move(text), std::move(onClick));
}

void VoiceIndicator::hide() {
    dispatch::postWeak(dispatch::Queue::main(), weak_from_this(), &VoiceIndicator::doHide);
}

void VoiceIndicator::hideAfterToast() {
    dispatch::postWeak(dispatch::Queue::main(), weak_from_this(), &VoiceIndicator::doHideAfterToast);
}

// --- presentation

void VoiceIndicator::buildPanel() {
    panel_ = ui::AppWindow::makePanel({0, 0, 140, H}, ui::StyleMask::nonactivatingPanel,
                                      ui::BackingStore::buffered, false);
    panel_->setAppearanceName("NSAppearanceNameDarkAqua");
    panel_->setFloatingPanel(true);
    panel_->setLevel(ui::WindowLevel::statusBar);
    panel_->setHidesOnDeactivate(false);
    panel_->setBackgroundColor(Color::clear());
    panel_->setOpaque(false);
    panel_->setHasShadow(true);
    // Clicks go through to the windows below by default; present() turns this off only while a
    // toast has an action.
    panel_->setIgnoresMouseEvents(true);
    panel_->setCollectionBehavior(ui::CollectionBehavior::canJoinAllSpaces |
                                  ui::CollectionBehavior::stationary | ui::CollectionBehavior::ignoresCycle |
                                  ui::CollectionBehavior::fullScreenAuxiliary);

    bg_ = std::make_shared<PassThroughEffectView>(Rect{0, 0, 140, H});
    bg_->setMaterial(ui::VisualEffectMaterial::hudWindow);
    bg_->setBlendingMode(ui::VisualEffectBlendingMode::behindWindow);
    bg_->setState(ui::VisualEffectState::active);
    auto& layer = bg_->layer();
    layer.cornerRadius = 11;
    layer.continuousCorners = true;
    layer.masksToBounds = true;
    bg_->setAutoresizingMask(ui::AutoresizingMask::widthSizable | ui::AutoresizingMask::heightSizable);
    panel_->setContentView(bg_);

    dot_->setImage(markImage());
    bg_->addSubview(wave_);
    bg_->addSubview(dot_);
    bg_->addSubview(label_);
    // The two accessors create the buttons, so they have to run before the pointers are handed to
    // addSubview().
    cancelButton();
    doneButton();
    bg_->addSubview(cancelBtn_);
    bg_->addSubview(doneBtn_);
}

NotchIsland& VoiceIndicator::island() {
    if (!island_) island_ = NotchIsland::make();
    return *island_;
}

// A forced island wins, then the environment variable, then the user's setting. Once the variable
// is set it decides alone: "1" means the island and any other value means the panel.
bool VoiceIndicator::islandWanted() const {
    if (forceIsland_) return true;
    if (auto env = platform::foundation::ProcessInfo::environment("QUORVEL_ISLAND")) return *env == "1";
    return AppSettings::shared().voiceHudIsland();
}

// Moves every view to the other host and hides the one left behind. present() makes the new host
// visible later, after layout. The panel has to exist already, whichever way the views go.
void VoiceIndicator::moveViews(bool intoIsland) {
    // Makes sure the live label exists, because the array below is dereferenced without a null
    // check. The buttons were made by buildPanel().
    liveLabel();
    ui::View& target = intoIsland ? static_cast<ui::View&>(*island().content())
                                  : (bg_ ? static_cast<ui::View&>(*bg_) : *panel_->contentView());
    std::shared_ptr<ui::View> views[] = {dot_, wave_, label_, cancelBtn_, doneBtn_, liveLabel_};
    for (auto& view : views) {
        view->removeFromSuperview();
        target.addSubview(view);
    }
    if (intoIsland) {
        panel_->orderOut();
        qvLog("hud: остров в вырезе");
        islandOn_ = true;
    } else {
        island().hideNow();
        qvLog("hud: обычная плашка");
        islandOn_ = false;
    }
}

void VoiceIndicator::stopTimers() {
    for (auto* timer : {&decoderLoop_, &decoderAnim_, &ticker_}) {
        if (*timer) (*timer)->invalidate();
        timer->reset();
    }
}

// Order matters here: the host is chosen before the text and the layout, because both depend on
// islandOn_. A caller showing a toast has to store toastAction_ beforehand, as the click is wired
// up in this call.
void VoiceIndicator::present(const std::string& text, Mode mode) {
    QV_ASSERT_MAIN();
    if (!panel_) buildPanel();
    // Makes the pending end of any earlier toast outdated, so it can't hide or replace what is
    // shown now.
    ++presentGen_;
    mode_ = mode;
    if (mode != Mode::toast) toastAction_ = nullptr;
    stopTimers();

    // The host: a toast over an open island stays in it; otherwise the island when wanted and the
    // chosen screen has a notch, else the panel.
    bool keepIsland = islandOn_ && island_ && island_->isVisible() && mode == Mode::toast;
    if (!keepIsland) {
        if (!islandWanted()) {
            if (islandOn_) moveViews(false);
        } else {
            auto screens = ui::screenInfos();
            std::optional<ScreenInfo> screen;
            // A toast skips the caret and goes by the mouse. The other modes try the caret's
            // screen first, then the mouse's, then the main one.
            if (mode != Mode::toast)
                if (auto caret = CaretLocator::caretScreenRect())
                    screen = firstIntersecting(screens, toRect(*caret));
            if (!screen) screen = firstContaining(screens, ui::mouseLocation());
            if (!screen) screen = ui::mainScreen();
            // An island on screen keeps its height here, so the row's own height change below
            // re-frames it; preparing with the row height would leave a taller frame standing.
            double height = islandOn_ && island().isVisible() ? island().contentHeight() : islandRowH;
            if (screen && island().prepare(*screen, height)) {
                if (!islandOn_) moveViews(true);
            } else {
                qvLog("hud: остров просили, но выреза на этом экране нет → обычная плашка");
                if (islandOn_) moveViews(false);
            }
        }
    }

    std::string row = text;
    // Recording ignores the text passed in. The panel has one row, so live words take the place of
    // the clock; the island has a separate row for them and keeps the clock in the label.
    if (mode == Mode::recording)
        row = !islandOn_ && !liveText_.empty() ? tail(liveText_, maxLiveCaretW) : elapsedString();
    label_->setText(row);

    // Two switches have to agree for a click to arrive: the label needs its handler and the panel
    // has to accept mouse events. The other branch undoes both, so an earlier toast leaves nothing
    // clickable behind.
    if (mode == Mode::toast && toastAction_) {
        std::weak_ptr<VoiceIndicator> weak = weak_from_this();
        label_->setOnClick([weak] {
            if (auto self = weak.lock()) self->toastClicked();
        });
        panel_->setIgnoresMouseEvents(false);
    } else {
        label_->setOnClick(nullptr);
        panel_->setIgnoresMouseEvents(true);
    }

    bool quiet = mode == Mode::recording && liveText_.empty();
    label_->setTextColor(quiet ? Color::secondaryLabel() : Color::label());

    dot_->setHidden(false);
    relayout(row, mode != Mode::toast);

    std::weak_ptr<VoiceIndicator> weak = weak_from_this();
    switch (mode) {
    case Mode::toast:
        wave_->stop();
        decoderFlash(row);
        break;
    case Mode::processing:
        wave_->setColor(DS::coral.withAlpha(0.9));
        wave_->setNeedsDisplay(true);
        wave_->start(true);
        decoderFlash(row);
        // Repeats the flash every 3 seconds as a sign that work goes on. One flash ends long
        // before the next begins.
        decoderLoop_ = dispatch::Timer::scheduled(
            3.0, true,
            [weak, row](dispatch::Timer&) {
                if (auto self = weak.lock()) self->decoderFlash(row);
            },
            dispatch::TimerModes::common);
        break;
    case Mode::recording:
        wave_->setColor(DS::coral);
        wave_->setNeedsDisplay(true);
        wave_->start(false);
        // Ticking twice per second keeps the clock from lagging a whole second behind; tick()
        // skips the calls where the text hasn't changed.
        ticker_ =
            dispatch::scheduledWeak(0.5, true, weak, &VoiceIndicator::tick, dispatch::TimerModes::common);
        break;
    }

    if (islandOn_) {
        island().show();
    } else {
        // Cleared on each showing, because place() sets it only when it docks the panel at the
        // top, and recenterIfDocked() trusts it.
        dockedTop_ = false;
        place();
    }
}

// Lays the row out from left to right: cancel button, mark, waveform, label, done button, leaving
// out what the mode doesn't show. The row's width is summed first, since the host is sized from
// it, and the frames are set afterwards.
void VoiceIndicator::relayout(const std::string& text, bool showWave) {
    double rowH = islandOn_ ? islandRowH : H;
    Font font = label_->font();
    // Takes the larger of the measured text and the label's own cell size, rounded up, so that the
    // label is not cut by a fraction of a point.
    double textW = std::max(std::ceil(ui::TextMetrics::width(text, font)) + 1,
                            std::ceil(label_->cellSize({10000, rowH}).width));
    bool toast = mode_ == Mode::toast;
    label_->setLineBreak(toast ? ui::LineBreak::truncatingMiddle : ui::LineBreak::clipping);
    // Only a toast is capped here, with its middle cut out. Live words were already shortened by
    // tail() before they reached this point.
    double shownW = toast && textW > maxLiveW ? maxLiveW : textW;

    // Only a toast with an action gets a tip. If the message was cut, the tip gives it in full on
    // the first line and the hint on the second.
    std::string tip;
    if (toast && toastAction_) {
        if (shownW < textW) tip = text + "\n";
        tip += L10n::t("hist.showInFinder");
    }
    label_->setToolTip(tip);

    auto mark = markImage();
    // Without an image the row still keeps a square place for the mark, so the rest of the layout
    // holds.
    ui::Size markSize = mark ? mark->size() : ui::Size{dotW, dotW};
    double waveSlot = showWave ? waveW + pad : 0;
    double gap = showWave ? pad : toastGap;
    bool buttons = islandOn_ && mode_ == Mode::recording;
    // Counted on both sides of the row, so the mark, waveform and label stay centred between the
    // two buttons.
    double buttonSlot = buttons ? IslandButton::side + pad : 0;
    double contentW = pad + buttonSlot + markSize.width + gap + waveSlot + shownW + buttonSlot + pad;
    bool liveRow = islandOn_ && mode_ == Mode::recording && !liveText_.empty();

    double x0 = 0, available = contentW;
    if (islandOn_) {
        // The island may come back wider than the row needs, and the row is then centred in it: a
        // row of 300 in a width of 360 starts at 30.
        island().setContentHeight(liveRow ? islandRowH + liveGap + liveRowH : islandRowH);
        available = island().layout(contentW);
        x0 = std::round((available - contentW) / 2);
    } else {
        // The origin stays, so a panel whose text grows extends to the right only. A docked panel
        // has to be centred again by the caller afterwards.
        Rect f = panel_->frame();
        panel_->setFrame({f.x, f.y, contentW, H}, false);
        bg_->setFrame({0, 0, contentW, H});
    }
    // The live words sit at y 0, so the main row is shifted by their height and the gap.
    double rowY = liveRow ? liveRowH + liveGap : 0;

    cancelButton().setHidden(!buttons);
    doneButton().setHidden(!buttons);
    if (buttons) {
        cancelBtn_->setFrame({x0 + pad, rowY, IslandButton::side, IslandButton::side});
        doneBtn_->setFrame(
            {x0 + contentW - IslandButton::side - pad, rowY, IslandButton::side, IslandButton::side});
    }
    double markX = x0 + pad + buttonSlot;
    dot_->setFrame({markX, rowY + std::round((rowH - markSize.height) / 2), markSize.width, markSize.height});
    double waveX = markX + markSize.width + gap;
    wave_->setHidden(!showWave);
    if (showWave) wave_->setFrame({waveX, rowY + (islandOn_ ? 0 : 9), waveW, 20});
    label_->setFrame({waveX + waveSlot, rowY + (islandOn_ ? 1 : 10), shownW, 18});

    auto& live = liveLabel();
    live.setHidden(!liveRow);
    if (liveRow) {
        double w = std::max(available - 2 * pad, 60.0);
        live.setText(tail(liveText_, w, live.font()));
        live.setFrame({std::round((available - w) / 2), 0, w, liveRowH});
    }
}

// Tries the places in order: docked at the top of the built-in screen if that is wanted, next to
// the caret, then next to the mouse. A toast goes straight to the mouse.
void VoiceIndicator::place() {
    Rect f = panel_->frame();
    double w = f.width, h = f.height;
    auto screens = ui::screenInfos();
    // Keeps a margin of 8 from the screen's edges. On a screen from 0 to 1440 a panel 200 wide
    // asked for at x 1400 lands at 1232. If the panel is wider than the screen, the right margin
    // wins, because the minimum is taken last. Without a screen the point is used as it is.
    auto clamped = [&](double x, double y, const std::optional<ScreenInfo>& screen) {
        if (screen) {
            Rect s = screen->frame;
            x = std::min(std::max(x, s.x + 8), s.maxX() - w - 8);
            y = std::min(std::max(y, s.y + 8), s.maxY() - h - 8);
        }
        panel_->setFrameOrigin(x, y);
        panel_->orderFrontRegardless();
    };

    if (mode_ != Mode::toast) {
        auto caret = CaretLocator::caretScreenRect();
        if (AppSettings::shared().voiceHudTop() || forceTop_) {
            std::optional<ScreenInfo> screen;
            if (caret) screen = firstIntersecting(screens, toRect(*caret));
            if (!screen) screen = firstContaining(screens, ui::mouseLocation());
            if (!screen) screen = ui::mainScreen();
            if (screen && isBuiltInDisplay(*screen)) {
                dockedTop_ = true;
                qvLog("hud: под чёлкой (встроенный экран)");
                panel_->setFrameOrigin(std::round(screen->frame.x + screen->frame.width / 2 - w / 2),
                                       std::round(screen->visibleFrame.maxY() - h - 4));
                panel_->orderFrontRegardless();
                return;
            }
            qvLog("hud: режим «вверху», но экран не встроенный → к каретке");
        }
        if (caret) {
            Rect c = toRect(*caret);
            qvLog("hud: у каретки ({},{})", static_cast<long long>(c.x), static_cast<long long>(c.y));
            // The panel goes 6 below the caret, or above it when there is no room. With the
            // screen's bottom at 0, a caret at y 30 with height 18 and a panel 40 high, y is -16,
            // under the limit of 8, so the panel moves to 54.
            double x = c.x, y = c.y - h - 6;
            auto screen = firstIntersecting(screens, c);
            if (!screen) screen = ui::mainScreen();
            if (screen && y < screen->frame.y + 8) y = c.maxY() + 6;
            clamped(x, y, screen);
            return;
        }
        qvLog("hud: каретка недоступна → по курсору мыши");
    }
    Point m = ui::mouseLocation();
    auto screen = firstContaining(screens, m);
    if (!screen) screen = ui::mainScreen();
    clamped(m.x + 16, m.y - h - 16, screen);
}

// Needed after relayout(), which changes the width but not the origin. On a screen 1440 wide, a
// panel growing from 200 to 300 moves from x 620 to 570. The screen is found from the panel
// itself, so a moving caret or mouse doesn't pull it to another display.
void VoiceIndicator::recenterIfDocked() {
    if (islandOn_ || !dockedTop_ || !panel_) return;
    Rect f = panel_->frame();
    auto screen = firstIntersecting(ui::screenInfos(), f);
    if (!screen) return;
    panel_->setFrameOrigin(std::round(screen->frame.x + screen->frame.width / 2 - f.width / 2),
                           std::round(screen->visibleFrame.maxY() - f.height - 4));
}

// --- text

std::string VoiceIndicator::tail(std::string_view textIn, double max, std::optional<Font> font) const {
    // Keeps the end of the text, where the newest words are, and puts "…" in front when something
    // had to go. Text that fits comes back unchanged.
    Font f = font ? *font : label_->font();
    if (ui::TextMetrics::width(textIn, f) <= max) return std::string(textIn);
    auto chars = text::characters(textIn);
    auto fits = [&](std::size_t from) {
        return ui::TextMetrics::width(ellipsis + joined(chars, from), f) <= max;
    };
    // The fewest characters off the front that let "…" and the rest fit: fewer never fit.
    std::size_t lo = 0, hi = chars.size();
    // Halves the range instead of measuring every length. With 10 characters, where dropping 4 is
    // the first fit, it tries 5 (fits), 2 (too wide), 4 (fits) and 3 (too wide), and ends at 4.
    while (lo < hi) {
        std::size_t mid = lo + (hi - lo) / 2;
        if (fits(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    std::size_t from = lo;
    // Even the last character didn't fit, so the sign stands alone, whatever its own width.
    if (from >= chars.size()) return ellipsis;
    // A word cut at the front goes: the rest starts after its first space, unless that ends it.
    for (std::size_t i = from; i < chars.size(); ++i) {
        // A cut inside "two" of "one two three" gives "…three". A cut exactly at the start of
        // "two" drops that word as well, since the search only looks for the next space.
        if (chars[i] != " ") continue;
        if (i + 1 < chars.size()) from = i + 1;
        break;
    }
    return ellipsis + joined(chars, from);
}

std::string VoiceIndicator::elapsedString() const {
    long long seconds = 0;
    // The fraction is cut off: 75.9 seconds show as 1:15. Without a start time the clock reads
    // 0:00.
    if (recStart_) seconds = static_cast<long long>(dispatch::Clock::uptime() - *recStart_);
    seconds = std::max(seconds, 0LL);
    return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
}

// --- live text, the ticker and levels

void VoiceIndicator::doShowLive(const std::string& incoming) {
    QV_ASSERT_MAIN();
    // Words posted during recording can arrive after the mode has changed or the strip is gone;
    // they must not overwrite what is shown then.
    if (mode_ != Mode::recording || !isVisible()) return;
    std::string t = trimmed(incoming);
    if (t == liveText_) return;
    liveText_ = std::move(t);
    // Words that turn empty bring the clock back to the panel's label.
    std::string row = islandOn_ || liveText_.empty() ? elapsedString() : tail(liveText_, maxLiveCaretW);
    label_->setText(row);
    label_->setTextColor(islandOn_ || liveText_.empty() ? Color::secondaryLabel() : Color::label());
    relayout(row, true);
    recenterIfDocked();
}

void VoiceIndicator::tick() {
    if (mode_ != Mode::recording || !isVisible() || !liveText_.empty()) return;
    std::string e = elapsedString();
    // Half of the ticks fall within the same second, and leaving here spares them a new layout.
    if (e == label_->text()) return;
    label_->setText(e);
    relayout(e, true);
    recenterIfDocked();
}

void VoiceIndicator::doPushLevel(float level) {
    QV_ASSERT_MAIN();
    if (mode_ != Mode::recording || !isVisible()) return;
    wave_->push(level);
}

// --- the decoder animation

void VoiceIndicator::decoderFlash(const std::string& shown) {
    // One flash at a time: two timers writing to the same label would overwrite each other's
    // frames.
    if (decoderAnim_) decoderAnim_->invalidate();
    decoderAnim_.reset();
    if (shown.empty()) return;
    struct Flash {
        std::vector<std::string> chars;
        const std::vector<std::string>* glyphs;
        std::string text;
        int frame = 0;
        std::mt19937 random{std::random_device{}()};
    };
    // The handler shares this state and keeps its own copy of the text, so it doesn't depend on
    // the caller's string after the call returns.
    auto flash = std::make_shared<Flash>();
    flash->chars = text::characters(shown);
    flash->glyphs = &glyphs(platform::text::hasCyrillic(shown));
    flash->text = shown;
    std::weak_ptr<VoiceIndicator> weak = weak_from_this();
    decoderAnim_ = dispatch::Timer::scheduled(
        0.028, true,
        [weak, flash](dispatch::Timer& timer) {
            auto self = weak.lock();
            // In recording the label belongs to the clock and the live words, so a leftover flash
            // stops without writing.
            if (!self || self->mode_ == Mode::recording) {
                timer.invalidate();
                return;
            }
            int f = ++flash->frame;
            if (f >= decoderFrames) {
                self->label_->setText(flash->text);
                timer.invalidate();
                // The member may already hold a newer flash's timer, so it is cleared only if it
                // is still this one.
                if (self->decoderAnim_.get() == &timer) self->decoderAnim_.reset();
                return;
            }
            std::size_t n = flash->chars.size();
            // The settled part grows from the left: for 24 characters, frame 3 fixes the first 6
            // and frame 11 the first 22. The multiplication comes first, because dividing first
            // would round to zero.
            std::size_t settled = static_cast<std::size_t>(f) * n / decoderFrames;
            std::uniform_int_distribution<std::size_t> pick(0, flash->glyphs->size() - 1);
            std::string out;
            for (std::size_t i = 0; i < n; ++i) {
                const auto& c = flash->chars[i];
                out += i < settled || keptByDecoder(c) ? c : (*flash->glyphs)[pick(flash->random)];
            }
            self->label_->setText(std::move(out));
        },
        dispatch::TimerModes::common);
}

// --- toasts

void VoiceIndicator::doShowToast(const std::string& message, const std::function<void()>& onClick) {
    QV_ASSERT_MAIN();
    std::optional<Mode> back;
    // Has to be read before present() overwrites mode_. Only a visible recording or recognition is
    // worth returning to.
    if (isVisible() && (mode_ == Mode::recording || mode_ == Mode::processing)) back = mode_;
    toastAction_ = onClick;
    present(message, Mode::toast);
    toastBack_ = back;
    // Remembered after present() has raised the counter, so the delayed block runs only if nothing
    // was shown or hidden in between.
    int generation = presentGen_;
    dispatch::Queue::main().asyncAfter(onClick ? 4.5 : 2.2, [weak = weak_from_this(), generation] {
        auto self = weak.lock();
        if (!self || self->presentGen_ != generation) return;
        // Read when the time is up, not captured earlier, so that doHideAfterToast() can still
        // cancel the return while the toast stands.
        const auto returnTo = self->toastBack_;
        if (!returnTo) {
            self->doHide();
            return;
        }
        bool processing = *returnTo == Mode::processing;
        qvLog("hud: тост отыграл, возвращаю плашку ({} продолжается)", processing ? "расшифровка" : "запись");
        // The start time and live words were left alone during the toast, so a recording comes
        // back with its clock still counting from the true start.
        self->present(processing ? L10n::t("voice.recognizing") : std::string(), *returnTo);
    });
}

void VoiceIndicator::doHideAfterToast() {
    QV_ASSERT_MAIN();
    // A visible toast keeps its full time; it only loses the mode to return to, and its own
    // delayed block then hides the strip.
    if (isVisible() && mode_ == Mode::toast) {
        toastBack_.reset();
        return;
    }
    doHide();
}

void VoiceIndicator::toastClicked() {
    if (mode_ != Mode::toast || !toastAction_) return;
    // The action is taken out before it runs, so a second click finds nothing, and the action may
    // itself show another toast without having its new state wiped afterwards. The toast stays
    // until its time is up.
    auto action = std::move(toastAction_);
    toastAction_ = nullptr;
    label_->setOnClick(nullptr);
    if (panel_) panel_->setIgnoresMouseEvents(true);
    action();
}

// --- hiding and the buttons

void VoiceIndicator::doHide() {
    QV_ASSERT_MAIN();
    if (isVisible()) qvLog("hud: спрятал");
    // Without this the delayed end of a toast hidden early could bring back the recording or
    // recognition it had covered.
    ++presentGen_;
    stopTimers();
    wave_->stop();
    recStart_.reset();
    liveText_.clear();
    toastAction_ = nullptr;
    label_->setOnClick(nullptr);
    if (panel_) panel_->setIgnoresMouseEvents(true);
    if (islandOn_) {
        if (island_) island_->collapse();
    } else if (panel_) {
        panel_->orderOut();
    }
}

void VoiceIndicator::cancelPressed() {
    hide();
    // The local copy keeps the function alive during the call, even if the call replaces the
    // stored actions.
    if (auto cancel = cancelAction_) cancel();
}

void VoiceIndicator::donePressed() {
    // Leaves the strip as it is; unlike cancelling, finishing doesn't hide anything here.
    if (auto end = endAction_) end();
}

// --- the diagnostic shot

void VoiceIndicator::saveShot(const std::filesystem::path& path) {
    QV_ASSERT_MAIN();
    ui::AppWindow* window = islandOn_ && island_ ? island_->panel().get() : panel_.get();
    // Nothing is written if no host has been built yet. A failed render or write below also ends
    // without a log line.
    if (!window || !window->contentView()) return;
    auto content = window->contentView();
    Rect b = content->bounds();
    bool inIsland = islandOn_;
    // The backdrop is painted by hand under the content: the island's own outline in black, or a
    // dark grey rounded rectangle for the panel.
    ui::Path backdrop = inIsland ? island_->silhouette() : ui::Path::roundedRect(b, 10, 10);
    Color fill = inIsland ? Color::black() : Color::white(0.13);
    auto screen = ui::mainScreen();
    double scale = screen ? screen->backingScaleFactor : 1;
    auto png = ui::Bitmap::renderPNG(b.size(), scale, [&](ui::Canvas& canvas) {
        canvas.setFillColor(fill);
        canvas.fill(backdrop);
        content->render(canvas);
    });
    if (!png || !ui::Bitmap::writeFile(path, *png)) return;
    qvLog("hud: снимок плашки сохранён ({}×{})", static_cast<long long>(b.width),
          static_cast<long long>(b.height));
}

} // namespace quorvel
