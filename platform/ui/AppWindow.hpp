#pragma once
// A window of the program itself: frame, style, title, level, ordering and closing, with one content
// view. Windows are used on the main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Application.hpp"
#include "platform/ui/Color.hpp"
#include "platform/ui/Geometry.hpp"
#include "platform/ui/Screen.hpp"
#include "platform/ui/View.hpp"

namespace platform::ui {

// The system's style-mask bits.
namespace StyleMask {
inline constexpr std::uint32_t borderless = 0;
inline constexpr std::uint32_t titled = 1;
inline constexpr std::uint32_t closable = 2;
inline constexpr std::uint32_t miniaturizable = 4;
inline constexpr std::uint32_t resizable = 8;
inline constexpr std::uint32_t nonactivatingPanel = 128;
} // namespace StyleMask

// The system's collection-behaviour bits.
namespace CollectionBehavior {
inline constexpr std::uint32_t canJoinAllSpaces = 1;
inline constexpr std::uint32_t transient = 8;
inline constexpr std::uint32_t stationary = 16;
inline constexpr std::uint32_t ignoresCycle = 64;
inline constexpr std::uint32_t fullScreenAuxiliary = 256;
} // namespace CollectionBehavior

// The system's window levels.
namespace WindowLevel {
inline constexpr int normal = 0;
inline constexpr int floating = 3;
inline constexpr int statusBar = 25;
inline constexpr int popUpMenu = 101;
} // namespace WindowLevel

// How a window keeps its picture; only buffered windows exist on current systems.
enum class BackingStore { retained, nonretained, buffered };

// Posted by close() with the window as its sender, before the window goes.
inline constexpr const char* windowWillCloseNotification = "NSWindowWillCloseNotification";

class AppWindow : public Window, public std::enable_shared_from_this<AppWindow> {
  public:
    // Height the title bar adds above the content of a titled window.
    static constexpr double titleBarHeight = 28;

    static std::shared_ptr<AppWindow> make(Rect contentRect, std::uint32_t styleMask);
    // A panel: a window that never becomes key unless asked; with the non-activating style it
    // doesn't activate the program either.
    static std::shared_ptr<AppWindow> makePanel(Rect contentRect, std::uint32_t styleMask);
    // A panel with its backing and whether the system defers making it until it is first shown.
    static std::shared_ptr<AppWindow> makePanel(Rect contentRect, std::uint32_t styleMask,
                                                BackingStore backing, bool defer);
    AppWindow(Rect contentRect, std::uint32_t styleMask);
    ~AppWindow() override;

    // Where the window may go when it is ordered on screen: a titled window is kept below the menu
    // bar of the primary screen; other windows go where they are put. A subclass may answer otherwise.
    virtual Rect constrainFrameRect(Rect proposed, const std::optional<ScreenInfo>& screen) const;

    // The frame holds the content and, for a titled window, its title bar.
    Rect frame() const;
    Rect contentRect() const { return content_; }
    void setFrameOrigin(double x, double y);
    // The whole frame; `display` only says whether the system would redraw at once.
    void setFrame(Rect frame, bool display = true);
    bool isPanel() const { return panel_; }
    BackingStore backingType() const { return backing_; }
    bool isDeferred() const { return deferred_; }
    // A floating panel sits above the normal windows; the setter also sets the floating level.
    bool isFloatingPanel() const { return floating_; }
    void setFloatingPanel(bool floating) {
        floating_ = floating;
        level_ = floating ? WindowLevel::floating : WindowLevel::normal;
    }
    // Whether the window leaves the screen while the program is inactive (panels do by default).
    bool hidesOnDeactivate() const { return hidesOnDeactivate_; }
    void setHidesOnDeactivate(bool hides) { hidesOnDeactivate_ = hides; }
    // Centred on the primary screen.
    void center();
    std::uint32_t styleMask() const { return styleMask_; }

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    int level() const { return level_; }
    void setLevel(int level) { level_ = level; }
    double alphaValue() const { return alpha_; }
    void setAlphaValue(double alpha) { alpha_ = alpha; }
    bool ignoresMouseEvents() const { return ignoresMouse_; }
    void setIgnoresMouseEvents(bool ignores) { ignoresMouse_ = ignores; }
    std::uint32_t collectionBehavior() const { return collectionBehavior_; }
    void setCollectionBehavior(std::uint32_t behavior) { collectionBehavior_ = behavior; }
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool opaque) { opaque_ = opaque; }
    Color backgroundColor() const { return background_; }
    void setBackgroundColor(Color color) { background_ = color; }
    bool hasShadow() const { return shadow_; }
    void setHasShadow(bool shadow) { shadow_ = shadow; }
    // The system appearance by name ("NSAppearanceNameDarkAqua"); empty follows the system.
    const std::string& appearanceName() const { return appearance_; }
    void setAppearanceName(std::string name) { appearance_ = std::move(name); }

