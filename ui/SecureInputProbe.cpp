/*
 * Measures which ways of typing text and catching a shortcut still work while secure keyboard
 * input is on, and reports the findings. run() opens its own window and moves to a worker queue,
 * where it tries each typing method without the flag and then, if the flag came up, with it; a
 * password-field probe and a shortcut probe follow. The worker sleeps between steps and reaches
 * windows through blocking jobs on the main queue. Typing, holder and shortcut actions go through
 * the replaceable System table in ProbeState, which also keeps the child processes, the tap and
 * the counters.
 */
#include "ui/SecureInputProbe.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "keyboard/PasteboardOwnership.hpp"
#include "keyboard/SecureInputPolicy.hpp"
#include "platform/accessibility/AXUIElement.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/events/Event.hpp"
#include "platform/events/EventSource.hpp"
#include "platform/events/EventTap.hpp"
#include "platform/events/HotKeys.hpp"
#include "platform/events/WindowList.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/system/ChildProcess.hpp"
#include "platform/system/Files.hpp"
#include "platform/text/Text.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/Pasteboard.hpp"
#include "platform/ui/SecureTextField.hpp"
#include "platform/ui/TextField.hpp"
#include "settings/Log.hpp"

namespace quorvel::SecureInputProbe {

namespace ui = platform::ui;
namespace ax = platform::accessibility;
namespace events = platform::events;
using platform::dispatch::Queue;
using platform::dispatch::sleepFor;

namespace {

// What one process keeps of the stand: the running holders, the probe's tap, the run flag.
struct ProbeState {
    // An action in this table may be empty; the callers here test it before the call and treat an
    // empty one as having no effect.
    System system = System::standard();
    std::atomic<int> carbonFired{0};
    std::atomic<int> tapSaw{0};
    // Set by the first run() and cleared on the main queue once its window is closed, so two runs
    // cannot overlap.
    std::atomic<bool> running{false};
    // Guards only `holders`.
    std::mutex m;
    // Children started by launchHolder, by pid. stopHolder signals only what it finds here, so a
    // foreign pid is left alone.
    std::map<int, platform::system::ChildProcess> holders;
    std::shared_ptr<events::MachPort> probeTap;
    std::shared_ptr<events::RunLoopSource> probeTapSource;
    // The key code probeTapCallback() counts; written before the tap is created.
    std::uint16_t probeKey = 0;
    events::EventHandlerRef handlerRef;
    events::EventHotKeyRef hotKeyRef;
};

// One state per process context. Its address is handed to the event tap as user data, so it has to
// outlive the tap.
ProbeState& probeState() { return platform::ProcessContext::current().get<ProbeState>(); }

// Blocks until the job has run, which is why the jobs passed here may capture the caller's locals
// by reference.
void onMain(const std::function<void()>& job) { Queue::main().sync(job); }

void probeEmit(const std::string& logPrefix, const std::string& text) {
    if (auto& print = system().print) print(text);
    qvLog("{}{}", logPrefix, text);
}

void probeWrite(const std::string& name, const std::string& text) {
    // An empty folder, or no folder action at all, means that no report file is written.
    const auto folder = system().reportFolder ? system().reportFolder() : std::filesystem::path();
    if (folder.empty()) return;
    // A write error is skipped: the report has reached the log and standard output.
    if (platform::system::writeFileAtomically(folder / name, text, 0600))
        qvLog("проба: отчёт записан в {}", qvLogValue((folder / name).string()));
}

// Read on the main queue: a focused password field of ours is part of the answer.
bool probeFlag() {
    bool up = false;
    onMain([&] {
        auto& on = system().secureInputOn;
        up = on && on();
    });
    return up;
}

// Starts the holder with its argument and waits up to 3.0 s for the flag; the pid to stop later.
std::optional<int> probeStartHolder(const std::optional<std::string>& holder, const std::string& argument) {
    // Without a holder there is nothing to wait for. A refused or failed holder does not return
    // early: the flag is still polled below, since it may be raised by something else.
    if (!holder) return std::nullopt;
    auto& sys = system();
    std::optional<int> pid;
    if (auto refusal = holderRefusal(*holder)) {
        qvLog("проба: холдер не запущен — {}: {}", *refusal, qvLogValue(*holder));
    } else {
        pid = sys.launchHolder ? sys.launchHolder(*holder, argument) : std::nullopt;
        if (pid)
            qvLog("проба: холдер {} {} запущен, pid {}", qvLogValue(*holder), argument, *pid);
        else
            qvLog("проба: холдер {} {} не запустился", qvLogValue(*holder), argument);
    }
    // The returned pid says only what has to be stopped, not that the flag is up, so the callers
    // read the flag again themselves.
    if (probeFlag()) return pid;
    for (double waited = 0; waited < 3.0; waited += 0.1) {
        sleepFor(0.1);
        if (probeFlag()) break;
    }
    return pid;
}

void probeStopHolder(const std::optional<int>& pid) {
    if (pid && system().stopHolder) system().stopHolder(*pid);
}

// Reads the holder's output until its "ready" line, the pipe's end or the time-out (real time).
void probeAwaitReady(int fd, double seconds) {
    // A steady clock keeps the limit right when the wall clock is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::string seen;
    // Searches all the output gathered so far, so a line that arrives in pieces, such as \"rea\"
    // and then \"dy\\n\", is still found.
    while (seen.find("ready\n") == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        // An interrupted poll goes round again, and the time left is worked out anew, so signals
        // cannot stretch the wait beyond the deadline.
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return;
        char buffer[64];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes is the end of the pipe: the holder's side is closed and no ready line can
        // follow.
        if (n <= 0) return;
        seen.append(buffer, static_cast<std::size_t>(n));
        // Bounds the memory a talkative holder can take: past 4096 bytes without the line the wait
        // is given up.
        if (seen.size() > 4096) return;
    }
}

// The focused element of the system-wide element, when it is one.
ax::ElementRef probeFocusedElement() {
    auto wide = ax::Element::systemWide();
    ax::AXValue focused;
    if (!wide || wide->copyAttributeValue("AXFocusedUIElement", focused) != ax::AXError::success)
        return nullptr;
    if (auto* element = std::get_if<ax::ElementRef>(&focused)) return *element;
    return nullptr;
}

void probePostKey(std::uint16_t keyCode, events::EventFlags flags, std::u16string_view unicode,
                  events::EventTapLocation location) {
    auto source = events::EventSource::create(events::EventSourceStateID::hidSystemState);
    auto down = events::Event::createKeyboardEvent(source, keyCode, true);
    auto up = events::Event::createKeyboardEvent(source, keyCode, false);
    // Both events must exist before either is posted; a key-down without its key-up would leave
    // the key looking held.
    if (!down || !up) return;
    // The attached string is what a text field receives, whatever the key code says. An empty
    // string leaves the key's own meaning, as the shortcut and paste keys need.
    if (!unicode.empty()) {
        down->keyboardSetUnicodeString(unicode);
        up->keyboardSetUnicodeString(unicode);
    }
    if (flags) {
        down->setFlags(flags);
        up->setFlags(flags);
    }
    events::post(location, down);
    events::post(location, up);
}

// Runs for each key-down in the session and compares the key code alone, not the modifiers. The
// event is returned as it came, so the tap only observes.
events::EventRef probeTapCallback(events::TapProxy, events::EventType type, const events::EventRef& event,
                                  void* userInfo) {
    auto* state = static_cast<ProbeState*>(userInfo);
    if (type == events::EventType::keyDown && event &&
        event->integerValueField(events::EventField::keyboardEventKeycode) == state->probeKey)
        ++state->tapSaw;
    return event;
}

// The window is built but not shown; the caller orders it front once its content is in place.
std::shared_ptr<ui::AppWindow> probeWindow(const std::string& title, double width, double height) {
    auto win =
        ui::AppWindow::make({0, 0, width, height}, ui::StyleMask::titled, ui::BackingStore::buffered, false);
    win->setTitle(title);
    win->setContentView(std::make_shared<ui::View>(ui::Rect{0, 0, width, height}));
    return win;
}

} // namespace

const std::vector<Method>& methods() {
    // The order here is the order of the trials. The entries point to the wrappers below, not to
    // the actions, so an action replaced in system() is picked up even after this table has been
    // built.
    static const std::vector<Method> table = {
        {"печать Unicode (CGEventPost)", &typeUnicode},
        {"вставка из буфера (⌘V)", &pasteViaClipboard},
        {"запись через Accessibility", &writeViaAX},
    };
    return table;
}

std::atomic<int>& carbonFired() { return probeState().carbonFired; }
std::atomic<int>& tapSaw() { return probeState().tapSaw; }
System& system() { return probeState().system; }
bool running() { return probeState().running.load(); }

System System::standard() {
    System s;
    s.secureInputOn = [] { return events::isSecureEventInputEnabled(); };
    s.launchHolder = [](const std::string& path, const std::string& argument) -> std::optional<int> {
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        int pipeFds[2] = {-1, -1};
        // Without a pipe the holder is launched all the same; there is just no ready line to wait
        // for, and probeStartHolder() goes by the flag alone.
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) pipeFds[0] = pipeFds[1] = -1;
        auto launch = platform::system::ChildProcess::launch(path, {argument}, in, pipeFds[1]);
        if (in >= 0) ::close(in);
        // This process must give up its copy of the write end before reading, otherwise the pipe
        // would never report its end when the holder exits early.
        if (pipeFds[1] >= 0) ::close(pipeFds[1]);
        // A holder that says it is ready holds the flag; the wait for it is real time, whatever the
        // clock of the queues (the holder is a real process).
        if (launch.process && pipeFds[0] >= 0) probeAwaitReady(pipeFds[0], 3.0);
        if (pipeFds[0] >= 0) ::close(pipeFds[0]);
        if (!launch.process) return std::nullopt;
        auto& state = probeState();
        const int pid = launch.process->pid();
        // Taken only now, after the wait for the ready line, so a slow holder does not keep the
        // lock.
        std::lock_guard lock(state.m);
        state.holders.emplace(pid, *launch.process);
        return pid;
    };
    // No holder may keep the flag up after the stand: a second's grace, then the kill signal.
    s.stopHolder = [](int pid) {
        auto& state = probeState();
        // The entry is moved out under the lock and signalled after it is released, because the
        // waits below can take two seconds. A second call for the same pid finds no entry and does
        // nothing.
        std::optional<platform::system::ChildProcess> child;
        {
            std::lock_guard lock(state.m);
            if (auto it = state.holders.find(pid); it != state.holders.end()) {
                child = it->second;
                state.holders.erase(it);
            }
        }
        if (!child) return;
        child->sendSignal(SIGTERM);
        if (child->hasEnded(1.0)) return;
        child->sendSignal(SIGKILL);
        child->hasEnded(1.0);
    };
    s.typeUnicode = [](const std::string& text) {
        // Key code 0 is only a carrier; the text travels as the Unicode string attached to the
        // events.
        probePostKey(0, {}, platform::text::toUtf16(text), events::EventTapLocation::session);
    };
    s.pasteViaClipboard = [](const std::string& text) {
        auto& board = ui::Pasteboard::general();
        // The user's clipboard is copied entry by entry before it is cleared, since the old items
        // cannot be read afterwards. Entries that yield no data are left out.
        std::vector<ui::PasteboardItem> saved;
        for (const auto& item : board.items()) {
            ui::PasteboardItem kept;
            for (const auto& [type, data] : item.entries)
                if (data) kept.entries.emplace_back(type, data);
            saved.push_back(std::move(kept));
        }
        board.clearContents();
        board.setString(text);
        // Called after each of the two changes, the test text and the restored content, so that
        // both are noted as this program's own.
        qvNoteOurs();
        // Key code 9 is V and 0x100000 is the Command flag.
        probePostKey(9, events::EventFlags(0x100000), {}, events::EventTapLocation::session);
        // The posted keys are handled later by the focused program, which reads the clipboard only
        // then. Restoring it at once would make it paste the old content.
        sleepFor(0.35);
        board.clearContents();
        for (const auto& item : saved) board.writeItems({item});
        qvNoteOurs();
    };
    s.writeViaAX = [](const std::string& text) {
        // Only queued: the action returns before the field is written, and the caller's pause
        // covers the delay.
        Queue::main().async([text] {
            auto element = probeFocusedElement();
            int pid = 0;
            // Only into a field of ours: the stand never writes into another program.
            if (!element || element->getPid(pid) != ax::AXError::success || pid != ::getpid()) return;
            element->setAttributeValue("AXValue", text);
        });
    };
    s.installHotkey = [](std::uint32_t keyCode, std::uint32_t mods, std::function<void()> fired) {
        auto& state = probeState();
        System::HotkeyInstall done;
        const auto target = events::getApplicationEventTarget();
        const events::EventTypeSpec spec{events::kEventClassKeyboard, events::kEventHotKeyPressed};
        // The handler and the shortcut are set up separately and both statuses are kept, so the
        // log shows which of the two failed.
        done.handlerStatus = events::installEventHandler(
            target,
            [fired = std::move(fired)](const events::HotKeyEvent&) {
                fired();
                return events::noErr;
            },
            1, &spec, &state.handlerRef);
        done.registerStatus = events::registerEventHotKey(keyCode, mods, {events::fourCharCode("QVRL"), 1},
                                                          target, 0, &state.hotKeyRef);
        // A failed registration leaves an empty reference, so removeHotkey has nothing to
        // unregister.
        if (done.registerStatus != events::noErr) state.hotKeyRef = {};
        done.registered = static_cast<bool>(state.hotKeyRef);
        return done;
    };
    s.removeHotkey = [] {
        auto& state = probeState();
        // Each reference is tested and then cleared, so the removal can follow a partly failed
        // install or be repeated.
        if (state.hotKeyRef) events::unregisterEventHotKey(state.hotKeyRef);
        state.hotKeyRef = {};
        if (state.handlerRef) events::removeEventHandler(state.handlerRef);
        state.handlerRef = {};
    };
    s.reportFolder = [] { return platform::foundation::FileLocations::privateTemporary(); };
    s.print = [](const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };
    return s;
}

