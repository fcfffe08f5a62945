// The end of the program's process keeps the machine it ran on: the next start finds the time, the
// desktop, the preferences and the files as they were, and nothing of the process before it.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio/AudioFile.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/DomainError.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/OwnApplication.hpp"
#include "platform/sim/TextElement.hpp"
#include "platform/system/Files.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Image.hpp"
#include "platform/ui/Menu.hpp"
#include "platform/ui/StatusItem.hpp"
#include "tests/support/PlatformFixture.hpp"

namespace {

using platform::ProcessContext;
namespace dispatch = platform::dispatch;
namespace foundation = platform::foundation;
namespace ui = platform::ui;

// What the slots' destructors saw, in order.
std::vector<std::string>& endedSlots() {
    // A static outside the context, so it can still be written to while the slots are being
    // destroyed.
    static std::vector<std::string> log;
    return log;
}

struct EndedOlder {
    int value = 0;
    ~EndedOlder() { endedSlots().push_back("older " + std::to_string(value)); }
};

// Leaves a job behind as it goes, as a piece that posts from its destructor does.
struct EndedNewer {
    // Shared, so that a test can hold on to the flag and read it after the slot is gone.
    std::shared_ptr<bool> ran = std::make_shared<bool>(false);
    ~EndedNewer() {
        endedSlots().push_back("newer");
        // The capture copies the shared pointer. Capturing this instead would leave the job with a
        // destroyed object.
        dispatch::Queue::main().async([ran = ran] { *ran = true; });
    }
};

class ProcessEndTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // Entries left by slots that the base set-up destroyed must not count in this test.
        endedSlots().clear();
    }
    static ProcessContext& context() { return ProcessContext::current(); }
};

TEST_F(ProcessEndTest, EverySlotAndJobGoesWhileTheClocksGoOn) {
    dispatch::Clock::setWallClock(1.8e9);
    // Moves both clocks away from their starting values, so that one set back by the end of the
    // process would be noticed.
    dispatch::Scheduler::advance(250);
    context().get<EndedOlder>().value = 3;
    auto ranLater = std::make_shared<bool>(false);
    dispatch::Queue::main().asyncAfter(5, [ranLater] { *ranLater = true; });
    // Made after EndedOlder, so it is the newer slot and is expected to go first. Only its flag is
    // kept.
    auto ranInDestructor = context().get<EndedNewer>().ran;
    const double uptime = dispatch::Clock::uptime();
    const double wall = dispatch::Clock::secondsSince1970();

    context().endProcess();

    EXPECT_EQ(endedSlots(), (std::vector<std::string>{"newer", "older 3"}));
    EXPECT_FALSE(context().has<EndedOlder>());
    EXPECT_FALSE(context().has<EndedNewer>());
    // Two jobs must be gone: the one due in 5 seconds and the one that EndedNewer posted from its
    // destructor. The second didn't exist until the slots were being destroyed, so clearing the
    // queues only before that would miss it.
    EXPECT_EQ(dispatch::Scheduler::pendingCount(), 0u);
    EXPECT_EQ(dispatch::Clock::uptime(), uptime);
    EXPECT_DOUBLE_EQ(dispatch::Clock::secondsSince1970(), wall);
    // Goes past the 5 seconds of the delayed job, so that one still hidden somewhere would run
    // now.
    dispatch::Scheduler::advance(10);
    EXPECT_FALSE(*ranLater);
    EXPECT_FALSE(*ranInDestructor);
    EXPECT_DOUBLE_EQ(dispatch::Clock::secondsSince1970(), wall + 10);
}