    // A visible window tells a new content view at once that it appeared.
    void setContentView(std::shared_ptr<View> view);
    std::shared_ptr<View> contentView() const { return contentView_; }

    // On screen in front of the program's other windows, whether or not the program is active.
    void orderFrontRegardless();
    // On screen in front, and the program's key window.
    void makeKeyAndOrderFront();
    // Off screen; the window can be ordered in again.
    void orderOut();
    // Off screen for good: later ordering requests are ignored.
    void close();

    bool isVisible() const { return visible_; }
    bool isClosed() const { return closed_; }
    bool isKeyWindow() const;

    // A click of the left button at a point of the content (window coordinates): the mouse-down and
    // mouse-up go to the view the hit test finds. Nothing happens in a window that ignores mouse
    // events, is off screen or has no view there; a window that is not key gives the click to the
    // view only when it accepts the first mouse (a window that can become key becomes it instead).
    // Answers whether a view received it.
    bool click(Point locationInWindow);
    // A press, drag and release of the left button in steps (window coordinates): the press goes
    // to the view the hit test finds, on the same terms as a click; the drags and the release go
    // to that view wherever the pointer is. Drags and releases without a press do nothing. Each
    // answers whether a view received it.
    bool pressMouse(Point locationInWindow);
    bool dragMouse(Point locationInWindow);
    bool releaseMouse(Point locationInWindow);
    // The pointer moved to a point of the content (window coordinates; outside the content counts as
    // leaving every area): the owners of the tracking areas it left hear mouseExited, then those of
    // the areas it entered mouseEntered. Nothing happens while the window ignores mouse events or is
    // off screen.
    void moveMouse(Point locationInWindow);
    // The desktop's pointer moved to a point of the screen: the desktop's mouse location follows,
    // the frontmost visible window under it that takes mouse events hears moveMouse there (windows
    // that ignore mouse events let it through to those behind), and every other visible window
    // hears the pointer leave its tracking areas.
    static void movePointer(Point screenLocation);
    // Asks every view of the content to rebuild its tracking areas; done also when the window comes
    // on screen.
    void updateTrackingAreas();
    // The view's cursor rectangles are discarded and the view asked to add them again.
    void invalidateCursorRectsForView(View& view);

    std::shared_ptr<TextView> firstResponderTextView() const override { return nullptr; }
    // The view that takes the keyboard; none while the window itself does. The current one is
    // asked to resign first (a text field ends its editing), then the view, which must accept the
    // focus and be in this window, to become it; none gives the focus back to the window. Answers
    // whether the focus is where it was asked to go.
    bool makeFirstResponder(View* view);
    View* firstResponder() const;

    // The program's windows on screen, front to back.
    static std::vector<std::shared_ptr<AppWindow>> visibleWindows();

  protected:
    // For subclasses made through `makePanelOf`.
    void becomePanel(BackingStore backing, bool defer) {
        panel_ = true;
        backing_ = backing;
        deferred_ = defer;
        hidesOnDeactivate_ = true;
    }

  private:
    // The pointer, at a point of the content, is no longer over the window: the owners of the areas
    // it was in hear mouseExited.
    void pointerLeft(Point locationInWindow);
    void orderIn(bool makeKey);
    void hide(bool closing);

    Rect content_;
    std::uint32_t styleMask_;
    std::string title_;
    int level_ = WindowLevel::normal;
    double alpha_ = 1.0;
    bool ignoresMouse_ = false;
    std::uint32_t collectionBehavior_ = 0;
    bool panel_ = false;
    BackingStore backing_ = BackingStore::buffered;
    bool deferred_ = true;
    bool floating_ = false;
    bool hidesOnDeactivate_ = false;
    bool opaque_ = true;
    Color background_ = Color::white(0.2);
    bool shadow_ = true;
    std::string appearance_;
    std::shared_ptr<View> contentView_;
    // The tracking areas the pointer is inside.
    std::vector<std::weak_ptr<TrackingArea>> entered_;
    std::weak_ptr<View> firstResponder_;
    // The view that took the last press, until the release.
    std::weak_ptr<View> pressed_;
    bool visible_ = false;
    bool closed_ = false;
};

// Brings the program to the front, ignoring other applications (the system's activate call).
void activateIgnoringOtherApps();

} // namespace platform::ui
