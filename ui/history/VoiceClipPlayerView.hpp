#pragma once
// The inline player of a history entry's sealed audio clip: a play/pause button, a progress track
// (a bar waveform of the entry's levels, or a thin bar) and the time left. One clip plays in the
// whole application at a time: starting one pauses the one before. The class keeps the rates the
// history window's rate button steps through. Main thread only; made with std::make_shared.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Button.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/View.hpp"

namespace platform::audio {
class AudioDataPlayer;
}
namespace platform::dispatch {
class Timer;
}

namespace quorvel {

// The levels (0 to 15) as bars 2 points wide at a pitch of 3, each the loudest of its share of the
// levels; the bars up to the played fraction in the accent colour, the others in the label colour
// at an opacity that stands out from the card in either appearance.
class ClipWaveView : public platform::ui::View {
  public:
    static constexpr platform::ui::Color ahead = platform::ui::Color::label().withAlpha(0.45);

    explicit ClipWaveView(std::vector<std::uint8_t> wave);

    double progress() const { return progress_; }
    // Every assignment asks for a redraw.
    void setProgress(double progress);
    const std::vector<std::uint8_t>& wave() const { return wave_; }

    struct Bar {
        platform::ui::Rect rect;
        bool played = false;
    };
    // The bars drawn for the levels in a size at a progress; none when there are no levels or the
    // width is 4 points or less.
    static std::vector<Bar> bars(const std::vector<std::uint8_t>& wave, platform::ui::Size size,
                                 double progress);

  protected:
    void drawContent(platform::ui::Canvas& canvas) const override;

  private:
    std::vector<std::uint8_t> wave_;
    double progress_ = 0;
};

class VoiceClipPlayerView : public platform::ui::View,
                            public std::enable_shared_from_this<VoiceClipPlayerView> {
  public:
    static constexpr double height = 20;

    // No levels are stored as none. The label shows the clip's length when the clip opens now.
    VoiceClipPlayerView(std::string clipID, std::optional<std::vector<std::uint8_t>> wave);
    ~VoiceClipPlayerView() override;

    // 1.0, 1.5 and 2.0, in the order the rate button steps through them.
    static const std::array<double, 3>& rates();
    // The player view that plays or played last; none at first and once it is gone.
    static std::shared_ptr<VoiceClipPlayerView> current();
    // Pauses the current player view and forgets it.
    static void stopAll();
    // The current player view's player takes the rate setting; the others keep the rate they were
    // made with.
    static void applyRateToCurrent();
    // Seconds rounded to whole ones as "M:SS"; minutes are not limited, negative counts as 0.
    static std::string mmss(double seconds);

    // The button's action: plays, or pauses while playing.
    void toggle();
    // Pauses this view's player and gives the button its idle look; the label and position stay.
    void pause();
    // A click inside the track seeks there without starting; any other goes to the superview.
    void mouseDown(const platform::ui::MouseEvent& event) override;

    // The identifiers a card gives the player: base + ".play" on the button, base + ".track" on
    // the track.
    void setIdentifiers(const std::string& base);
    const std::shared_ptr<platform::ui::Button>& button() const { return button_; }
    const std::shared_ptr<platform::ui::View>& track() const { return track_; }
    const std::shared_ptr<platform::ui::Label>& timeLabel() const { return time_; }
    ClipWaveView* waveView() const { return waveView_.get(); }
    // The width of the plain track's played part (0 with a waveform).
    double fillWidth() const { return fillWidth_; }
    const std::string& clipID() const { return clipID_; }
    // Whether the clip could not be opened when it was to play (the button is disabled for good).
    bool isGone() const { return gone_; }

    platform::ui::Size intrinsicContentSize() const override;
    void layout() override;
    // One button line: the button's title, the time as its value, its marks and identifier; the
    // track and the label print nothing of their own.
    std::optional<platform::ui::OutlineItem> outlineItem() const override;

  private:
    std::shared_ptr<platform::audio::AudioDataPlayer> makePlayer() const;
    void tick();
    void showProgress(double fraction);
    void showTime(std::string text);
    void showIdleButton();
    void markGone();

    std::string clipID_;
    std::vector<std::uint8_t> wave_;
    std::shared_ptr<platform::audio::AudioDataPlayer> player_;
    std::shared_ptr<platform::dispatch::Timer> ticker_;
    std::shared_ptr<platform::ui::Button> button_;
    std::shared_ptr<platform::ui::View> track_;
    std::shared_ptr<platform::ui::View> fill_;
    std::shared_ptr<ClipWaveView> waveView_;
    std::shared_ptr<platform::ui::Label> time_;
    double fillWidth_ = 0;
    bool gone_ = false;
    // Expires with the view: the button's action may outlive it in someone else's hands.
    std::shared_ptr<char> life_ = std::make_shared<char>();
};

} // namespace quorvel
