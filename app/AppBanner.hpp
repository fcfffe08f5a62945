#pragma once
// The one floating notice of the program: a dark card at the top right of the main screen with the
// application icon, a title, a body, optional buttons and a close button. It never activates the
// program nor takes the keyboard. It ends by a button, the close button, a click when it has no
// buttons, a drag to the right, its timer or a newer banner; `onAbandon` runs whenever it ends
// without a button press, and `onClose` after it when the close button ends it.
//
// show() may be called from any thread; everything else runs on the main thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layout/EngineServices.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Geometry.hpp"
#include "platform/ui/GestureRecognizer.hpp"
#include "platform/ui/View.hpp"

namespace platform::dispatch {
class Timer;
}

namespace quorvel {

class AppBanner final : public BannerPresenter, public std::enable_shared_from_this<AppBanner> {
    struct Passkey {};

  public:
    using Action = BannerPresenter::Action;

    // The two sizes of the card: compact without buttons, large with them.
    struct CardMetrics {
        double cornerRadius;
        double inset; // leading, top and bottom
        double iconSide;
        double iconSpacing;
        double minimumWidth; // 0: none
    };
    static constexpr CardMetrics compact{14, 14, 40, 12, 0};
    static constexpr CardMetrics large{18, 18, 60, 16, 340};
    static const CardMetrics& metrics(bool hasActions) { return hasActions ? large : compact; }

    static constexpr double maximumWidth = 420;
    // Room on the trailing side for the close button.
    static constexpr double trailingRoom = 34;
    static constexpr double screenMargin = 14;
    static constexpr double dragDismissDistance = 60;

    // The card's width for its fitting width f: f, unless f is above the maximum or below the
    // minimum, then min(420, max(minimum, f)).
    static double cardWidth(double fittingWidth, double minimumWidth);
    // The fitting width of a card whose text column (title, one-line body, button row) is that wide.
    static double fittingWidth(const CardMetrics& m, double columnWidth);
    // The width left to the text column on a card of a width.
    static double columnWidth(const CardMetrics& m, double cardWidth);
    // The card's height for the height its text column needs at the column's width.
    static double cardHeight(const CardMetrics& m, double columnHeight);
    // The tallest a card may be: the visible frame's height less the margin above and below it;
    // without a screen, that of a 1440 × 900 frame.
    static double maximumHeight(std::optional<platform::ui::Rect> visibleFrame);
    // How many lines of its body a card shows: every line the body needs while they fit in the room
    // its column leaves for the body, else as many as fit, at least one.
    static int bodyLinesShown(int linesNeeded, double lineHeight, double roomForBody);
    // The card's top right corner 14 points inside the visible frame's; without a screen, a 1440 × 900
    // frame at the origin.
    static platform::ui::Rect restingFrame(std::optional<platform::ui::Rect> visibleFrame,
                                           platform::ui::Size card);
    // A pill button's width for its title: the title's width rounded up plus 22.
    static double pillWidth(std::string_view title);

    // The process's banner.
    static AppBanner& shared();
    // Always held by a shared pointer: its closures hold it weakly and do nothing once it is gone.
    static std::shared_ptr<AppBanner> make();
    explicit AppBanner(Passkey);
    ~AppBanner() override;
    AppBanner(const AppBanner&) = delete;
    AppBanner& operator=(const AppBanner&) = delete;

    // Queues the banner on the main queue and returns at once; banners appear in the order of the
    // calls, each replacing the one before. autoDismiss 0 or less: no timer.
    void show(const std::string& title, const std::string& body, std::vector<Action> actions,
              double autoDismiss, std::function<void()> onClose, std::function<void()> onAbandon) override;
    // Ends the banner on screen, if any, and runs its onAbandon.
    void dismiss();

    // Developer pictures of an update-ready and a learn-suggestion card as PNG files; failures are ignored.
    void renderSample(const std::filesystem::path& path);
    void renderLearnSample(const std::filesystem::path& path);

    // Test access to the banner on screen (none while no banner is shown).
    std::shared_ptr<platform::ui::AppWindow> panel() const { return panel_; }
    std::shared_ptr<platform::ui::View> card() const { return panel_ ? panel_->contentView() : nullptr; }
    const std::vector<std::shared_ptr<platform::ui::Button>>& actionButtons() const { return shown_.buttons; }
    std::shared_ptr<platform::ui::Button> closeButton() const { return shown_.closeButton; }
    std::shared_ptr<platform::ui::PanGestureRecognizer> panGesture() const { return shown_.pan; }
    std::shared_ptr<platform::ui::ClickGestureRecognizer> clickGesture() const { return shown_.click; }
    double restX() const { return restX_; }

    // What the banner on screen says, as a person reads it: the title, the body, the actions' titles
    // with their accent, and the seconds after which it goes by itself (0: it stays). None while no
    // banner is shown.
    struct Notice {
        struct Choice {
            std::string title;
            bool coral = false;
        };
        std::string title;
        std::string body;
        std::vector<Choice> actions;
        double autoDismiss = 0;
    };
    const std::optional<Notice>& notice() const { return notice_; }

  private:
    class FirstMouseButton;
    struct Content {
        std::shared_ptr<platform::ui::View> card;
        platform::ui::Size size;
        std::vector<std::shared_ptr<platform::ui::Button>> buttons;
        std::shared_ptr<platform::ui::Button> closeButton;
        std::vector<std::function<void()>> handlers;
    };
    struct Shown {
        std::vector<std::shared_ptr<platform::ui::Button>> buttons;
        std::shared_ptr<platform::ui::Button> closeButton;
        std::shared_ptr<platform::ui::PanGestureRecognizer> pan;
        std::shared_ptr<platform::ui::ClickGestureRecognizer> click;
    };

    void present(const std::string& title, const std::string& body, const std::vector<Action>& actions,
                 double autoDismiss, std::function<void()> onClose, std::function<void()> onAbandon);
    Content makeContent(const std::string& title, const std::string& body, const std::vector<Action>& actions,
                        std::optional<platform::ui::Rect> visibleFrame);
    std::shared_ptr<platform::ui::Button> pillButton(const std::string& title, bool coral, int tag,
                                                     const std::weak_ptr<platform::ui::View>& card);
    void renderCard(const std::string& title, const std::string& body, const std::vector<Action>& actions,
                    const std::filesystem::path& path);
    void cancelTimer();
    // Whether a card is the one on screen: a fading card's controls no longer act.
    bool isCurrent(const platform::ui::View* card) const;

    void actionTapped(platform::ui::Button& sender);
    void closeTapped();
    void handleClick(platform::ui::GestureRecognizer& gesture);
    void handlePan(platform::ui::GestureRecognizer& gesture);

    std::shared_ptr<platform::ui::AppWindow> panel_;
    std::shared_ptr<platform::dispatch::Timer> dismissTimer_;
    std::vector<std::function<void()>> actionHandlers_;
    double restX_ = 0;
    std::function<void()> onClose_;
    std::function<void()> onAbandon_;
    Shown shown_;
    std::optional<Notice> notice_;
};

// The process's banner in its context slot, made on first use; a test drops this slot for a fresh one.
struct SharedAppBanner {
    std::shared_ptr<AppBanner> banner = AppBanner::make();
};

} // namespace quorvel
