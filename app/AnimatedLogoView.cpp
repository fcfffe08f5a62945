/*
 * Settles while the view is being built whether it has a muted video player or a still icon, and
 * brings both paths to the same callback. make() constructs the object and then calls prepare(),
 * which fills either player_ and endObserver_ or fallback_. play() tests player_: the video ends
 * through the observer and the icon through a delayed call, and both arrive at finish().
 * onFinished is read only at that moment, so it may be set at any time before it.
 */
#include "app/AnimatedLogoView.hpp"

#include <system_error>

#include "app/DockPresence.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/NotificationCenter.hpp"

namespace quorvel {

namespace {

using platform::audio::ActionAtItemEnd;
using platform::audio::Player;
using platform::audio::PlayerItem;
using platform::audio::PlayerLayer;
using platform::dispatch::Queue;
using platform::foundation::NotificationCenter;

// The still image stands in for the video this long.
constexpr double kFallbackDuration = 0.6;

} // namespace

std::shared_ptr<AnimatedLogoView> AnimatedLogoView::make(platform::ui::Rect frame) {
    std::shared_ptr<AnimatedLogoView> view(new AnimatedLogoView(frame));
    // weak_from_this() inside prepare() is empty until a shared pointer owns the view, so this
    // cannot move into the constructor.
    view->prepare();
    return view;
}

AnimatedLogoView::AnimatedLogoView(platform::ui::Rect frame)
    : View(frame), playerLayer_(std::make_shared<PlayerLayer>()) {
    // The video may draw past the bounds.
    setWantsLayer(true);
    layer().masksToBounds = false;
}

void AnimatedLogoView::prepare() {
    auto url = platform::foundation::Bundle::main().resource("quorvel-logo-anim", "mp4");
    std::error_code ec;
    // With an error_code a failed file check returns false instead of throwing, so it also leads
    // to the icon and leaves player_ null.
    if (!std::filesystem::is_regular_file(url, ec)) {
        fallback_ = std::make_shared<platform::ui::ImageView>(DockPresence::bundleIcon());
        fallback_->setImageScaling(platform::ui::ImageScaling::proportionallyUpOrDown);
        fallback_->setFrame(bounds());
        addSubview(fallback_);
        return;
    }

    auto item = std::make_shared<PlayerItem>(url);
    player_ = std::make_shared<Player>(item);
    player_->setActionAtItemEnd(ActionAtItemEnd::pause);
    player_->setMuted(true);
    playerLayer_->setPlayer(player_);
    playerLayer_->setVideoGravity(platform::audio::VideoGravity::resizeAspect);
    // Additive: the video's black shows the view's background, its bright parts add light.
    playerLayer_->layer().compositingFilter = "plusL";
    playerLayer_->setFrame(bounds());
    addSubview(playerLayer_);

    std::weak_ptr<AnimatedLogoView> weak = weak_from_this();
    endObserver_ = NotificationCenter::defaultCenter().addObserver(
        platform::audio::playerItemDidPlayToEndTimeNotification, item.get(), &Queue::main(),
        [weak](const platform::foundation::Notification&) {
            if (auto view = weak.lock()) view->finish();
        });
}

AnimatedLogoView::~AnimatedLogoView() {
    if (endObserver_) NotificationCenter::defaultCenter().removeObserver(*endObserver_);
}

void AnimatedLogoView::finish() {
    // The hook is copied first, so it may replace or clear onFinished while it runs.
    if (auto hook = onFinished) hook();
}

void AnimatedLogoView::play() {
    if (player_) {
        // The player pauses at the end of the video, so a repeated play() has to rewind first.
        player_->seek(0);
        player_->play();
        return;
    }
    platform::dispatch::postWeakAfter(Queue::main(), kFallbackDuration, weak_from_this(),
                                      &AnimatedLogoView::finish);
}

void AnimatedLogoView::layout() {
    View::layout();
    playerLayer_->setFrame(bounds());
    if (fallback_) fallback_->setFrame(bounds());
}

} // namespace quorvel
