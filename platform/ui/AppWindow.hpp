#pragma once
// A window of the program itself: frame, style, title, level, ordering and closing, with one content
// view (or a content view controller), a title bar with its buttons and accessories, a delegate, a
// controller, minimum and maximum sizes, and the keyboard: a key window hands the keys it gets to
// its focused view, and Tab and Shift-Tab move the focus through its controls in reading order.
// Windows are used on the main thread only.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/events/KeyCodes.hpp"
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
// The content view covers the whole frame, title bar included.
inline constexpr std::uint32_t fullSizeContentView = 0x8000;
} // namespace StyleMask

// The system's collection-behaviour bits.
namespace CollectionBehavior {
inline constexpr std::uint32_t canJoinAllSpaces = 1;
inline constexpr std::uint32_t transient = 8;
inline constexpr std::uint32_t stationary = 16;
inline constexpr std::uint32_t ignoresCycle = 64;
inline constexpr std::uint32_t fullScreenAuxiliary = 256;
// The window cannot enter full screen.
inline constexpr std::uint32_t fullScreenNone = 512;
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
// Posted with the window as its sender when it becomes the key window, after its delegate heard it.
inline constexpr const char* windowDidBecomeKeyNotification = "NSWindowDidBecomeKeyNotification";

enum class TitleVisibility { visible, hidden };

// The buttons at the leading end of a titled window's title bar.
enum class WindowButton { closeButton, miniaturizeButton, zoomButton };

class Alert;
class AlertKeys;
class AppWindow;
class Button;
class TitlebarAccessoryViewController;
class ViewController;
class WindowController;

// A key press as the program's key window receives it.
struct KeyEvent {
    std::int64_t keyCode = 0;
    // What the key types with the modifiers held (UTF-8).
    std::string characters;
    events::EventFlags modifierFlags = 0;
    bool isARepeat = false;
};

// Told what happens to a window. Not owned: a window calls a delegate only while the delegate
// lives, so one that goes first needs no clean-up.
class WindowDelegate {
  public:
    WindowDelegate() = default;
    WindowDelegate(const WindowDelegate&) {}
    WindowDelegate& operator=(const WindowDelegate&) { return *this; }
    virtual ~WindowDelegate() = default;

    // The window became the key window.
    virtual void windowDidBecomeKey(AppWindow&) {}
    // The close button (performClose) asks first; no leaves the window as it is.
    virtual bool windowShouldClose(AppWindow&) { return true; }
    // close() runs: before the notification and before the window leaves the screen.
    virtual void windowWillClose(AppWindow&) {}
    // The user took hold of the window's edge to resize it (AppWindow::liveResize).
    virtual void windowWillStartLiveResize(AppWindow&) {}
    // The frame's size changed during a live resize.
    virtual void windowDidResize(AppWindow&) {}
    // The user let go of the window's edge after resizing it (AppWindow::liveResize).
    virtual void windowDidEndLiveResize(AppWindow&) {}

  private:
    friend class AppWindow;
    std::shared_ptr<const char> life_ = std::make_shared<const char>('\0');
};

class AppWindow : public Window, public std::enable_shared_from_this<AppWindow> {
  public:
    // Height the title bar adds above the content of a titled window (or covers at the top of a
    // full-size content view).
    static constexpr double titleBarHeight = 28;

    static std::shared_ptr<AppWindow> make(Rect contentRect, std::uint32_t styleMask);
    // The same with its backing and whether the system defers making it until it is first shown.
    static std::shared_ptr<AppWindow> make(Rect contentRect, std::uint32_t styleMask, BackingStore backing,
                                           bool defer);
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

