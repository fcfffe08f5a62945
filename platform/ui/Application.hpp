#pragma once
// The program's own application object: whether it is active, its key window and that window's
// first responder, when that is a text view; its activation policy and its Dock tile image.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace platform::ui {

class Image;

// Regular: a Dock icon and an application menu; accessory: neither; prohibited: never activated.
enum class ActivationPolicy { regular, accessory, prohibited };

// An editable text view of the program's own windows. Ranges count UTF-16 units.
class TextView {
  public:
    struct Range {
        std::size_t location = 0;
        std::size_t length = 0;
    };
    virtual ~TextView() = default;
    virtual bool isEditable() const = 0;
    virtual Range selectedRange() const = 0;
    virtual std::string string() const = 0;
    virtual bool shouldChangeText(Range range, const std::string& replacement) = 0;
    virtual void insertText(const std::string& text, Range replacementRange) = 0;
    virtual void didChangeText() = 0;
};

class Window {
  public:
    virtual ~Window() = default;
    // The first responder when it is a text view; null otherwise.
    virtual std::shared_ptr<TextView> firstResponderTextView() const = 0;
};

class Menu;

// The application object's delegate: told when launching has finished, before a normal quit ends
// the process, and when the user asks to reopen the running program.
class ApplicationDelegate {
  public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching() {}
    virtual void applicationWillTerminate() {}
    // Returns whether the request was handled.
    virtual bool applicationShouldHandleReopen(bool /*hasVisibleWindows*/) { return true; }
};

// Posted on the main queue when the program stops or starts being the active application.
inline constexpr const char* applicationDidResignActiveNotification =
    "NSApplicationDidResignActiveNotification";
inline constexpr const char* applicationDidBecomeActiveNotification =
    "NSApplicationDidBecomeActiveNotification";

class Application {
  public:
    static Application& shared();

    // Not owned: the entry point keeps the delegate alive.
    void setDelegate(ApplicationDelegate* delegate);
    ApplicationDelegate* delegate() const;
    // Runs the main run loop; the delegate hears that launching finished from the loop's first job.
    // Returns only when the loop is stopped (virtual time: when nothing but timers is left).
    void run();
    // The normal quit: the delegate's will-terminate, then the process ends with code 0 through
    // the exit handler (tests and the simulated desktop replace it).
    void terminate();
    static void setExitHandler(std::function<void(int)> handler);
    // The menu bar's application menus.
    void setMainMenu(std::shared_ptr<Menu> menu);
    std::shared_ptr<Menu> mainMenu() const;
    // Forgets what the process set: its delegate, main menu, exit handler and appearance.
    void forgetProcess();

    bool isActive() const;
    std::shared_ptr<Window> keyWindow() const;

    // A new process is regular until it says otherwise. Returns whether the policy was taken.
    bool setActivationPolicy(ActivationPolicy policy);
    ActivationPolicy activationPolicy() const;
    // The image the Dock shows for the program; none resets it to the bundle's own icon.
    void setApplicationIconImage(std::shared_ptr<const Image> image);
    std::shared_ptr<const Image> applicationIconImage() const;
    // The appearance of all the program's windows by name ("NSAppearanceNameAqua"); empty follows
    // the system.
    void setAppearanceName(std::string name);
    std::string appearanceName() const;
};

} // namespace platform::ui
