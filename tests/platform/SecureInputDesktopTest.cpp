/*
 * Checks who holds secure keyboard input on the simulated desktop, how a hold hides key-downs from
 * a session tap, and how posted keys and accessibility calls reach the program's focused field.
 * Holds are recorded in the machine's folder, so several SystemState objects and real processes
 * share them. The base fixture opens a key window with a focused field and posts keys; the derived
 * one adds a tap that counts the keys it sees. A change made by this process must show at once,
 * while one made by another process is waited for until the watch reports it.
 */
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/accessibility/AXUIElement.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/events/Event.hpp"
#include "platform/events/EventTap.hpp"
#include "platform/events/WindowList.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/EventPipeline.hpp"
#include "platform/sim/OwnApplication.hpp"
#include "platform/sim/SystemState.hpp"
#include "platform/sim/TextElement.hpp"
#include "platform/system/ChildProcess.hpp"
#include "platform/system/Files.hpp"
#include "platform/text/Text.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/FlippedView.hpp"
#include "platform/ui/Pasteboard.hpp"
#include "platform/ui/SecureTextField.hpp"
#include "platform/ui/TextField.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace ui = platform::ui;
namespace ax = platform::accessibility;
namespace events = platform::events;
namespace Scheduler = platform::dispatch::Scheduler;
using platform::sim::Desktop;
using platform::sim::SystemState;
using platform::sim::TextElement;

// A child that has exited: reaped (its pid runs nothing) or left a zombie.
pid_t exitedChild(bool reap) {
    pid_t pid = ::fork();
    // _exit skips the exit handlers and buffered output the child inherited, so nothing of the
    // test run is done or printed twice.
    if (pid == 0) ::_exit(0);
    if (reap) {
        ::waitpid(pid, nullptr, 0);
    } else {
        // Wait until it is a zombie, without reaping it.
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    }
    // A zombie keeps its pid until it is reaped, so after exitedChild(false) the caller has to
    // call waitpid itself.
    return pid;
}

class SecureInputDesktopTest : public quorvel::test::PlatformTest {
  public:
    Desktop& desktop() { return Desktop::current(); }

    int launchEditor() { return desktop().launch("com.apple.TextEdit", "TextEdit"); }

    // A window of the program, key, with the field focused.
    template <typename Field> std::shared_ptr<Field> ownKeyWindowWith() {
        // The member keeps the window alive after the return. A second call puts a new window in
        // its place.
        window = ui::AppWindow::make({100, 100, 400, 200}, ui::StyleMask::titled);
        window->setContentView(std::make_shared<ui::FlippedView>());
        auto field = std::make_shared<Field>(ui::Rect{20, 20, 300, 24});
        window->contentView()->addSubview(field);
        // The field gets the keyboard only in the key window of an active program, so the program
        // is activated before the window is made key and the field first responder.
        ui::activateIgnoringOtherApps();
        window->makeKeyAndOrderFront();
        EXPECT_TRUE(window->makeFirstResponder(field.get()));
        return field;
    }

    void post(events::EventTapLocation location, std::uint16_t keyCode, events::EventFlags flags,
              const std::u16string& text) {
        // One keystroke is a key-down and a key-up, both with the same flags and text. The text
        // still lands in a field once.
        for (bool down : {true, false}) {
            auto event = events::Event::createKeyboardEvent(nullptr, keyCode, down);
            event->setFlags(flags);
            // Without text the event carries just its key code and flags, which is what a shortcut
            // such as ⌘V needs.
            if (!text.empty()) event->keyboardSetUnicodeString(text);
            events::post(location, event);
        }
        // Delivery runs through the scheduler; draining it here lets the caller check the result
        // right after the call.
        Scheduler::runUntilIdle();
    }

    ax::ElementRef focusedElement() {
        ax::AXValue value;
        // Having no focused element is reported as an error, which becomes null here so that a
        // test can compare against it.
        if (ax::Element::systemWide()->copyAttributeValue("AXFocusedUIElement", value) !=
            ax::AXError::success)
            return nullptr;
        return std::get<ax::ElementRef>(value);
    }

    // Tests that go through several cases reset this between them, so that the window of one case
    // does not stay for the next.
    std::shared_ptr<ui::AppWindow> window;
};