    // The frame holds the content and, for a titled window, its title bar, which a full-size
    // content view lies under.
    Rect frame() const;
    Rect contentRect() const { return content_; }
    // The frame that holds a content rectangle (both in screen coordinates), and back.
    Rect frameRectForContentRect(Rect contentRect) const;
    Rect contentRectForFrameRect(Rect frameRect) const;
    // The part of the content the title bar leaves uncovered, in window coordinates: all of it
    // unless the content view is full size under a title bar.
    Rect contentLayoutRect() const;
    void setFrameOrigin(double x, double y);
    // The whole frame; `display` only says whether the system would redraw at once. Animated, the
    // frame moves there in steps over animationResizeTime while the call spins the run loop, and
    // the call returns once it is there (a window off screen takes it at once). Neither this nor
    // setContentSize keeps to the minimum and maximum sizes: those bound the user's resizing.
    void setFrame(Rect frame, bool display = true, bool animate = false);
    // 0.2 s for every 150 points the farthest-moving edge travels.
    double animationResizeTime(Rect newFrame) const;
    // The content takes the size; the frame's origin stays.
    void setContentSize(Size size);
    // The smallest and largest frame sizes the user can resize the window to.
    Size minSize() const { return minSize_; }
    void setMinSize(Size size) { minSize_ = size; }
    Size maxSize() const { return maxSize_; }
    void setMaxSize(Size size) { maxSize_ = size; }
    // The user drags the window's bottom-right corner until the frame has the size, kept within the
    // minimum and maximum sizes; the top-left corner stays. The content is laid out, then the
    // delegate hears the end of the live resize. Nothing happens (false) unless the window is
    // resizable and on screen.
    bool liveResize(Size frameSize);
    bool inLiveResize() const { return inLiveResize_; }
    // Whether a drag on the window's background (where no control takes the press) moves the
    // window as the title bar does. A flag only: nothing here drags windows.
    bool isMovableByWindowBackground() const { return movableByBackground_; }
    void setMovableByWindowBackground(bool movable) { movableByBackground_ = movable; }
    // The frame is kept in the preferences under "NSWindow Frame " + the name, as the system
    // writes it: "x y w h sx sy sw sh", the frame, then the frame of the screen holding its middle
    // (else the primary one's). Setting a name takes the frame saved under it, unless that no
    // longer lies wholly within a screen; from then on every change of the frame (a move, a
    // resize, setFrame) is stored, and written to disk with the domain's next save. An empty name
    // saves nothing.
    void setFrameAutosaveName(std::string name);
    const std::string& frameAutosaveName() const { return frameAutosaveName_; }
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
    // The pixels per point of the screen holding the window's middle, else of the primary screen.
    double backingScaleFactor() const;
    std::uint32_t styleMask() const { return styleMask_; }

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    // A transparent title bar draws no background of its own over the content.
    bool titlebarAppearsTransparent() const { return titlebarTransparent_; }
    void setTitlebarAppearsTransparent(bool transparent) { titlebarTransparent_ = transparent; }
    TitleVisibility titleVisibility() const { return titleVisibility_; }
    void setTitleVisibility(TitleVisibility visibility) { titleVisibility_ = visibility; }
    // Whether the system would bring the window back at the next launch.
    bool isRestorable() const { return restorable_; }
    void setRestorable(bool restorable) { restorable_ = restorable; }
    // The process's own number of the window, unique among its windows.
    int windowNumber() const { return windowNumber_; }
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
    // The content's and the title bar's views hear of the change where it changes their appearance.
    void setAppearanceName(std::string name);

    // A visible window tells a new content view at once that it appeared. The view takes the
    // content's size; a content view controller set before lets go of the window.
    void setContentView(std::shared_ptr<View> view);
    std::shared_ptr<View> contentView() const { return contentView_; }
    // The controller whose view is the content view; the window keeps it.
    const std::shared_ptr<ViewController>& contentViewController() const { return contentViewController_; }
    void setContentViewController(std::shared_ptr<ViewController> controller);

    WindowDelegate* delegate() const;
    void setDelegate(WindowDelegate* delegate);
    // The controller that owns the window (WindowController sets itself); none.
    WindowController* windowController() const { return controller_; }

    // The title bar of a titled window as a view tree of its own: a strip along the top of the
    // frame, in window coordinates, holding the standard buttons at its leading end and the
    // accessories, laid out for the window's current size. It takes the clicks inside it before
    // the content. None for a window without a title bar.
    std::shared_ptr<View> titlebarView();
    // A standard button of a titled window, in the title bar view (enabled as the style mask
    // allows: closable, miniaturizable, resizable); none without a title bar.
    std::shared_ptr<Button> standardWindowButton(WindowButton button);
    // An accessory's view goes into the title bar: a trailing one at the title bar's trailing end
    // (the first added outermost), a leading one after the standard buttons; each is top-aligned
    // and keeps its size, which the title bar follows on every layout.
    void addTitlebarAccessoryViewController(std::shared_ptr<TitlebarAccessoryViewController> accessory);
    const std::vector<std::shared_ptr<TitlebarAccessoryViewController>>&
    titlebarAccessoryViewControllers() const {
        return accessories_;
    }
    // What the close button does: the window closes when it has an enabled close button, no sheet
    // and its delegate agrees. Answers whether it closed.
    bool performClose();