// Answers why the file must not be launched, or nothing when it may be. The checks run in order
// and the first failure is the one reported.
std::optional<std::string> holderRefusal(const std::filesystem::path& path) {
    if (!path.is_absolute()) return "путь не абсолютный";
    struct stat st {};
    // lstat does not follow a symbolic link, so a link is refused below as not a regular file,
    // even when its target would pass.
    if (::lstat(path.c_str(), &st) != 0) return "файла нет";
    if (!S_ISREG(st.st_mode)) return "не обычный файл";
    if (st.st_uid != ::getuid()) return "файл не наш";
    // Write permission for the group or for others is enough to refuse: mode 0755 passes, 0775 and
    // 0757 do not.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "файл могут менять другие";
    return std::nullopt;
}

// This wrapper and the two after it give the method table plain functions to point to. With an
// empty action nothing is typed, and the trial shows text that did not land.
void typeUnicode(const std::string& text) {
    if (auto& act = system().typeUnicode) act(text);
}
void pasteViaClipboard(const std::string& text) {
    if (auto& act = system().pasteViaClipboard) act(text);
}
void writeViaAX(const std::string& text) {
    if (auto& act = system().writeViaAX) act(text);
}

// Runs one method against the stand's field. It must be called off the main queue, which has to
// stay free to deliver the typed events during the pause. The text must not be empty, since an
// empty string is found in any content.
Trial measure(const std::string& name, bool secure, const std::shared_ptr<Box>& box,
              const std::function<void(const std::string&)>& act, const std::string& text) {
    Trial trial{name, secure, false, {}};
    bool ours = false;
    onMain([&] {
        // The stand types into whatever has the focus: only into its own field.
        ours = box && box->window && box->field && box->window->isKeyWindow() && box->field->hasFocus();
        // Emptied so that text left by the previous method cannot count for this one.
        if (ours) box->field->setStringValue({});
    });
    // Without the focus the method is not run at all, and the trial is returned as not landed with
    // nothing received.
    if (!ours) return trial;
    act(text);
    sleepFor(0.45);
    onMain([&] { trial.got = box->field->stringValue(); });
    // A search rather than a comparison: other characters that reached the field in the meantime
    // do not spoil the result.
    trial.landed = trial.got.find(text) != std::string::npos;
    return trial;
}

