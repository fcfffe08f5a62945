/*
 * Keeps the one simulated machine the program runs on: its applications, focused text, permissions
 * and played sounds, with the keyboard, input sources, pasteboard and audio as separate objects it
 * owns. Key events come through the event pipeline to applicationEvent(), which hands them to the
 * program's own key window or to the frontmost application's text. Setters change the machine and
 * record lists such as the opened URLs tell what was done to it. The lock m_ has to be recursive,
 * because methods that hold it call others that take it again. SystemState is shared and survives
 * reset(), which replaces everything the desktop itself owns.
 */
#include "platform/sim/Desktop.hpp"

#include <algorithm>
#include <climits>

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/dispatch/MemoryPressureSource.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/sim/AudioHardware.hpp"
#include "platform/sim/EventPipeline.hpp"
#include "platform/sim/InputSourceSystem.hpp"
#include "platform/sim/OwnApplication.hpp"
#include "platform/sim/PasteboardStore.hpp"
#include "platform/sim/SystemShortcuts.hpp"
#include "platform/sim/SystemState.hpp"
#include "platform/sim/TextElement.hpp"
#include "platform/sim/WindowServer.hpp"
#include "platform/system/Files.hpp"
#include "platform/text/Text.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/EventMonitor.hpp"
#include "platform/ui/Pasteboard.hpp"
#include "platform/ui/SecureTextField.hpp"
#include "platform/ui/Sound.hpp"
#include "platform/ui/SpellChecker.hpp"