    // Whether the window can be the key window: a window with a title bar or a resize edge, other
    // than a non-activating panel.
    virtual bool canBecomeKeyWindow() const;

    // The alert running as a sheet on the window (Alert::beginSheetModal); none.
    const std::shared_ptr<const Alert>& attachedSheet() const { return sheet_; }
    // A sheet waiting for the user's answer (Alert::setAlertsWaitForUser) takes the window's keys
    // as AlertKeys::key says: the marked button, from 0, which Return and Space take; none for no
    // such sheet or while the mark is on one of its fields, sheetField.
    std::optional<int> sheetSelection() const;
    std::shared_ptr<View> sheetField() const;
    // The user answers the waiting sheet with a button (from 0); false when none waits or there
    // is no such button.
    bool answerSheet(int button);

    // On screen in front of the program's other windows, whether or not the program is active.
    void orderFrontRegardless();
    // On screen in front, and the program's key window.
    void makeKeyAndOrderFront();
    // Off screen; the window can be ordered in again.
    void orderOut();
    // Off screen for good: later ordering requests are ignored, unless a window controller owns the
    // window (it keeps its window for the next showing, so ordering it in opens it again) or the
    // window is not released when closed.
    void close();
    bool isReleasedWhenClosed() const { return releasedWhenClosed_; }
    void setReleasedWhenClosed(bool released) { releasedWhenClosed_ = released; }

    bool isVisible() const { return visible_; }
    bool isClosed() const { return closed_; }
    bool isKeyWindow() const;

    // A click of the left button at a point of the content (window coordinates): the mouse-down and
    // mouse-up go to the view the hit test finds. Nothing happens in a window that ignores mouse
    // events, is off screen or has no view there; a window that is not key gives the click to the
    // view only when it accepts the first mouse (a window that can become key becomes it instead).
    // Answers whether a view received it.
    bool click(Point locationInWindow);
    // The same with modifier keys held (the event flag bits, Control 0x40000), which the mouse-down
    // and mouse-up carry.
    bool click(Point locationInWindow, std::uint64_t modifierFlags);
    // A click of the right button: the hit view hears rightMouseDown, on the same terms as a click.
    bool rightClick(Point locationInWindow);
    // The left button held down at a point for that long, then let go, on the same terms as a
    // click: each enabled press recogniser of the hit view and of its superviews performs the
    // press; when none of them began (none there, or the press too short), the press is an
    // ordinary click. The call takes no time: whoever holds the button moves the clock. Answers
    // whether a view received it.
    bool holdMouse(Point locationInWindow, double seconds);
    // A press, drag and release of the left button in steps (window coordinates): the press goes
    // to the view the hit test finds, on the same terms as a click; the drags and the release go
    // to that view wherever the pointer is. Drags and releases without a press do nothing. Each
    // answers whether a view received it.
    bool pressMouse(Point locationInWindow);
    bool dragMouse(Point locationInWindow);
    bool releaseMouse(Point locationInWindow);
    // The file manager's drag of files ending over a point of the content (window coordinates):
    // the view under it, or its nearest superview registered for kPasteboardTypeFileURL, hears the
    // drag enter; when it answers copy, the drop (whose answer this returns), else the drag leave;
    // then the end. The title bar takes no drops. False when no registered view is there, or the
    // window is off screen or ignores mouse events.
    bool dropFiles(Point locationInWindow, std::vector<std::filesystem::path> files);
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
    // focus or be a key view, and be in this window or its title bar, to become it; none gives the
    // focus back to the window. Answers whether the focus is where it was asked to go.
    bool makeFirstResponder(View* view);
    View* firstResponder() const;
    // The same view, kept alive by the caller (null when nothing of this window has the focus).
    std::shared_ptr<View> firstResponderView() const;