std::string report(const std::vector<Trial>& trials, int controlOK, int methodCount, bool secureUp) {
    const std::string text = typingReport(trials, controlOK, methodCount, secureUp);
    probeEmit("проба secure input:\n", text);
    probeWrite(typingReportName, text);
    return text;
}

void probeSecureField() {
    std::shared_ptr<ui::AppWindow> win;
    std::shared_ptr<ui::SecureTextField> field;
    onMain([&] {
        field = std::make_shared<ui::SecureTextField>(ui::Rect{20, 20, 460, 44});
        win = probeWindow("Проба: поле пароля", 500, 84);
        win->contentView()->addSubview(field);
        win->center();
    });
    FieldFindings f;
    // Read before the window is shown, so that the second reading tells whether focusing the
    // password field raised the flag.
    f.flagBefore = probeFlag();
    onMain([&] {
        ui::activateIgnoringOtherApps();
        win->makeKeyAndOrderFront();
        win->makeFirstResponder(field.get());
    });
    // Activation and the focus change take effect through the main run loop, so the flag and the
    // focused element are read only after a pause.
    sleepFor(1.0);
    f.flagAfter = probeFlag();
    onMain([&] {
        auto element = probeFocusedElement();
        // With no focused element the role and subrole keep their initial values; the other
        // findings are still gathered.
        if (!element) return;
        ax::AXValue role;
        if (element->copyAttributeValue("AXRole", role) == ax::AXError::success) {
            const auto* text = std::get_if<std::string>(&role);
            f.role = text ? *text : "?";
        }
        ax::AXValue subrole;
        if (element->copyAttributeValue("AXSubrole", subrole) == ax::AXError::success) {
            const auto* text = std::get_if<std::string>(&subrole);
            f.subrole = text ? *text : "—";
        }
    });
    switch (SecureInputPolicy::focusedFieldVerdict()) {
    case SecureInputPolicy::FieldVerdict::secure: f.verdict = "secure"; break;
    case SecureInputPolicy::FieldVerdict::ordinary: f.verdict = "ordinary"; break;
    case SecureInputPolicy::FieldVerdict::unknown: f.verdict = "unknown"; break;
    }
    f.canWrite = SecureInputPolicy::canWrite([] { return std::string("проба поля пароля"); });
    for (const auto& method : methods()) {
        // Checked anew for each method, because the user may switch to another window between two
        // of them.
        bool ours = false;
        onMain([&] {
            ours = win->isKeyWindow();
            if (ours) field->setStringValue({});
        });
        // Stays empty when the window was not key, so a method that was not run is listed as
        // missing, like one whose text did not arrive.
        std::string got;
        if (ours) {
            method.act(fieldText);
            sleepFor(0.5);
            onMain([&] { got = field->stringValue(); });
        }
        (got.find(fieldText) != std::string::npos ? f.arrive : f.missing).push_back(method.name);
    }
    onMain([&] { win->close(); });
    const std::string text = fieldReport(f);
    probeEmit("проба поля пароля:\n", text);
    probeWrite(fieldReportName, text);
}