// Waits for the condition, at most `tries` times 10 ms apart (real time: another process is at work).
bool eventually(const std::function<bool()>& condition, int tries = 1000) {
    // By default this gives up after about 10 seconds (1000 times 10 ms). The condition is asked
    // once more after the last sleep, so a change during that sleep still counts.
    for (int i = 0; i < tries; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// A session tap that counts the key-downs it is shown.
events::EventRef countingTap(events::TapProxy, events::EventType type, const events::EventRef& event,
                             void* userInfo) {
    // userInfo is the address of an int that must live as long as the tap. Key-ups are not
    // counted, and the event is handed back as it came.
    if (type == events::EventType::keyDown) ++*static_cast<int*>(userInfo);
    return event;
}

// The holder tool on this process's machine, once it said its hold is recorded.
std::optional<platform::system::ChildProcess> startHolder() {
    int out[2];
    // Both ends close on exec, so the holder keeps no stray copy of the pipe beyond the output it
    // is given.
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The holder reads from /dev/null and writes into the pipe. This process closes its own write
    // end right after the launch; if it stayed open, the end of a holder that died early would
    // never show as end of file.
    auto launch = platform::system::ChildProcess::launch(QUORVEL_SECURE_HOLDER, {"1"}, in, out[1]);
    ::close(in);
    ::close(out[1]);
    std::string said;
    char buffer[16];
    pollfd p{out[0], POLLIN, 0};
    // The line may arrive in pieces, such as \"rea\" and then \"dy\\n\", so it is gathered until
    // complete. A failed launch, 10 seconds of silence or end of file ends the loop too.
    while (launch.process && said.find("ready\n") == std::string::npos && ::poll(&p, 1, 10'000) > 0) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        said.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    // The whole output must be this one line; anything printed before it counts as a failed start.
    if (said != "ready\n") return std::nullopt;
    return launch.process;
}

struct Fields : ui::TextField {
    // Gives the plain field a constructor from a rectangle, the form in which ownKeyWindowWith
    // builds its fields.
    Fields(ui::Rect frame) { setFrame(frame); }
};

TEST_F(SecureInputDesktopTest, TheFlagAndWhoHoldsIt) {
    struct Case {
        const char* name;
        std::function<void(SecureInputDesktopTest&)> arrange;
        bool on;
        std::optional<std::string> passwordField;
        bool ownPidHolds;
    };
    // Marks the element focused in the launched editor as a password field. No hold is recorded,
    // so the flag comes purely from that application being in front.
    auto secureEditor = [](SecureInputDesktopTest& t) {
        int pid = t.launchEditor();
        t.desktop().focusedElement(pid)->setSubrole(TextElement::kSecureSubrole);
    };
    // A password field counts only while it has the keyboard: its application must be in front,
    // and it is then named without any process listed. A recorded hold lists the process and names
    // no field. The knob turns the flag on with neither, so the flag cannot be worked out from the
    // other two. The test's own pid plays the other process because it is certain to be alive.
    const std::vector<Case> cases{
        {"nothing", [](SecureInputDesktopTest&) {}, false, std::nullopt, false},
        {"the front application's password field", secureEditor, true, "TextEdit", false},
        {"a password field of an application behind",
         [&](SecureInputDesktopTest& t) {
             secureEditor(t);
             t.desktop().activate(t.desktop().launch("com.apple.Notes", "Notes"));
         },
         false, std::nullopt, false},
        {"the program's own password field",
         [](SecureInputDesktopTest& t) { t.ownKeyWindowWith<ui::SecureTextField>(); }, true, "Quorvel",
         false},
        {"the program's plain field has the keyboard, not the password field behind",
         [&](SecureInputDesktopTest& t) {
             secureEditor(t);
             t.ownKeyWindowWith<Fields>();
         },
         false, std::nullopt, false},
        {"the program's password field after another application came to the front",
         [](SecureInputDesktopTest& t) {
             t.ownKeyWindowWith<ui::SecureTextField>();
             t.desktop().activate(t.launchEditor());
         },
         false, std::nullopt, false},
        {"another process holds it",
         [](SecureInputDesktopTest& t) { t.desktop().systemState().addSecureInputHold(::getpid()); }, true,
         std::nullopt, true},
        {"a holder that exited and was reaped",
         [](SecureInputDesktopTest& t) { t.desktop().systemState().addSecureInputHold(exitedChild(true)); },
         false, std::nullopt, false},
        {"the knob", [](SecureInputDesktopTest& t) { t.desktop().events().setSecureInput(true); }, true,
         std::nullopt, false},
    };
    for (const auto& c : cases) {
        // Holds, launched applications and the window of the case before are dropped first, so
        // that each row of the table starts from nothing.
        quorvel::test::resetProcess();
        window.reset();
        c.arrange(*this);
        EXPECT_EQ(events::isSecureEventInputEnabled(), c.on) << c.name;
        // The flag and the list of holders are asked separately and have to agree in each case.
        auto holders = desktop().secureInputHolders();
        EXPECT_EQ(holders.on(), c.on) << c.name;
        EXPECT_EQ(holders.passwordField, c.passwordField) << c.name;
        EXPECT_EQ(holders.processes, c.ownPidHolds ? std::vector<int>{::getpid()} : std::vector<int>{})
            << c.name;
    }
}

TEST_F(SecureInputDesktopTest, HoldsLiveInTheMachinesFolderAndAZombieHoldsNothing) {
    const auto& state = desktop().systemState();
    const int me = ::getpid();
    ASSERT_TRUE(state.addSecureInputHold(me));
    // Adding the same process twice succeeds but leaves one record, so a single removal is enough
    // to let go.
    ASSERT_TRUE(state.addSecureInputHold(me));
    EXPECT_EQ(state.secureInputHolds(), std::vector<int>{me}) << "one record a process";
    // Another process of ours sees the same record through the folder.
    SystemState other(state.folder());
    EXPECT_EQ(other.secureInputHolds(), std::vector<int>{me});

    // A zombie still has a pid, so a check that merely asks whether the pid exists would take it
    // for a live holder.
    pid_t zombie = exitedChild(false);
    ASSERT_TRUE(state.addSecureInputHold(zombie));
    EXPECT_EQ(state.secureInputHolds(), std::vector<int>{me}) << "a holder that died lets go";
    ::waitpid(zombie, nullptr, 0);

    // The removal goes through the second object and is read back through the first, so neither
    // may rely on a private copy of the list.
    ASSERT_TRUE(other.removeSecureInputHold(me));
    EXPECT_TRUE(state.secureInputHolds().empty());
    EXPECT_FALSE(events::isSecureEventInputEnabled());
    // Reading merely skips a dead holder; its record leaves the file when the list is next
    // rewritten, here by the removal.
    EXPECT_EQ(state.read(SystemState::secureInputFacility).dump(), R"({"holders":[]})")
        << "the dead holder's record went with the change";
}

// A key through a session tap: whether the tap saw it.
class SecureInputKeyPathTest : public SecureInputDesktopTest {
  public:
    void SetUp() override {
        SecureInputDesktopTest::SetUp();
        desktop().setAccessibilityTrusted(true);
        // The tap only listens, and its mask lets through key-downs alone, so one posted keystroke
        // adds exactly one to the count.
        tap = events::MachPort::createTap(
            events::EventTapLocation::session, events::EventTapPlacement::headInsert,
            events::EventTapOptions::listenOnly, events::eventMaskBit(events::EventType::keyDown),
            countingTap, &seen);
        ASSERT_NE(tap, nullptr);
        // The tap is called from the main run loop, which post() drains, so the count is up to
        // date when post() returns.
        events::RunLoopSource::forTap(tap)->addToMainRunLoop();
    }

    bool tapSeesTheNextKey() {
        // Comparing with the count before the key lets one tap serve a whole test without being
        // reset.
        const int before = seen;
        // The key enters at the HID level, ahead of the session tap, so it has to pass the place
        // where secure input blocks it. It has no text, since only its passage matters.
        post(events::EventTapLocation::hid, 0, 0, u"");
        return seen == before + 1;
    }

    int seen = 0;
    std::shared_ptr<events::MachPort> tap;
};

TEST_F(SecureInputKeyPathTest, ThisProcesssOwnChangeIsSeenByTheVeryNextKey) {
    // Asked once before, so the flag is watched when the holds change.
    ASSERT_TRUE(tapSeesTheNextKey());
    const auto& state = desktop().systemState();
    // Another SystemState of the same folder: the change still reaches the one the keys ask.
    SystemState other(state.folder());
    struct Step {
        const char* name;
        std::function<bool()> change;
        bool held;
    };
    const int me = ::getpid();
    // The steps build on each other and their order matters. The dead hold is added beside a live
    // one and changes nothing; once the live one is removed, the dead record alone must not keep
    // the flag on. The last step clears a live hold by resetting the machine's files.
    const std::vector<Step> steps{
        {"a hold taken", [&] { return other.addSecureInputHold(me); }, true},
        {"a dead process's hold added beside it", [&] { return other.addSecureInputHold(exitedChild(true)); },
         true},
        {"the live hold given back", [&] { return other.removeSecureInputHold(me); }, false},
        {"taken again", [&] { return state.addSecureInputHold(me); }, true},
        {"a fresh machine", [&] { return state.resetFacilities(); }, false},
    };
    // Nothing waits here: a change made by this process has to show in the flag and at the tap
    // with the very next key.
    for (const auto& step : steps) {
        ASSERT_TRUE(step.change()) << step.name;
        EXPECT_EQ(state.secureInputHeld(), step.held) << step.name;
        EXPECT_EQ(events::isSecureEventInputEnabled(), step.held) << step.name;
        EXPECT_EQ(tapSeesTheNextKey(), !step.held) << step.name;
    }
}

TEST_F(SecureInputKeyPathTest, AnotherProcesssHoldIsSeenByTheNextKeyOnceTheWatchReportsIt) {
    struct Case {
        const char* name;
        int signal; // how the holder ends: giving the hold back, or killed with it still recorded
    };
    // SIGTERM lets the holder take its record out before it ends. SIGKILL cannot be caught, so the
    // record stays behind and the hold has to lapse because its process is dead.
    const std::vector<Case> cases{{"the holder gives it back", SIGTERM}, {"the holder is killed", SIGKILL}};
    const auto& state = desktop().systemState();
    for (const auto& c : cases) {
        // In the second round this also shows that nothing is left of the first holder's hold.
        ASSERT_TRUE(tapSeesTheNextKey()) << c.name;
        auto holder = startHolder();
        ASSERT_TRUE(holder) << c.name << ": the holder did not start";
        // The holder has already recorded its hold, but this process learns of it through the
        // watch, so the flag may lag behind for a moment.
        EXPECT_TRUE(eventually([&] { return state.secureInputHeld(); })) << c.name;
        EXPECT_FALSE(tapSeesTheNextKey()) << c.name << ": the tap is blind while the hold lasts";
        EXPECT_TRUE(events::isSecureEventInputEnabled()) << c.name;

        // The count is taken before the signal; taken afterwards, it could already include the
        // refresh the wait below is looking for.
        const auto refreshes = state.secureInputRefreshes();
        ASSERT_EQ(holder->sendSignal(c.signal), 0) << c.name;
        ASSERT_TRUE(holder->hasEnded(10.0)) << c.name;
        // Both conditions are needed: the flag must be off, and a refresh must have happened since
        // the signal, which shows that the watch noticed the holder's end.
        EXPECT_TRUE(eventually([&] {
            return state.secureInputRefreshes() > refreshes && !state.secureInputHeld();
        })) << c.name;
        EXPECT_TRUE(tapSeesTheNextKey()) << c.name << ": keys reach the tap again";
        EXPECT_FALSE(events::isSecureEventInputEnabled()) << c.name;
    }
    // This holds even though the killed holder could not remove its own record.
    EXPECT_TRUE(state.secureInputHolds().empty());
}

TEST_F(SecureInputKeyPathTest, HoldsWrittenStraightIntoTheFileBySomeoneElseAreSeenOnceTheWatchReportsThem) {
    const auto& state = desktop().systemState();
    ASSERT_TRUE(tapSeesTheNextKey());
    // Another process replaces the file itself, as a tool that knows only the file would.
    auto writeFromAnotherProcess = [&](const std::string& holds) {
        // The write happens in a real second process, so this one is told nothing directly and has
        // to notice that the file was replaced.
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(platform::system::writeFileAtomically(state.folder() / "secure-input.json", holds, 0600)
                        ? 0
                        : 1);
        // Should waitpid fail, -1 stays in place and does not read as a normal exit, so the write
        // counts as failed.
        int status = -1;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    // The pid is put into the text before the fork, so it names the test process, which is alive
    // and therefore counts as a holder.
    ASSERT_TRUE(writeFromAnotherProcess("{\"holders\":[" + std::to_string(::getpid()) + "]}"));
    EXPECT_TRUE(eventually([&] { return state.secureInputHeld(); }));
    EXPECT_FALSE(tapSeesTheNextKey());
    ASSERT_TRUE(writeFromAnotherProcess("{\"holders\":[]}"));
    EXPECT_TRUE(eventually([&] { return !state.secureInputHeld(); }));
    EXPECT_TRUE(tapSeesTheNextKey());
}

TEST_F(SecureInputDesktopTest, WhatIsPostedReachesTheProgramsFocusedField) {
    struct Case {
        const char* name;
        events::EventTapLocation location;
        std::uint16_t keyCode;
        events::EventFlags flags;
        std::u16string text;
        std::optional<std::string> pasteboard;
        bool secure;
        std::string expected;
    };
    constexpr events::EventFlags cmd = events::Flags::command;
    // Key code 9 with the command flag and no text is the paste shortcut; the text then comes from
    // the pasteboard, and an added shift makes it another shortcut. The secure rows expect the
    // same result as the others, because a hold blinds taps but does not keep keys from the
    // focused field.
    const std::vector<Case> cases{
        {"a whole Unicode string at the session",
         events::EventTapLocation::session,
         0,
         0,
         u"Проверка 1",
         {},
         false,
         "beforeПроверка 1"},
        {"the same at HID under secure input",
         events::EventTapLocation::hid,
         0,
         0,
         u"ключ",
         {},
         true,
         "beforeключ"},
        {"⌘V pastes the plain text", events::EventTapLocation::session, 9, cmd, u"", "вставка", false,
         "beforeвставка"},
        {"⌘V under secure input", events::EventTapLocation::session, 9, cmd, u"", "вставка", true,
         "beforeвставка"},
        {"⌘V of an empty pasteboard", events::EventTapLocation::session, 9, cmd, u"", std::nullopt, false,
         "before"},
        {"⌘⇧V is no paste", events::EventTapLocation::session, 9, cmd | events::Flags::shift, u"", "вставка",
         false, "before"},
        {"the annotated session passes no tap but still reaches the window",
         events::EventTapLocation::annotatedSession,
         0,
         0,
         u"x",
         {},
         false,
         "beforex"},
    };
    for (const auto& c : cases) {
        quorvel::test::resetProcess();
        auto field = ownKeyWindowWith<Fields>();
        field->setStringValue("before");
        // The pasteboard is emptied each time, so the case without a string cannot paste what an
        // earlier one left there.
        ui::Pasteboard::general().clearContents();
        if (c.pasteboard) ui::Pasteboard::general().setString(*c.pasteboard);
        // The hold is taken after the reset and before the key, so it is in force while the key is
        // on its way.
        if (c.secure) desktop().systemState().addSecureInputHold(::getpid());
        post(c.location, c.keyCode, c.flags, c.text);
        EXPECT_EQ(field->stringValue(), c.expected) << c.name;
    }
}

TEST_F(SecureInputDesktopTest, APasswordFieldTypesAndTheApplicationInFrontGetsKeysOnceOursIsInactive) {
    auto secure = ownKeyWindowWith<ui::SecureTextField>();
    post(events::EventTapLocation::session, 0, 0, u"пароль");
    ui::Pasteboard::general().setString("42");
    // The paste adds to what was typed, which gives the six letters followed by 42.
    post(events::EventTapLocation::session, 9, events::Flags::command, u"");
    EXPECT_EQ(secure->stringValue(), "пароль42");

    int editor = launchEditor();
    // Our window stays open with its field focused, but with the program inactive the keys go to
    // the editor's focused element and the password field keeps its text.
    desktop().activate(editor);
    post(events::EventTapLocation::session, 0, 0, u"текст");
    EXPECT_EQ(secure->stringValue(), "пароль42");
    EXPECT_EQ(desktop().focusedElement(editor)->text(), "текст");
}

class ChangeCounter : public ui::TextFieldDelegate {
  public:
    int changes = 0;
    void controlTextDidChange(ui::TextField&) override { ++changes; }
};

TEST_F(SecureInputDesktopTest, AccessibilitySeesTheProgramsFocusedFieldAndWritesItAsTheUserWould) {
    auto field = ownKeyWindowWith<Fields>();
    field->setStringValue("старое");
    auto counter = std::make_shared<ChangeCounter>();
    // The delegate is set after the starting value, so the counter begins with the change made
    // through accessibility.
    field->setDelegate(counter);

    auto element = focusedElement();
    ASSERT_NE(element, nullptr);
    ax::AXValue role, subrole, value;
    EXPECT_EQ(element->copyAttributeValue("AXRole", role), ax::AXError::success);
    EXPECT_EQ(std::get<std::string>(role), "AXTextField");
    EXPECT_EQ(element->copyAttributeValue("AXSubrole", subrole), ax::AXError::success);
    // A missing attribute is no error here: the call succeeds and gives an empty value.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(subrole)) << "a plain field has no subrole";
    EXPECT_EQ(element->copyAttributeValue("AXValue", value), ax::AXError::success);
    EXPECT_EQ(std::get<std::string>(value), "старое");
    int pid = 0;
    EXPECT_EQ(element->getPid(pid), ax::AXError::success);
    EXPECT_EQ(pid, ::getpid());

    EXPECT_EQ(element->setAttributeValue("AXValue", std::string("новое")), ax::AXError::success);
    EXPECT_EQ(field->stringValue(), "новое");
    // Writing through accessibility tells the delegate once, as typing would; an application that
    // listens for changes therefore hears of it.
    EXPECT_EQ(counter->changes, 1);
    // The value has to be a string; a number is turned down with an error, not converted.
    EXPECT_EQ(element->setAttributeValue("AXValue", std::int64_t{3}), ax::AXError::illegalArgument);

    // This opens a second window in place of the first, and the focused element asked for next
    // belongs to the password field.
    auto secure = ownKeyWindowWith<ui::SecureTextField>();
    secure->setStringValue("тайна");
    auto secureElement = focusedElement();
    ASSERT_NE(secureElement, nullptr);
    EXPECT_EQ(secureElement->copyAttributeValue("AXSubrole", subrole), ax::AXError::success);
    EXPECT_EQ(std::get<std::string>(subrole), "AXSecureTextField");
    EXPECT_EQ(secureElement->copyAttributeValue("AXValue", value), ax::AXError::success);
    // There is one bullet for each of the five letters, not for each of their ten UTF-8 bytes.
    EXPECT_EQ(std::get<std::string>(value), "•••••") << "a password never reads back";

    // The field's window went away: the element is dead.
    window->makeFirstResponder(nullptr);
    // The window is still open and key at this point, so the missing focus alone makes the answer
    // null.
    EXPECT_EQ(focusedElement(), nullptr) << "a key window with nothing focused";
    window->close();
    // The fixture's pointer and the local one are both let go, so the test no longer keeps the
    // field alive. The element is still held, and it must answer with an error and not reach for a
    // field that is gone.
    window.reset();
    secure.reset();
    EXPECT_EQ(secureElement->copyAttributeValue("AXRole", role), ax::AXError::invalidUIElement);
}

TEST_F(SecureInputDesktopTest, AnInactiveProgramLeavesTheFocusToTheApplicationInFront) {
    // The editor is launched first, so the program's own window takes the focus from it, and
    // activating the editor has to bring the focus back.
    int editor = launchEditor();
    ownKeyWindowWith<Fields>();
    desktop().activate(editor);
    auto element = focusedElement();
    ASSERT_NE(element, nullptr);
    // The pointers are compared, so it must be the desktop's very own element, not a copy with the
    // same contents. The cast only brings both sides to the same type.
    EXPECT_EQ(element, std::static_pointer_cast<ax::Element>(desktop().focusedElement(editor)));
}

} // namespace