    // A key pressed while the window is the key window (the simulated desktop hands the program's
    // keys to it). A key with Command or Control goes to the views' key equivalents. Otherwise a
    // focused text field types it (a printable key), deletes its last character (Backspace) or
    // ends its editing (Return, Enter); then Tab and Shift-Tab move the focus; Space, and Return
    // or Enter, press the focused view (its accessibility press), and Return or Enter with nothing
    // focused is a key equivalent (the default button); Right and Down step the focused view's
    // value forward (its accessibility increment), Left and Up back; Escape is the focused view's
    // to cancel (View::cancelOperation), else closes the transient popovers shown from the window,
    // else is a key equivalent (a cancel button), else closes the window as its close button would.
    // Nothing reaches the window while it is off screen; while it has a sheet waiting for the user,
    // the keys answer the sheet (AlertKeys), and while the sheet is answered otherwise, nothing
    // takes them. Answers whether something took the key.
    bool keyDown(const KeyEvent& event);
    // The views the keyboard focus moves through, in reading order: each view shown (no hidden
    // ancestor, no ancestor at alpha 0) of the title bar, then of the content, that is a key view
    // (View::canBecomeKeyView) or accepts the focus, in lines from the top (a view joins a line
    // when its middle lies within the height of the line's first view), each line from the left.
    // The panes of a split view are read one after another, each whole, where the pane stands.
    // The standard window buttons are not among them.
    std::vector<View*> keyViewOrder();
    // The focus goes to the key view after the focused one in reading order (after the last, the
    // first; with none focused, the first), or before it. Answers whether the focus moved.
    bool selectNextKeyView();
    bool selectPreviousKeyView();

    // The program's windows on screen, front to back.
    static std::vector<std::shared_ptr<AppWindow>> visibleWindows();

  protected:
    // Whether a click in the window reaches its views while the window is not key (a popover's).
    virtual bool clicksReachViewsWhenNotKey() const { return false; }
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
    // The window becomes the key window; its delegate hears it when it was not key before.
    void becomeKey();
    // The view tree of the title bar, made for a titled window on first use, laid out now.
    void layoutTitlebar();
    // The frontmost view of the title bar or the content under a point of the window.
    View* hitTestWindow(Point locationInWindow);
    // The view a click at the point goes to, under the rules of click(); none when it reaches
    // no view (a window that is not key may come to the front instead).
    View* mouseTarget(Point locationInWindow);
    // The frame goes into the preferences under the autosave name, when there is one.
    void saveFrame() const;
    // The field editor of the focused text field; whether it took the key.
    bool fieldEditorKey(View& focused, const KeyEvent& event);
    // Pastes the general pasteboard's plain text into the focused field; whether it did.
    bool pasteInto(View& focused);
    // The focus moves through keyViewOrder by one step.
    bool selectKeyView(bool forward);
    friend class Alert;
    friend class WindowController;

    Rect content_;
    std::uint32_t styleMask_;
    std::string title_;
    int level_ = WindowLevel::normal;
    double alpha_ = 1.0;
    int windowNumber_ = 0;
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
    bool closing_ = false;
    bool titlebarTransparent_ = false;
    TitleVisibility titleVisibility_ = TitleVisibility::visible;
    bool restorable_ = true;
    bool releasedWhenClosed_ = true;
    std::string frameAutosaveName_;
    Size minSize_{0, 0};
    Size maxSize_{1e9, 1e9};
    bool inLiveResize_ = false;
    bool movableByBackground_ = false;
    WindowDelegate* delegate_ = nullptr;
    std::weak_ptr<const char> delegateLife_;
    WindowController* controller_ = nullptr;
    std::shared_ptr<ViewController> contentViewController_;
    std::shared_ptr<View> titlebar_;
    std::shared_ptr<Button> standardButtons_[3];
    std::vector<std::shared_ptr<TitlebarAccessoryViewController>> accessories_;
    std::shared_ptr<const Alert> sheet_;
    std::function<void(int)> sheetAnswer_;
    std::shared_ptr<AlertKeys> sheetKeys_;
    bool sheetKey(const KeyEvent& event);
};

// Brings the program to the front, ignoring other applications (the system's activate call).
void activateIgnoringOtherApps();

} // namespace platform::ui