// Returns at once with the window on screen; the measurements go on in the worker. `manual`
// chooses between a shortcut pressed by the user and a posted one.
void run(std::optional<std::string> holder, bool manual) {
    QV_ASSERT_MAIN();
    auto& state = probeState();
    // The exchange tests and sets the flag in one step, so a second call during a run leaves
    // without opening anything.
    if (state.running.exchange(true)) return;
    auto box = std::make_shared<Box>();
    box->field = std::make_shared<ui::TextField>();
    box->field->setFrame({20, 20, 460, 44});
    box->field->setFont(ui::Font::system(18));
    box->field->setPlaceholderString("сюда пишет стенд");
    box->window = probeWindow("Проба Secure Input", 500, 84);
    box->window->contentView()->addSubview(box->field);
    box->window->center();
    // Regular while the stand runs, so that its window can take the focus like that of an ordinary
    // program; the last job below returns to accessory.
    ui::Application::shared().setActivationPolicy(ui::ActivationPolicy::regular);
    ui::activateIgnoringOtherApps();
    box->window->makeKeyAndOrderFront();
    box->window->makeFirstResponder(box->field.get());

    // The work has to leave the main queue: it sleeps, and its blocking jobs need the main queue
    // free to run them. The box is captured by value and keeps the window and field alive until
    // the end.
    Queue::global(platform::dispatch::QoS::userInitiated).async([box, holder, manual] {
        sleepFor(0.8);
        std::vector<Trial> trials;
        int controlOK = 0;
        for (const auto& method : methods()) {
            trials.push_back(measure(method.name, false, box, method.act, controlText));
            // The control round without the holder: a method that fails here already cannot be
            // blamed on the flag.
            if (trials.back().landed) ++controlOK;
        }
        const auto pid = probeStartHolder(holder, "8");
        // The flag itself decides, not the pid. If it is down, the second round is skipped and the
        // report is told so.
        const bool secureUp = probeFlag();
        if (secureUp)
            for (const auto& method : methods())
                trials.push_back(measure(method.name, true, box, method.act, secureText));
        // Stopped before the password-field probe, which takes its own reading of the flag before
        // and after focusing.
        probeStopHolder(pid);
        report(trials, controlOK, static_cast<int>(methods().size()), secureUp);
        if (secureUp) {
            const bool canWrite = SecureInputPolicy::canWrite([] { return std::string("проба"); });
            qvLog("проба политики: под чужим флагом в обычном поле canWrite={}", canWrite);
        }
        probeSecureField();
        if (manual)
            probeHotkeyManual(holder);
        else
            probeHotkey(holder);
        // The running flag is cleared last, after the window is closed, so a new run cannot start
        // in the middle of the clean-up.
        Queue::main().async([box] {
            box->window->close();
            ui::Application::shared().setActivationPolicy(ui::ActivationPolicy::accessory);
            probeState().running = false;
        });
    });
}

