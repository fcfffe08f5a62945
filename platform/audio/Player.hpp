#pragma once
// Playback of a movie file: an item (the file and its length), a player that plays it on the media
// clock and reports the end, and a layer that shows the player in a view. Headless: no frame is
// decoded and no sound is made; the length comes from the file's movie header. Main thread only.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/View.hpp"

namespace platform::audio {

// Posted on the default centre when an item has played to its end; the sender and the object are
// the item.
inline constexpr const char* playerItemDidPlayToEndTimeNotification =
    "AVPlayerItemDidPlayToEndTimeNotification";

// The length of a movie file in seconds, from the movie header box ('moov' > 'mvhd', versions 0
// and 1); none when the file can't be read, has no such header or gives no length.
std::optional<double> movieDuration(const std::filesystem::path& file);

class PlayerItem {
  public:
    explicit PlayerItem(std::filesystem::path url);
    const std::filesystem::path& url() const { return url_; }
    // None for a file that can't be read as a movie: such an item never plays.
    std::optional<double> duration() const { return duration_; }

  private:
    std::filesystem::path url_;
    std::optional<double> duration_;
};

// What the player does when its item has played to the end.
enum class ActionAtItemEnd { pause, none };

class Player {
  public:
    explicit Player(std::shared_ptr<PlayerItem> item);
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    std::shared_ptr<PlayerItem> currentItem() const;
    bool isMuted() const;
    void setMuted(bool muted);
    ActionAtItemEnd actionAtItemEnd() const;
    void setActionAtItemEnd(ActionAtItemEnd action);

    // 1 while playing, 0 while paused.
    double rate() const;
    // The position in the item, seconds.
    double currentTime() const;

    // Plays from the current position; the end is reported after the rest of the item has played
    // on the media clock. An item without a length, or one already at its end, reports nothing.
    void play();
    // Stops at the current position; a pending end is not reported.
    void pause();
    // Moves to a position (clamped to the item); playing goes on from there, a pending end is
    // reported anew from the new position.
    void seek(double seconds);

  private:
    struct State;
    void schedule();
    std::shared_ptr<State> state_;
};

enum class VideoGravity { resizeAspect, resizeAspectFill, resize };

// Shows a player's video in a view. The compositing filter is the view's layer style.
class PlayerLayer : public ui::View {
  public:
    PlayerLayer() = default;
    std::shared_ptr<Player> player() const { return player_; }
    void setPlayer(std::shared_ptr<Player> player) { player_ = std::move(player); }
    VideoGravity videoGravity() const { return gravity_; }
    void setVideoGravity(VideoGravity gravity) { gravity_ = gravity; }

  private:
    std::shared_ptr<Player> player_;
    VideoGravity gravity_ = VideoGravity::resizeAspect;
};

} // namespace platform::audio
