#pragma once
// The dictation indicator: a small floating panel (or the notch island) that shows the recording
// with its waveform and elapsed time or live text, the transcription with its decoder animation,
// and short toasts from anywhere in the program. Its operations may be called from any thread:
// each submits one block to the main queue and returns, and the blocks run in submission order.
// Everything else is main-thread only.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dictation/NotchIsland.hpp"
#include "dictation/VoiceIndicatorViews.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Color.hpp"
#include "platform/ui/Font.hpp"
#include "platform/ui/Image.hpp"
#include "platform/ui/Label.hpp"

namespace platform::dispatch {
class Timer;
}

namespace quorvel {

class VoiceIndicator : public std::enable_shared_from_this<VoiceIndicator> {
  public:
    enum class Mode { recording, processing, toast };

    // The bundle's mark redrawn 20 points high, made once per process; none without the resource.
    static std::shared_ptr<const platform::ui::Image> markImage();

    // Sizes of the row.
    static constexpr double H = 38;
    static constexpr double islandRowH = 20;
    static constexpr double liveRowH = 17;
    static constexpr double liveGap = 6;
    static constexpr double maxLiveCaretW = 200;
    static constexpr double pad = 12;
    static constexpr double toastGap = 8;
    static constexpr double waveW = 54;
    static constexpr double dotW = 7;
    static constexpr double maxLiveW = 460;

    // The process's indicator, held by the process context.
    static VoiceIndicator& shared();
    static std::shared_ptr<VoiceIndicator> make();
    VoiceIndicator();
    ~VoiceIndicator();
    VoiceIndicator(const VoiceIndicator&) = delete;
    VoiceIndicator& operator=(const VoiceIndicator&) = delete;

    // Any thread.
    void showRecording();
    void showLive(std::string text);
    void showProcessing();
    void pushLevel(float level);
    void showToast(std::string text, std::function<void()> onClick = {});
    void hide();
    // The dictation went idle: hides at once, or, while a toast is on screen, once the toast's time is
    // over, so that a notice about the dictation just ended is not taken away with it.
    void hideAfterToast();

    // Main thread: read at each presentation.
    bool forceIsland() const { return forceIsland_; }
    void setForceIsland(bool force) { forceIsland_ = force; }
    bool forceTop() const { return forceTop_; }
    void setForceTop(bool force) { forceTop_ = force; }

    // What the cancel and done buttons call on the dictation controller; nothing until installed.
    void setControllerActions(std::function<void()> cancel, std::function<void()> end);

    // Developer diagnostic: the indicator as shown, written as a PNG; silent on any failure.
    void saveShot(const std::filesystem::path& path);

    // "…" and the last whole words of the text that fit the width (in the label's font unless
    // another is given); the text itself when it fits.
    std::string tail(std::string_view text, double max, std::optional<platform::ui::Font> font = {}) const;
    // "m:ss" since the recording started.
    std::string elapsedString() const;

    // What is shown, for tests and the simulator.
    Mode mode() const { return mode_; }
    bool islandOn() const { return islandOn_; }
    bool isVisible() const;
    bool isDockedTop() const { return dockedTop_; }
    int presentGeneration() const { return presentGen_; }
    const std::string& liveText() const { return liveText_; }
    bool hasToastAction() const { return static_cast<bool>(toastAction_); }
    bool isTicking() const { return ticker_ != nullptr; }
    bool isFlashing() const { return decoderAnim_ != nullptr; }
    bool isLoopingDecoder() const { return decoderLoop_ != nullptr; }
    // The panel of the ordinary placement; none before the first presentation.
    const std::shared_ptr<platform::ui::AppWindow>& panel() const { return panel_; }
    // The island; none before it was first wanted.
    const std::shared_ptr<NotchIsland>& islandIfMade() const { return island_; }
    const std::shared_ptr<PassThroughEffectView>& background() const { return bg_; }
    const ClickableToastLabel& label() const { return *label_; }
    ClickableToastLabel& label() { return *label_; }
    const WaveformView& wave() const { return *wave_; }
    const PassThroughImageView& dot() const { return *dot_; }
    IslandButton& cancelButton();
    IslandButton& doneButton();
    platform::ui::Label& liveLabel();

  private:
    void present(const std::string& text, Mode mode);
    void buildPanel();
    NotchIsland& island();
    bool islandWanted() const;
    void moveViews(bool intoIsland);
    void stopTimers();
    void relayout(const std::string& text, bool showWave);
    void place();
    void recenterIfDocked();
    void tick();
    void decoderFlash(const std::string& text);
    void toastClicked();
    void doShowLive(const std::string& text);
    void doPushLevel(float level);
    void doShowToast(const std::string& text, const std::function<void()>& onClick);
    void doHide();
    void doHideAfterToast();
    void cancelPressed();
    void donePressed();

    std::shared_ptr<platform::ui::AppWindow> panel_;
    std::shared_ptr<PassThroughEffectView> bg_;
    std::shared_ptr<NotchIsland> island_;
    bool islandOn_ = false;
    std::shared_ptr<WaveformView> wave_;
    std::shared_ptr<ClickableToastLabel> label_;
    std::function<void()> toastAction_;
    // The mode the toast on screen hands back to when its time is over; none hides.
    std::optional<Mode> toastBack_;
    std::shared_ptr<platform::dispatch::Timer> decoderLoop_;
    std::shared_ptr<platform::dispatch::Timer> decoderAnim_;
    Mode mode_ = Mode::recording;
    int presentGen_ = 0;
    std::shared_ptr<PassThroughImageView> dot_;
    std::shared_ptr<IslandButton> cancelBtn_;
    std::shared_ptr<IslandButton> doneBtn_;
    std::optional<double> recStart_;
    std::shared_ptr<platform::dispatch::Timer> ticker_;
    std::string liveText_;
    std::shared_ptr<platform::ui::Label> liveLabel_;
    bool forceIsland_ = false;
    bool forceTop_ = false;
    bool dockedTop_ = false;
    std::function<void()> cancelAction_;
    std::function<void()> endAction_;
};

} // namespace quorvel