namespace platform::sim {

namespace {
// Guards the pointer, not the desktop behind it, whose fields have their own lock. It is not
// recursive, and reset() holds it while one machine is torn down and the next is built, so a
// constructor or destructor of a machine part must not call Desktop::current().
std::mutex gCurrentMutex;
// Never destroyed: objects with static lifetime (held sounds, timers) may still call in at exit.
Desktop* gCurrent = nullptr;

// The Globe key's "change the input source": the enabled source after the selected one, round the
// list, skipping what cannot be selected.
void desktopSelectNextInputSource(InputSourceSystem& sources) {
    auto enabled = sources.enabledIDs();
    auto selected = sources.selectedID();
    auto at = std::find(enabled.begin(), enabled.end(), selected);
    // With A, B, C enabled and C selected, start is 3 and the loop tries index 3 % 3 = 0, so A
    // comes first, then B. A selection that is not in the list starts the search at the front.
    std::size_t start = at == enabled.end() ? 0 : static_cast<std::size_t>(at - enabled.begin()) + 1;
    // An empty list never enters the loop, so the remainder by its size is not taken with zero.
    // One full round is the limit: if no source accepts the selection, the old one stays.
    for (std::size_t i = 0; i < enabled.size(); ++i) {
        const auto& id = enabled[(start + i) % enabled.size()];
        if (id != selected && sources.userSelect(id)) return;
    }
}

// Stops at the largest int, since overflowing a signed integer is undefined behaviour.
void desktopCount(int& count) {
    if (count < INT_MAX) ++count;
}
} // namespace

// Preference observers may call back into the desktop, so a new one publishes its preferences only
// once it is in place and the lock is let go.
Desktop& Desktop::current() {
    // Set in the one call that makes the machine, so that call alone publishes. Later calls just
    // return the pointer.
    Desktop* created = nullptr;
    Desktop* desktop;
    {
        std::lock_guard lock(gCurrentMutex);
        if (!gCurrent) created = gCurrent = new Desktop();
        desktop = gCurrent;
    }
    if (created) {
        created->inputSources().publishPreferences();
        // Another process of ours may have made the machine already, and a scenario changed it since.
        if (!SystemShortcuts::hasTable()) SystemShortcuts::publishFreshTable();
    }
    return *desktop;
}

// References and pointers taken from current() before this call are dangling after it, so callers
// must fetch the desktop again.
void Desktop::reset() {
    Desktop* created;
    {
        std::lock_guard lock(gCurrentMutex);
        // The old machine goes before the new one is built, so the two never exist side by side
        // and sessions on the old audio hardware have let go by then.
        delete gCurrent;
        created = gCurrent = new Desktop();
    }
    // The shared state outlives the deleted desktop, so it has to be put back explicitly. Unlike
    // current(), a reset publishes the shortcut table even when one exists, which discards the
    // changes a scenario made to it.
    created->systemState().resetFacilities();
    created->inputSources().publishPreferences();
    SystemShortcuts::publishFreshTable();
}

// The keyboard is built on *events_, and C++ initialises members in the order the class declares
// them, so events_ must stay declared before keyboard_.
Desktop::Desktop()
    : lastInput_(dispatch::Clock::uptime()), events_(std::make_unique<EventPipeline>()),
      keyboard_(std::make_unique<Keyboard>(*events_)), inputSources_(std::make_unique<InputSourceSystem>()),
      systemWide_(std::make_shared<SystemWideElement>()), pasteboard_(std::make_shared<PasteboardStore>()),
      windowServer_(std::make_unique<WindowServer>()), ownApplication_(std::make_unique<OwnApplication>()),
      audio_(std::make_unique<AudioHardware>()) {
    // These callbacks capture this and reach into several members, so they are installed once all
    // of the parts exist. They also tie the desktop to its address: it must not be copied or
    // moved.
    keyboard_->setCharacterSource([this](std::int64_t keyCode, events::EventFlags flags) {
        return inputSources_->keyCharacters(keyCode, flags, keyboard_->isDown(keyCode));
    });
    events_->setApplicationSink([this](const events::EventRef& event) { applicationEvent(*event); });
    keyboard_->setGlobeAction([this] { performGlobeAction(); });
    events_->setSecureInputSource([this] { return secureInputEnabled(); });
}

// Defined here, where the types held by the unique_ptr members are complete, as deleting them
// requires.
Desktop::~Desktop() = default;

SystemState& Desktop::systemState() { return SystemState::shared(); }

// The live action is read from the machine's state on every press: a helper process may have
// changed it since.
void Desktop::performGlobeAction() {
    auto& state = systemState();
    switch (state.globeKey().liveAction) {
    case 1: desktopSelectNextInputSource(*inputSources_); break;
    case 2: state.updateGlobeKey([](GlobeKeyState& s) { desktopCount(s.emojiPickerShown); }); break;
    case 3: state.updateGlobeKey([](GlobeKeyState& s) { desktopCount(s.dictationStarted); }); break;
    default: break;
    }
}

// Starts a process on the machine and returns its new pid. It becomes frontmost only when nothing
// else is, and then without the activation notification, which activate() alone posts.
int Desktop::launch(std::string bundleIdentifier, std::string localizedName,
                    std::filesystem::path bundlePath) {
    std::lock_guard lock(m_);
    Application app{nextPid_++, std::move(bundleIdentifier), std::move(localizedName), std::move(bundlePath),
                    dispatch::Clock::uptime()};
    // This must give the same default bundle as runningBundle() below. An application named Notes
    // without a path gets the executable "/Applications/Notes.app/Contents/MacOS/Notes".
    std::filesystem::path bundle = app.bundlePath.empty()
                                       ? std::filesystem::path("/Applications") / (app.localizedName + ".app")
                                       : app.bundlePath;
    executablePaths_[app.pid] = (bundle / "Contents" / "MacOS" / app.localizedName).string();
    // Each application starts with a text element of its own, so typing has somewhere to go as
    // soon as it is frontmost.
    focused_[app.pid] = std::make_shared<TextElement>(app.pid, app.bundleIdentifier);
    apps_.push_back(app);
    if (!frontmost_) frontmost_ = app.pid;
    return app.pid;
}

// Leaves the machine without a frontmost application if this one was in front: no other takes its
// place until the next activate() or launch(). The installed bundle stays listed.
void Desktop::quit(int pid) {
    std::lock_guard lock(m_);
    std::erase_if(apps_, [&](const Application& a) { return a.pid == pid; });
    if (frontmost_ == pid) frontmost_.reset();
    if (auto it = focused_.find(pid); it != focused_.end()) {
        // Others may still hold the element through a shared pointer, so it is told that it is no
        // longer valid before the desktop drops its own reference.
        if (it->second) it->second->invalidate();
        focused_.erase(it);
    }
    executablePaths_.erase(pid);
}

// Does nothing for a pid that is not running. The application is copied under the lock, and the
// rest runs without it, so observers of the notification are not called with m_ held.
void Desktop::activate(int pid) {
    std::optional<Application> app;
    bool wasFront = false;
    {
        std::lock_guard lock(m_);
        app = application(pid);
        if (!app) return;
        wasFront = frontmost_ == pid;
        frontmost_ = pid;
    }
    // The user went back to another application: ours is no longer active.
    if (ownApplication_->isActive()) deactivateOwnApplication();
    // Comes after the deactivation on purpose: an application can already be frontmost behind our
    // active program, and ours must still give way. The frontmost application has not changed
    // then, so nothing is posted.
    if (wasFront) return;
    foundation::NotificationCenter::workspaceCenter().post("NSWorkspaceDidActivateApplicationNotification",
                                                           nullptr, *app);
}

std::optional<Application> Desktop::frontmost() const {
    std::lock_guard lock(m_);
    if (!frontmost_) return std::nullopt;
    return application(*frontmost_);
}

std::vector<Application> Desktop::runningApplications() const {
    std::lock_guard lock(m_);
    return apps_;
}

// Hands out a copy, so changing the result does not change the machine. setActivationPolicy()
// therefore walks the list itself.
std::optional<Application> Desktop::application(int pid) const {
    std::lock_guard lock(m_);
    for (auto& a : apps_)
        if (a.pid == pid) return a;
    return std::nullopt;
}

void Desktop::setActivationPolicy(int pid, ui::ActivationPolicy policy) {
    std::lock_guard lock(m_);
    for (auto& a : apps_)
        if (a.pid == pid) a.activationPolicy = policy;
}

namespace {
// Where a running application's bundle lies: its own path, else "/Applications/<name>.app".
std::filesystem::path runningBundle(const Application& app) {
    return app.bundlePath.empty() ? std::filesystem::path("/Applications") / (app.localizedName + ".app")
                                  : app.bundlePath;
}
// A bundle path compared as the file system would: "/Applications/Notes.app/" is the same folder.
std::filesystem::path bundleKey(const std::filesystem::path& path) {
    // Normalising keeps a trailing slash as an empty file name, and taking the parent path drops
    // it. The root "/" is left alone. The comparison is on the text of the path: symbolic links
    // are not followed and letter case counts.
    auto normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        normal = normal.parent_path();
    return normal;
}
} // namespace

// A second install into the same folder replaces the first and moves to the end of the list. That
// matters when two bundles share an identifier, because applicationBundle() answers with the
// earliest entry.
void Desktop::installApplication(std::string bundleIdentifier, std::filesystem::path bundlePath) {
    std::lock_guard lock(m_);
    // Has to run before the path is moved into the new entry.
    uninstallApplication(bundlePath);
    installed_.emplace_back(std::move(bundlePath), std::move(bundleIdentifier));
}

// Removes the listing alone; an application already running from that folder goes on running and
// can still be found through apps_.
void Desktop::uninstallApplication(const std::filesystem::path& bundlePath) {
    std::lock_guard lock(m_);
    const auto key = bundleKey(bundlePath);
    std::erase_if(installed_, [&](const auto& entry) { return bundleKey(entry.first) == key; });
}

std::optional<std::filesystem::path> Desktop::applicationBundle(const std::string& bundleIdentifier) const {
    std::lock_guard lock(m_);
    // Applications started by openApplication() have an empty identifier, so without this check an
    // empty query would match one of them.
    if (bundleIdentifier.empty()) return std::nullopt;
    // Installed bundles win over running ones, in the order they were installed.
    for (const auto& [path, identifier] : installed_)
        if (identifier == bundleIdentifier) return path;
    for (const auto& app : apps_)
        if (app.bundleIdentifier == bundleIdentifier) return runningBundle(app);
    return std::nullopt;
}

std::optional<std::string> Desktop::bundleIdentifier(const std::filesystem::path& bundlePath) const {
    std::lock_guard lock(m_);
    const auto wanted = bundleKey(bundlePath);
    // An installed entry settles the answer even when its identifier is empty: the result is none,
    // and running applications at the same path are not consulted.
    for (const auto& [path, identifier] : installed_)
        if (bundleKey(path) == wanted)
            return identifier.empty() ? std::nullopt : std::optional<std::string>(identifier);
    for (const auto& app : apps_)
        if (bundleKey(runningBundle(app)) == wanted && !app.bundleIdentifier.empty())
            return app.bundleIdentifier;
    return std::nullopt;
}

std::shared_ptr<TextElement> Desktop::focusedElement() const {
    std::lock_guard lock(m_);
    if (!frontmost_) return nullptr;
    return focusedElement(*frontmost_);
}

std::shared_ptr<TextElement> Desktop::focusedElement(int pid) const {
    std::lock_guard lock(m_);
    auto it = focused_.find(pid);
    return it == focused_.end() ? nullptr : it->second;
}

// A null element means that the application has no focused text, so keys sent to it are dropped.
// An element is given its new owner before it is stored; an unknown pid changes nothing.
void Desktop::setFocusedElement(int pid, std::shared_ptr<TextElement> element) {
    std::lock_guard lock(m_);
    auto app = application(pid);
    if (!app) return;
    if (element) element->setOwner(pid, app->bundleIdentifier);
    focused_[pid] = std::move(element);
}

// None makes the application ignore Command-C. The value is read when the key goes down, so a
// later change does not affect a copy that is already waiting.
void Desktop::setCopyDelay(std::optional<double> seconds) {
    std::lock_guard lock(m_);
    copyDelay_ = seconds;
}

// Works for Command-V as the copy delay does for Command-C.
void Desktop::setPasteDelay(std::optional<double> seconds) {
    std::lock_guard lock(m_);
    pasteDelay_ = seconds;
}

void Desktop::applicationEvent(const events::Event& event) {
    const bool keyDown = event.type() == events::EventType::keyDown;
    // Modifier changes matter to the local monitors of our own window. Further down, where the
    // event would go to another application, they are dropped.
    if (!keyDown && event.type() != events::EventType::flagsChanged) return;
    // While one of the program's windows is key, the program has the keyboard: its local monitors
    // see the event first, then a key-down goes to the key window.
    if (auto window = std::dynamic_pointer_cast<ui::AppWindow>(ownApplication_->keyWindow())) {
        ui::KeyboardEvent key;
        key.type = event.type();
        key.keyCode = event.integerValueField(events::EventField::keyboardEventKeycode);
        // Only a key-down carries characters; for a modifier change both strings stay empty.
        if (keyDown) {
            key.characters = text::fromUtf16(event.keyboardUnicodeString(std::u16string::npos));
            // The characters are worked out again from the key code with every modifier but Shift
            // removed, so Command-Shift-A asks the layout for what Shift-A gives. The string above
            // comes from the event itself and may differ from the layout's.
            key.charactersIgnoringModifiers = text::fromUtf16(
                inputSources_->keyCharacters(key.keyCode, event.flags() & events::Flags::shift, true));
        }
        key.modifierFlags = event.flags();
        key.isARepeat = event.integerValueField(events::EventField::keyboardEventAutorepeat) != 0;
        // A monitor can swallow the event, which gives an empty result, or hand back a different
        // one, so the type is checked on what came back. Either way the event ends here and does
        // not reach the frontmost application.
        auto passed = ui::runLocalMonitors(std::move(key));
        if (passed && passed->type == events::EventType::keyDown) window->keyDown(passed->keyEvent());
        return;
    }
    if (!keyDown) return;
    auto element = focusedElement();
    if (!element) return;
    auto flags = event.flags();
    // Shift and Option do not make a shortcut, so such keys still go to the element as typing.
    if (!(flags & (events::Flags::command | events::Flags::control))) {
        element->handle(event);
        return;
    }
    // The application's Edit menu; other shortcuts do nothing to the text.
    if (!(flags & events::Flags::command) || (flags & events::Flags::control)) return;
    auto key = event.integerValueField(events::EventField::keyboardEventKeycode);
    // Stays empty for keys other than C and V, which is how other Command shortcuts end without
    // effect. Shift is not looked at, so Command-Shift-V counts as a paste.
    std::optional<double> delay;
    {
        std::lock_guard lock(m_);
        if (key == Keys::c) delay = copyDelay_;
        if (key == Keys::v) delay = pasteDelay_;
    }
    if (!delay) return;
    // The waiting job must not keep a closed text or a replaced machine alive. If either object is
    // gone when the delay ends, the job does nothing; it also avoids capturing this, which a reset
    // would leave dangling.
    std::weak_ptr<TextElement> weakElement = element;
    std::weak_ptr<PasteboardStore> weakPasteboard = pasteboard_;
    bool copy = key == Keys::c;
    // The command acts on the text and the pasteboard as they are when the application gets to it.
    dispatch::Queue::main().asyncAfter(*delay, [weakElement, weakPasteboard, copy] {
        auto target = weakElement.lock();
        auto pasteboard = weakPasteboard.lock();
        if (!target || !pasteboard) return;
        if (copy) {
            auto range = target->selection();
            // Copying with nothing selected leaves the pasteboard's old contents in place.
            if (range.length == 0) return;
            // The selection counts UTF-16 units, so the text is cut in that form first and
            // converted afterwards. Cutting the UTF-8 string with the same numbers would go wrong
            // after the first non-ASCII character.
            auto selected = target->utf16Text().substr(static_cast<std::size_t>(range.location),
                                                       static_cast<std::size_t>(range.length));
            pasteboard->replace({ui::PasteboardItem::withString(text::fromUtf16(selected))});
        } else if (auto pasted = pasteboard->string(ui::kPasteboardTypeString)) {
            target->insert(text::toUtf16(*pasted));
        }
    });
}

events::TapInformation Desktop::addOtherTap(events::TapInformation tap,
                                            std::optional<std::string> executablePath) {
    std::lock_guard lock(m_);
    // A tap without a process gets a pid from the same counter as launched applications, so the
    // two cannot be given the same number. This happens before the path is stored under that pid.
    if (tap.tappingProcess == 0) tap.tappingProcess = nextPid_++;
    executablePaths_[tap.tappingProcess] = std::move(executablePath);
    return windowServer_->addOtherTap(tap);
}

// None has two meanings here: the pid is unknown, or it is known but was recorded without a
// readable path.
std::optional<std::string> Desktop::executablePath(int pid) const {
    std::lock_guard lock(m_);
    auto it = executablePaths_.find(pid);
    return it == executablePaths_.end() ? std::nullopt : it->second;
}

void Desktop::setExecutablePath(int pid, std::optional<std::string> path) {
    std::lock_guard lock(m_);
    executablePaths_[pid] = std::move(path);
}

std::vector<ui::ScreenFrame> Desktop::screens() const {
    std::lock_guard lock(m_);
    return screens_;
}

void Desktop::setScreens(std::vector<ui::ScreenFrame> screens) {
    std::lock_guard lock(m_);
    screens_ = std::move(screens);
}

// Coordinates start at the bottom left, so the strip beside the notch begins at y = 982 - 32 =
// 950. The notch spans x = 656 to 856, which leaves an area 656 wide on each side: (1512 - 200) /
// 2 on the left and 1512 - 656 - 200 on the right.
ui::ScreenFrame Desktop::notchedBuiltInScreen(std::uint32_t displayId) {
    constexpr double width = 1512, height = 982, inset = 32, notch = 200;
    constexpr double notchLeft = (width - notch) / 2;
    ui::ScreenFrame s{0, 0, width, height};
    s.backingScaleFactor = 2;
    s.safeAreaTop = inset;
    s.auxiliaryTopLeftArea = ui::Rect{0, height - inset, notchLeft, inset};
    s.auxiliaryTopRightArea = ui::Rect{notchLeft + notch, height - inset, width - notchLeft - notch, inset};
    s.displayId = displayId;
    s.builtIn = true;
    // The panel's full width with the notch's strip (1964 rows) and without it (1890), and one
    // scaled mode; each Retina mode with its 1× duplicate.
    s.modes = {{1512, 982, 3024, 1964},      {1512, 982, 1512, 982, true}, {1512, 945, 3024, 1890},
               {1512, 945, 1512, 945, true}, {1024, 665, 2048, 1330},      {1024, 665, 1024, 665, true}};
    return s;
}

ui::Point Desktop::mouseLocation() const {
    std::lock_guard lock(m_);
    return mouseLocation_;
}

void Desktop::setMouseLocation(ui::Point location) {
    std::lock_guard lock(m_);
    mouseLocation_ = location;
}

// Sets the window before the program turns active, and deactivateOwnApplication() goes in the
// reverse order, so neither passes through an active program without a key window. The frontmost
// application is not changed and stays the one behind ours.
std::shared_ptr<OwnWindow> Desktop::activateOwnApplication(std::shared_ptr<ui::TextView> firstResponder) {
    auto window = std::make_shared<OwnWindow>(std::move(firstResponder));
    ownApplication_->setKeyWindow(window);
    ownApplication_->setActive(true);
    return window;
}

void Desktop::deactivateOwnApplication() {
    ownApplication_->setActive(false);
    ownApplication_->setKeyWindow(nullptr);
}

// Null when the program is inactive, when its key window is not a ui::AppWindow, or when that
// window has no first responder.
std::shared_ptr<ui::View> Desktop::ownFocusedView() const {
    if (!ownApplication_->isActive()) return nullptr;
    auto window = std::dynamic_pointer_cast<ui::AppWindow>(ownApplication_->keyWindow());
    return window ? window->firstResponderView() : nullptr;
}

// Returns the name of the application whose password field has the keyboard. While our own window
// has it, a password field in the application behind is not considered.
std::optional<std::string> Desktop::focusedPasswordField() const {
    // The program's key window has the keyboard while it is active; else the frontmost application.
    if (ownApplication_->isActive() && ownApplication_->keyWindow()) {
        auto view = ownFocusedView();
        if (view && dynamic_cast<const ui::SecureTextField*>(view.get()))
            return std::string(ownApplicationName);
        return std::nullopt;
    }
    std::lock_guard lock(m_);
    if (!frontmost_) return std::nullopt;
    auto element = focusedElement(*frontmost_);
    if (!element || element->subrole() != TextElement::kSecureSubrole) return std::nullopt;
    auto app = application(*frontmost_);
    // Callers test whether there is a value, so an empty name still reports a focused password
    // field.
    return app ? app->localizedName : std::string();
}

// Collects the same three sources that secureInputEnabled() tests; a new kind of holder has to be
// added to both.
Desktop::SecureInputHolders Desktop::secureInputHolders() const {
    SecureInputHolders holders;
    holders.knob = events_->secureInputKnob();
    holders.passwordField = focusedPasswordField();
    holders.processes = SystemState::shared().secureInputHolds();
    return holders;
}

// Stops at the first source that holds secure input. The event pipeline asks through the callback
// set in the constructor, so the answer follows focus changes without anything being stored.
bool Desktop::secureInputEnabled() const {
    if (events_->secureInputKnob() || focusedPasswordField()) return true;
    return SystemState::shared().secureInputHeld();
}

bool Desktop::accessibilityTrusted() const {
    std::lock_guard lock(m_);
    return trusted_;
}

void Desktop::setAccessibilityTrusted(bool trusted) {
    {
        std::lock_guard lock(m_);
        // Setting the value it already has is not a change and posts nothing.
        if (trusted_ == trusted) return;
        trusted_ = trusted;
    }
    // Posted once the lock is released, so an observer that waits for another thread using the
    // desktop does not block it.
    foundation::DistributedNotificationCenter::shared().postLocally("com.apple.accessibility.api");
}

int Desktop::accessibilityPromptCount() const {
    std::lock_guard lock(m_);
    return prompts_;
}

void Desktop::noteAccessibilityPrompt() {
    std::lock_guard lock(m_);
    ++prompts_;
}

AccessState Desktop::inputMonitoring() const {
    std::lock_guard lock(m_);
    return inputMonitoring_;
}

void Desktop::setInputMonitoring(AccessState state) {
    std::lock_guard lock(m_);
    inputMonitoring_ = state;
}

// Only stores the reply; the permission itself changes when answerInputMonitoringRequest() is next
// called while it is still undetermined.
void Desktop::setInputMonitoringAnswer(AccessState answer) {
    std::lock_guard lock(m_);
    inputMonitoringAnswer_ = answer;
}

// Counts every request, but the prepared answer is applied only to an undetermined state. One that
// is already decided is returned as it is, whatever the answer says.
AccessState Desktop::answerInputMonitoringRequest() {
    std::lock_guard lock(m_);
    ++inputMonitoringRequests_;
    if (inputMonitoring_ == AccessState::undetermined) inputMonitoring_ = inputMonitoringAnswer_;
    return inputMonitoring_;
}

int Desktop::inputMonitoringRequestCount() const {
    std::lock_guard lock(m_);
    return inputMonitoringRequests_;
}

void Desktop::noteUserInput() {
    std::lock_guard lock(m_);
    lastInput_ = dispatch::Clock::uptime();
}

// A new machine counts from its own construction, since that is when lastInput_ is first set. The
// result is never negative, even if the clock reads earlier than the last input.
double Desktop::secondsSinceLastInput() const {
    std::lock_guard lock(m_);
    return std::max(0.0, dispatch::Clock::uptime() - lastInput_);
}

// Overwrites any id and start time the caller filled in. The returned id is what soundStopped()
// and writeSoundWav() need later, and entries stay in the list after the sound ends.
int Desktop::soundStarted(PlayedSound sound) {
    std::lock_guard lock(m_);
    sound.id = nextSound_++;
    sound.startedAt = dispatch::Clock::uptime();
    sounds_.push_back(std::move(sound));
    return sounds_.back().id;
}

void Desktop::soundStopped(int id) {
    std::lock_guard lock(m_);
    // The first stop counts; a repeated one finds stoppedAt set and leaves the times alone.
    for (auto& s : sounds_)
        if (s.id == id && !s.stoppedAt) {
            s.stoppedAt = dispatch::Clock::uptime();
            // Turns the elapsed time into the length of clip that was heard: a start at 10 s, a
            // stop at 12 s and a rate of 1.5 give 2 × 1.5 = 3 seconds.
            if (s.clip) s.clip->seconds = (*s.stoppedAt - s.startedAt) * s.clip->rate;
        }
}

void Desktop::fireMemoryPressure(dispatch::MemoryPressureEvent event) {
    dispatch::MemoryPressureSource::deliver(event);
}

bool Desktop::automaticPeriodSubstitution() const {
    std::lock_guard lock(m_);
    return periodSubstitution_;
}

void Desktop::setAutomaticPeriodSubstitution(bool on) {
    {
        std::lock_guard lock(m_);
        // An unchanged setting returns before the notification, so observers hear about real
        // changes alone.
        if (periodSubstitution_ == on) return;
        periodSubstitution_ = on;
    }
    foundation::NotificationCenter::defaultCenter().post(
        ui::SpellChecker::didChangeAutomaticPeriodSubstitutionNotification);
}

std::vector<PlayedSound> Desktop::playedSounds() const {
    std::lock_guard lock(m_);
    return sounds_;
}

// Writes the recorded bytes as they are, with no conversion. The answer is false for an unknown
// id, for a sound without data and when the file cannot be written.
bool Desktop::writeSoundWav(int id, const std::filesystem::path& path) const {
    std::lock_guard lock(m_);
    for (auto& s : sounds_)
        if (s.id == id && !s.data.empty())
            return system::writeFileAtomically(
                path, std::string_view(reinterpret_cast<const char*>(s.data.data()), s.data.size()), 0644);
    return false;
}

namespace {

// What stands in for a system sound file: an AIFF header with no sound in it, enough for a listing.
constexpr char desktopPlaceholderAiff[] = {'F', 'O', 'R', 'M', 0, 0, 0, 4, 'A', 'I', 'F', 'F'};

} // namespace

// A folder set by setSystemSoundsFolder() is returned untouched, without checking that it exists.
// Otherwise the first call creates and fills the machine's own folder, with the lock held so that
// two threads do not fill it at once.
std::filesystem::path Desktop::systemSoundsFolder() const {
    std::lock_guard lock(m_);
    if (systemSoundsFolder_) return *systemSoundsFolder_;
    auto& state = SystemState::shared();
    auto folder = state.folder() / "System" / "Library" / "Sounds";
    // The machine's own folder is filled once; a refused machine folder is never changed.
    std::error_code ec;
    // The error code overload keeps a failed lookup from throwing. An existing folder is taken as
    // filled, so sounds added to it or removed from it stay that way.
    if (state.usable() && !std::filesystem::is_directory(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        for (const auto& name : ui::systemSoundNames())
            system::writeFileAtomically(
                folder / (name + ".aiff"),
                std::string_view(desktopPlaceholderAiff, sizeof desktopPlaceholderAiff), 0644,
                system::WriteSync::unsynced);
    }
    return folder;
}

void Desktop::setSystemSoundsFolder(std::optional<std::filesystem::path> folder) {
    std::lock_guard lock(m_);
    systemSoundsFolder_ = std::move(folder);
}

bool Desktop::openURL(std::string url) {
    std::lock_guard lock(m_);
    // After setFailingURLOpens(2) the next two calls answer false and record nothing, and the
    // third is recorded as usual.
    if (failingURLOpens_ > 0) {
        --failingURLOpens_;
        return false;
    }
    urls_.push_back(std::move(url));
    return true;
}

void Desktop::setFailingURLOpens(int count) {
    std::lock_guard lock(m_);
    // A negative count is taken as zero, which means no failures.
    failingURLOpens_ = std::max(0, count);
}

std::optional<std::int64_t> Desktop::freeDiskBytes() const {
    std::lock_guard lock(m_);
    return freeDiskBytes_;
}

void Desktop::setFreeDiskBytes(std::optional<std::int64_t> bytes) {
    std::lock_guard lock(m_);
    freeDiskBytes_ = bytes;
}

std::vector<std::string> Desktop::openedURLs() const {
    std::lock_guard lock(m_);
    return urls_;
}

// Records the request and nothing more: the application runs on until quit() is called for it. A
// pid that is not running answers false and is not recorded.
bool Desktop::requestTermination(int pid) {
    std::lock_guard lock(m_);
    if (!application(pid)) return false;
    terminationRequests_.push_back(pid);
    return true;
}

std::vector<int> Desktop::terminationRequests() const {
    std::lock_guard lock(m_);
    return terminationRequests_;
}

void Desktop::revealInFileViewer(std::vector<std::filesystem::path> paths) {
    std::lock_guard lock(m_);
    for (auto& p : paths) revealed_.push_back(std::move(p));
}

std::vector<std::filesystem::path> Desktop::revealedFiles() const {
    std::lock_guard lock(m_);
    return revealed_;
}

// Failed attempts are recorded too, with their error and no pid. The newInstance flag is only
// noted, as each successful open launches another process.
Desktop::ApplicationOpen Desktop::openApplication(const std::filesystem::path& bundlePath, bool newInstance) {
    std::lock_guard lock(m_);
    ApplicationOpen open{bundlePath, newInstance, std::nullopt, appOpenError_};
    // The process gets an empty bundle identifier and takes its name from the path:
    // "/Applications/Notes.app" becomes "Notes".
    if (!open.error) open.pid = launch({}, bundlePath.stem().string(), bundlePath);
    appOpens_.push_back(open);
    return open;
}

std::vector<Desktop::ApplicationOpen> Desktop::applicationOpens() const {
    std::lock_guard lock(m_);
    return appOpens_;
}

// Unlike the count of failing URL opens, this error is not used up: each open fails with it until
// it is set back to none.
void Desktop::setApplicationOpenError(std::optional<std::string> error) {
    std::lock_guard lock(m_);
    appOpenError_ = std::move(error);
}

void Desktop::setLoginItemError(std::optional<std::string> error) {
    std::lock_guard lock(m_);
    loginError_ = std::move(error);
}

std::optional<std::string> Desktop::loginItemError() const {
    std::lock_guard lock(m_);
    return loginError_;
}

namespace {
// A new process is not active, has no window and shows the bundle's own Dock icon; the rest of the
// machine stays.
void desktopForgetProcess() {
    // Creates the machine if there is none yet, since current() does so on first use.
    auto& desktop = Desktop::current();
    desktop.deactivateOwnApplication();
    desktop.ownApplication().setActivationPolicy(ui::ActivationPolicy::regular);
    desktop.ownApplication().setDockImage(nullptr);
}
// The constant exists for its initialiser, which registers both handlers during static
// initialisation. A reset replaces the whole machine, while the end of a process clears just what
// belonged to that process. The second registration runs only if the first returns true.
[[maybe_unused]] const bool desktopResetRegistered =
    ProcessContext::onReset(ProcessContext::ResetStage::machine, [] { Desktop::reset(); }) &&
    ProcessContext::onEndProcess(ProcessContext::EndStage::machine, desktopForgetProcess);
} // namespace

} // namespace platform::sim