TEST_F(ProcessEndTest, TheMachineStaysAndWhatTheProcessKeptInTheStandInsGoes) {
    // This reference and the one to the preferences are taken before the end and used after it, so
    // ending the process must leave both objects in place.
    auto& desktop = platform::sim::Desktop::current();
    int pid = desktop.launch("com.apple.TextEdit", "TextEdit");
    desktop.activate(pid);
    desktop.focusedElement()->setText("typed before");
    auto& defaults = foundation::UserDefaults::standard();
    // Its save is still waiting on its queue.
    defaults.set("keptKey", 7);
    const auto file = foundation::FileLocations::applicationSupport() / "process-end-test.txt";
    ASSERT_TRUE(platform::system::writeFileAtomically(file, "kept", 0600));
    ui::Alert alert;
    alert.messageText = "Shown before";
    alert.runModal();

    int heard = 0;
    foundation::NotificationCenter::defaultCenter().addObserver("processEndTestNote", nullptr, nullptr,
                                                                [&](const auto&) { ++heard; });
    ui::StatusBar::system().statusItem(24);
    ui::Application::shared().setMainMenu(std::make_shared<ui::Menu>());
    desktop.activateOwnApplication(nullptr);
    desktop.ownApplication().setActivationPolicy(ui::ActivationPolicy::accessory);
    desktop.ownApplication().setDockImage(std::make_shared<ui::Image>());

    context().endProcess();

    // The machine.
    ASSERT_TRUE(desktop.frontmost());
    EXPECT_EQ(desktop.frontmost()->pid, pid);
    EXPECT_EQ(desktop.focusedElement()->text(), "typed before");
    EXPECT_EQ(defaults.integerForKey("keptKey"), 7);
    // The file is read before the clock moves again, so the waiting save must have been written by
    // the end of the process itself.
    auto saved = platform::system::readFile(foundation::FileLocations::config() / "quorvel" /
                                            (defaults.domainName() + ".json"));
    ASSERT_TRUE(saved);
    // The search is for plain text, with one space after the colon, so it depends on how the
    // preferences are laid out in the file.
    EXPECT_NE(saved->find("\"keptKey\": 7"), std::string::npos) << *saved;
    EXPECT_EQ(platform::system::readFile(file), "kept");
    std::filesystem::remove(file);
    ASSERT_EQ(ui::Alert::shown().size(), 1u);
    EXPECT_EQ(ui::Alert::shown()[0].messageText, "Shown before");

    // The process's own pieces.
    foundation::NotificationCenter::defaultCenter().post("processEndTestNote");
    // Runs what is due at this moment, so that a note delivered through a queue would have been
    // heard before the count is checked.
    dispatch::Scheduler::advance(0);
    EXPECT_EQ(heard, 0);
    EXPECT_TRUE(ui::StatusBar::system().items().empty());
    EXPECT_EQ(ui::Application::shared().mainMenu(), nullptr);
    EXPECT_FALSE(desktop.ownApplication().isActive());
    EXPECT_EQ(desktop.ownApplication().keyWindow(), nullptr);
    EXPECT_EQ(desktop.ownApplication().activationPolicy(), ui::ActivationPolicy::regular);
    EXPECT_EQ(desktop.ownApplication().dockImage(), nullptr);

    // Later changes of the preferences are saved again.
    defaults.set("laterKey", true);
    // A change is not written at once; moving the clock lets its save run.
    dispatch::Scheduler::advance(1);
    saved = platform::system::readFile(foundation::FileLocations::config() / "quorvel" /
                                       (defaults.domainName() + ".json"));
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->find("\"laterKey\": true"), std::string::npos) << *saved;
}

// A missing file reads as an empty string, so a search in it finds nothing and the test fails with
// a message.
std::string endTestDomainFile(const foundation::UserDefaults& defaults) {
    return platform::system::readFile(foundation::FileLocations::config() / "quorvel" /
                                      (defaults.domainName() + ".json"))
        .value_or("");
}