// ---- The trigger probe

void installHotkey(std::uint32_t keyCode, std::uint32_t mods) {
    QV_ASSERT_MAIN();
    auto& install = system().installHotkey;
    // A missing action is logged as status -1 twice and not registered, and the probe goes on with
    // a counter that stays at zero.
    const auto done =
        install ? install(keyCode, mods, [] { ++carbonFired(); }) : System::HotkeyInstall{-1, -1, false};
    qvLog("проба триггера: InstallEventHandler={} RegisterEventHotKey={} ref={}", done.handlerStatus,
          done.registerStatus, done.registered ? "есть" : "НЕТ");
}

// Call it off the main queue, since it waits for a job there. The tap listens at the session level
// and is put ahead of the taps already present.
void installProbeTap(std::uint16_t keyCode) {
    auto& state = probeState();
    state.probeKey = keyCode;
    auto tap = events::MachPort::createTap(
        events::EventTapLocation::session, events::EventTapPlacement::headInsert,
        events::EventTapOptions::listenOnly, events::eventMaskBit(events::EventType::keyDown),
        &probeTapCallback, &state);
    // When the tap is refused, tapSaw() simply stays at zero and probeTeardown() finds no tap to
    // remove.
    if (!tap) return;
    auto source = events::RunLoopSource::forTap(tap);
    Queue::main().sync([&] {
        source->addToMainRunLoop();
        tap->enable(true);
    });
    // Kept in the state so that the tap lives through the probe and probeTeardown() can take it
    // down.
    state.probeTap = tap;
    state.probeTapSource = source;
}

