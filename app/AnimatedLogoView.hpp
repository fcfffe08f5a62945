#pragma once
// The short logo animation that opens the first-run window: the bundle's video played once without
// sound, with the application icon as a still image when the video is missing. Created in code
// only, through make(), so the end of playback can reach the view without keeping it alive.
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/audio/Player.hpp"
#include "platform/foundation/ObserverToken.hpp"
#include "platform/ui/ImageView.hpp"
#include "platform/ui/View.hpp"

namespace quorvel {

class AnimatedLogoView : public platform::ui::View, public std::enable_shared_from_this<AnimatedLogoView> {
  public:
    // Builds the view and prepares the video; nothing plays yet.
    static std::shared_ptr<AnimatedLogoView> make(platform::ui::Rect frame);
    ~AnimatedLogoView() override;

    // Run when the animation has ended.
    std::function<void()> onFinished;

    // Starts the animation from its beginning.
    void play();

    void layout() override;

  private:
    explicit AnimatedLogoView(platform::ui::Rect frame);
    void prepare();
    void finish();

    std::shared_ptr<platform::audio::PlayerLayer> playerLayer_;
    std::shared_ptr<platform::audio::Player> player_;
    std::shared_ptr<platform::ui::ImageView> fallback_;
    std::optional<platform::foundation::ObserverToken> endObserver_;
};

} // namespace quorvel