// A kill saves nothing for the process: a preference whose save was still waiting, or that was
// left for the next save, is lost, and what was saved before stays; the slots and jobs go as at
// any end, and later changes are saved again.
TEST_F(ProcessEndTest, AKillLosesThePreferencesNotYetSaved) {
    auto& defaults = foundation::UserDefaults::standard();
    defaults.set("savedKey", 1);
    // Lets the first save run, so that 1 is in the file before the later changes are made.
    dispatch::Scheduler::advance(0);
    defaults.set("savedKey", 2);
    defaults.set("lostKey", true);
    defaults.setPending("pendingKey", 5);
    defaults.removeObject("savedKey");
    context().get<EndedOlder>().value = 4;
    // Taken after all the changes and before the kill. It still holds 1, which shows that neither
    // the 2 nor the removal has been saved, so there is really something to lose.
    const auto before = endTestDomainFile(defaults);
    ASSERT_NE(before.find("\"savedKey\": 1"), std::string::npos) << before;

    context().killProcess();

    // The mark is up only during the kill; once killProcess returns, the context is ready for a
    // new process.
    EXPECT_FALSE(context().killed());
    EXPECT_EQ(endedSlots(), (std::vector<std::string>{"older 4"}));
    EXPECT_EQ(dispatch::Scheduler::pendingCount(), 0u);
    EXPECT_EQ(endTestDomainFile(defaults), before);
    // The values in memory have to follow the file again. The key had been set to 2 and then
    // removed, yet it reads 1.
    EXPECT_EQ(defaults.integerForKey("savedKey"), 1);
    EXPECT_FALSE(defaults.hasObject("lostKey"));
    EXPECT_FALSE(defaults.hasObject("pendingKey"));

    defaults.set("laterKey", true);
    dispatch::Scheduler::advance(1);
    const auto after = endTestDomainFile(defaults);
    EXPECT_NE(after.find("\"laterKey\": true"), std::string::npos) << after;
    // The new save writes the whole domain, so this shows that the old value was read back from
    // the file, and the next check that the lost key didn't return from memory.
    EXPECT_NE(after.find("\"savedKey\": 1"), std::string::npos) << after;
    EXPECT_EQ(after.find("lostKey"), std::string::npos) << after;
}

std::vector<char> endTestBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Two stream iterators in braces pick the vector's range constructor, as they can't be turned
    // into chars. A file that can't be opened gives an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A writer open at a kill leaves its file as the system has it: nothing it still buffered, no
// header or trailer, and nothing from its close or destructor either. A fragmented file keeps its
// whole fragments, so it reads up to about a second before the kill.
TEST_F(ProcessEndTest, AKillLeavesAnOpenWriterAsTheSystemHasIt) {
    namespace audio = platform::audio;
    audio::AudioFileSettings fragmented{audio::audioFormatMPEG4AAC, 16000, 1, 16000};
    // Only this case sets a fragment length, and the checks at the end of the loop use that to
    // tell the two formats apart.
    fragmented.fragmentSeconds = 1.0;
    struct Case {
        const char* name;
        audio::AudioFileSettings settings;
    };
    const Case cases[] = {
        {"killed.m4a", fragmented},
        {"killed.wav", {audio::audioFormatLinearPCM, 16000, 1, std::nullopt}},
    };
    // At 16000 frames a second, 56000 / 16000 = 3.5.
    constexpr std::int64_t written = 56000; // 3.5 s
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = foundation::FileLocations::applicationSupport() / c.name;
        auto file = audio::AudioFile::openForWriting(path, c.settings);
        auto piece = audio::PCMBuffer::make(file->processingFormat(), 480);
        piece->setFrameLength(480);
        // 480 doesn't divide 56000, so the loop runs 117 times and writes 56160 frames, slightly
        // more than the constant says.
        for (std::int64_t done = 0; done < written; done += 480) {
            // The phase counts from the start of the file, not of the piece, so the tone runs on
            // without a jump between pieces.
            for (std::uint32_t i = 0; i < 480; ++i)
                piece->floatChannelData()[0][i] =
                    0.3f * static_cast<float>(std::sin(0.2 * static_cast<double>(done + i)));
            file->write(*piece);
        }
        // Read while the writer is still open, so it holds only what has reached the system and
        // not what the writer still buffers.
        const auto before = endTestBytes(path);

        context().killProcess();

        EXPECT_EQ(endTestBytes(path), before);
        EXPECT_THROW(file->write(*piece), foundation::DomainError);
        // Closing after a kill is quiet, unlike writing, so ordinary clean-up code can still call
        // it. The comparison below shows that it adds nothing to the file.
        EXPECT_NO_THROW(file->close());
        // Destroyed before the last comparison, because a destructor that finished the file would
        // change its bytes only now.
        file.reset();
        EXPECT_EQ(endTestBytes(path), before);
        if (c.settings.fragmentSeconds) {
            EXPECT_FALSE(audio::AudioFile::isTorn(path));
            const auto length = audio::AudioFile::openForReading(path)->length();
            // What may be lost is the unfinished fragment of one second, 16000 frames, and 2048
            // more: 56000 - 16000 - 2048 = 37952 frames, or about 2.4 s, must be readable. The
            // upper bound shows that the tail really was lost and not written by the kill.
            EXPECT_GE(length, written - 16000 - 2048);
            EXPECT_LT(length, written);
        }
        std::filesystem::remove(path);
    }
}

} // namespace