namespace {

// Undoes installHotkey() and installProbeTap(), and closes the prompt if there is one. The tap is
// disabled and its source taken off the run loop before the references are dropped.
void probeTeardown(const std::shared_ptr<ui::AppWindow>& prompt) {
    onMain([&] {
        if (auto& remove = system().removeHotkey) remove();
        if (prompt) prompt->close();
    });
    auto& state = probeState();
    if (state.probeTap) {
        onMain([&] {
            state.probeTap->enable(false);
            if (state.probeTapSource) state.probeTapSource->removeFromMainRunLoop();
        });
        state.probeTap.reset();
        state.probeTapSource.reset();
    }
}

} // namespace

void probeHotkey(const std::optional<std::string>& holder) {
    constexpr std::uint16_t key = 113; // F15
    // The same modifiers in two notations: Shift 0x20000, Control 0x40000 and Option 0x80000 give
    // 0xE0000 for events, while 0x200, 0x1000 and 0x800 give the 0x1A00 passed to the registration
    // below.
    constexpr events::EventFlags shortcut = events::EventFlags(0xE0000);
    onMain([] { installHotkey(key, 0x1A00); });
    installProbeTap(key);
    TriggerFindings f;
    // Both counters are cleared right before each post, so what they show afterwards belongs to
    // that one key press.
    carbonFired() = 0;
    tapSaw() = 0;
    // Posted at the hardware level, ahead of the session, so the key passes both the tap and the
    // registered shortcut as a real press would.
    probePostKey(key, shortcut, {}, events::EventTapLocation::hid);
    sleepFor(0.6);
    f.controlCarbon = carbonFired();
    f.controlTap = tapSaw();
    const auto pid = probeStartHolder(holder, "6");
    f.flagUp = probeFlag();
    // With the flag down the second press is not posted, and its two findings keep their initial
    // values.
    if (f.flagUp) {
        carbonFired() = 0;
        tapSaw() = 0;
        probePostKey(key, shortcut, {}, events::EventTapLocation::hid);
        sleepFor(0.6);
        f.carbon = carbonFired() > 0;
        f.tap = tapSaw() > 0;
    }
    probeStopHolder(pid);
    const std::string text = triggerReport(f);
    probeEmit("проба триггера:\n", text);
    // The result is added to the typing report, which run() has written by now: the file is read
    // back and saved again with this text at its end. If it cannot be read, nothing is written
    // here.
    const auto folder = system().reportFolder ? system().reportFolder() : std::filesystem::path();
    if (!folder.empty())
        if (auto earlier =
                platform::system::readOwnFile(folder / typingReportName, platform::system::OwnFile::report))
            probeWrite(typingReportName, *earlier.data + text);
    probeTeardown(nullptr);
}

void probeHotkeyManual(const std::optional<std::string>& holder) {
    constexpr std::uint16_t key = 40; // K
    std::shared_ptr<ui::AppWindow> prompt;
    std::shared_ptr<ui::Label> label;
    onMain([&] {
        label = std::make_shared<ui::Label>();
        label->setFont(ui::Font::system(17, ui::FontWeight::medium));
        label->setAlignment(ui::TextAlignment::center);
        label->setMaximumNumberOfLines(3);
        label->setFrame({20, 24, 520, 60});
        prompt = probeWindow("Проба триггера", 560, 108);
        prompt->setLevel(ui::WindowLevel::floating);
        prompt->contentView()->addSubview(label);
        prompt->center();
    });
    onMain([] { installHotkey(key, 0x1A00); });
    installProbeTap(key);
    // Does not wait for the main queue; the job holds its own references to the window and label,
    // so it can run after this function has moved on.
    const auto say = [&](const std::string& text) {
        Queue::main().async([prompt, label, text] {
            label->setText(text);
            prompt->makeKeyAndOrderFront();
        });
    };
    // Either counter ends the wait, and after about 60 s it ends without a press. The further 0.3
    // s lets the other path report the same press, so that one is not noted as silent merely for
    // being slower.
    const auto waitForPress = [] {
        for (double waited = 0; waited < 60 && carbonFired() == 0 && tapSaw() == 0; waited += 0.1)
            sleepFor(0.1);
        sleepFor(0.3);
    };
    TriggerFindings f;
    say("Шаг 1 из 2, контроль.\nНажми ⌃⌥⇧K — обычным пальцем, флага пока нет.");
    carbonFired() = 0;
    tapSaw() = 0;
    waitForPress();
    f.controlCarbon = carbonFired();
    f.controlTap = tapSaw();
    const auto pid = probeStartHolder(holder, "75");
    f.flagUp = probeFlag();
    say(f.flagUp ? "Шаг 2 из 2, флаг поднят.\nНажми ⌃⌥⇧K ещё раз." : "Флаг поднять не удалось. Закрываю.");
    if (f.flagUp) {
        // Cleared again, or the control press would end the second wait at once and count as a
        // catch under the flag.
        carbonFired() = 0;
        tapSaw() = 0;
        waitForPress();
        f.carbon = carbonFired() > 0;
        f.tap = tapSaw() > 0;
    }
    probeStopHolder(pid);
    const std::string text = manualTriggerReport(f);
    probeEmit("проба триггера (живое):\n", text);
    // Goes to a file of its own, unlike the result of probeHotkey().
    probeWrite(hotkeyReportName, text);
    probeTeardown(prompt);
}

} // namespace quorvel::SecureInputProbe
