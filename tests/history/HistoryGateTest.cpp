/*
 * Tests the password lock on the history: the verifier file that stands for the lock, and the
 * dialogs that open, set and remove it. The presence of that file is what turns the lock on, so
 * tests plant, damage or delete it to reach a state. Dialog answers are queued before a prompt is
 * started and are used up in order, one for each scripted alert. The prompt then runs to its end
 * and reports through a completion, and the alerts it showed stay available for checking.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "history/HistoryGate.hpp"
#include "history/VoiceHistory.hpp"
#include "history/VoiceHistoryFixture.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/OwnApplication.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/SecureTextField.hpp"
#include "settings/L10n.hpp"

namespace quorvel::test {
namespace {

namespace ui = platform::ui;

class HistoryGateTest : public VoiceHistoryFixture {
  protected:
    // Has letters outside ASCII, and a ё that one test swaps for е to show that the two are not
    // taken as equal.
    static constexpr const char* password = "пароль-ёлка 42";

    static std::optional<Bytes> gateFile() { return bytesOf(HistoryGate::fileURL()); }
    static void putGateFile(const Bytes& bytes) { writeBytes(HistoryGate::fileURL(), bytes); }
    // A missing fixture is reported and read as empty. ASSERT_TRUE cannot be used here, because it
    // returns without a value.
    static Bytes fixture(const char* name) {
        auto bytes = bytesOf(std::filesystem::path(QUORVEL_FIXTURES) / "history" / name);
        EXPECT_TRUE(bytes) << name;
        return bytes.value_or(Bytes{});
    }
    // The button is an index in the order of the alert's buttons: in the unlock dialog 0 opens, 1
    // cancels and 2 is the forgotten password. The fields are the texts typed, from the first
    // field on. Call it before the prompt, which does not return until its dialogs are answered.
    static void answer(int button, std::vector<std::string> fields = {}) {
        ui::Alert::scriptAnswer({button, std::move(fields), 0});
    }
    static const std::vector<ui::Alert>& alerts() { return ui::Alert::shown(); }
    // Looks at the accessory view itself and at its direct subviews, so it finds a lone field as
    // well as a pair inside a container. An alert without an accessory gives an empty list. The
    // pointers belong to the alert's views and must not outlive them.
    static std::vector<ui::SecureTextField*> fieldsOf(const ui::Alert& alert) {
        std::vector<ui::SecureTextField*> out;
        if (auto* field = dynamic_cast<ui::SecureTextField*>(alert.accessoryView.get())) out.push_back(field);
        if (alert.accessoryView)
            for (const auto& sub : alert.accessoryView->subviews())
                if (auto* field = dynamic_cast<ui::SecureTextField*>(sub.get())) out.push_back(field);
        return out;
    }
    static int activations() {
        return platform::sim::Desktop::current().ownApplication().activationRequests();
    }

    // Runs a prompt and checks that its completion ran exactly once before it returned.
    template <typename Prompt> static std::optional<bool> run(Prompt prompt) {
        int calls = 0;
        // Stays empty if the completion never runs, so a test expecting true or false fails in
        // that case as well. The completion writes to these locals by reference, so it must not be
        // called after run() has returned.
        std::optional<bool> result;
        prompt([&](bool ok) {
            ++calls;
            result = ok;
        });
        EXPECT_EQ(calls, 1) << "the completion runs exactly once, before the prompt returns";
        return result;
    }
};

TEST_F(HistoryGateTest, AWrittenVerifierHasItsLayoutAndAFreshSaltEachTime) {
    EXPECT_FALSE(HistoryGate::enabled());
    ASSERT_TRUE(HistoryGate::setPassword(password));
    EXPECT_TRUE(HistoryGate::enabled());
    const auto first = gateFile();
    ASSERT_TRUE(first);
    // One version byte, 16 bytes, four bytes of count and 32 more make 53.
    ASSERT_EQ(first->size(), 53u);
    EXPECT_EQ((*first)[0], 1);
    // The count is stored with its highest byte first: 0x00033450 is 210000.
    EXPECT_EQ(Bytes(first->begin() + 17, first->begin() + 21), (Bytes{0x00, 0x03, 0x34, 0x50}));
    // Readable and writable by the owner alone. If the mode cannot be read, 0 is compared and the
    // check fails.
    EXPECT_EQ(platform::system::fileMode(HistoryGate::fileURL()).value_or(0) & 0777, 0600u);
    EXPECT_TRUE(HistoryGate::verify(password));
    EXPECT_FALSE(HistoryGate::verify("пароль-ёлка 43"));
    EXPECT_FALSE(HistoryGate::verify(""));

    ASSERT_TRUE(HistoryGate::setPassword(password));
    EXPECT_NE(gateFile(), first) << "a new salt for every password set";
    EXPECT_TRUE(HistoryGate::verify(password));
    EXPECT_EQ(loggedStarting("hist gate: пароль установлен").size(), 2u);
}

// The fixtures differ in their count, and both verify, so the check takes the count from the file
// and not the one used for new verifiers.
TEST_F(HistoryGateTest, VerifiersMadeElsewhereVerifyWithTheirOwnCount) {
    for (const char* name : {"outside-210000.histgate", "outside-100000.histgate"}) {
        putGateFile(fixture(name));
        EXPECT_TRUE(HistoryGate::verify(password)) << name;
        EXPECT_FALSE(HistoryGate::verify("пароль-елка 42")) << name << ": no normalisation of ё";
    }
}

// A damaged file keeps the history locked: enabled() goes by the file being there, while verify()
// refuses what it cannot use. Treating damage as no lock would open the history.
TEST_F(HistoryGateTest, AMalformedVerifierRejectsEveryPassword) {
    const Bytes good = fixture("outside-210000.histgate");
    auto withCount = [&](std::uint32_t count) {
        Bytes b = good;
        // Writes the count over bytes 17 to 20, highest byte first. For 99999, which is
        // 0x0001869F, the shifts by 24, 16, 8 and 0 give 00 01 86 9F.
        for (int i = 0; i < 4; ++i) b[17 + i] = static_cast<std::uint8_t>(count >> (24 - 8 * i));
        return b;
    };
    Bytes version = good;
    version[0] = 2;
    Bytes longer = good;
    longer.push_back(0);
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // The length must be exactly 53, so one byte less, one more and none at all are tried. The
    // count 99999 is just below the 100000 that a fixture above verifies with.
    const std::vector<Case> cases = {
        {"version 2", version},
        {"52 bytes", Bytes(good.begin(), good.end() - 1)},
        {"54 bytes", longer},
        {"empty", {}},
        // Bounded, so a damaged file can neither weaken the check nor hold the main thread for hours.
        {"count 0", withCount(0)},
        {"count 1", withCount(1)},
        {"count 99999", withCount(99999)},
        {"count 1000001", withCount(1000001)},
        {"count 2^32-1", withCount(0xFFFFFFFFu)},
    };
    for (const auto& c : cases) {
        putGateFile(c.bytes);
        EXPECT_TRUE(HistoryGate::enabled()) << c.what << ": the file alone decides the lock";
        EXPECT_FALSE(HistoryGate::verify(password)) << c.what;
    }
    std::filesystem::remove(HistoryGate::fileURL());
    // Without a file verify() is false, although promptUnlock() then succeeds at once. A caller
    // has to ask enabled() before reading this as a wrong password.
    EXPECT_FALSE(HistoryGate::verify(password)) << "no verifier";
}

TEST_F(HistoryGateTest, AVerifierThatCannotBeWrittenLeavesTheEarlierOne) {
    ASSERT_TRUE(HistoryGate::setPassword(password));
    const auto before = gateFile();
    // A folder in the verifier's place: the rename onto it fails.
    std::filesystem::remove(HistoryGate::fileURL());
    std::filesystem::create_directory(HistoryGate::fileURL());
    // Makes the folder non-empty, so a plain remove cannot clear it out of the way.
    std::filesystem::create_directory(HistoryGate::fileURL() / "inside");
    EXPECT_FALSE(HistoryGate::setPassword("другой"));
    EXPECT_EQ(loggedStarting("hist gate: не удалось сохранить веритель: ").size(), 1u);
    std::filesystem::remove_all(HistoryGate::fileURL());
    // The test itself removed the earlier verifier to make room for the folder, so its saved bytes
    // go back first.
    putGateFile(*before);
    EXPECT_TRUE(HistoryGate::verify(password));
}

// No answers are queued, since no alert may appear. Disabling still reports success and logs its
// line when there was no lock to remove.
TEST_F(HistoryGateTest, WithoutALockNothingIsAsked) {
    EXPECT_EQ(run(HistoryGate::promptUnlock), true);
    EXPECT_EQ(run(HistoryGate::promptDisable), true);
    EXPECT_TRUE(alerts().empty());
    EXPECT_EQ(activations(), 0);
    EXPECT_EQ(loggedStarting("hist gate: пароль снят").size(), 1u);
}

TEST_F(HistoryGateTest, TheUnlockDialogAsksAgainAfterAPauseWhenThePasswordIsWrong) {
    ASSERT_TRUE(HistoryGate::setPassword(password));
    answer(0, {"не то"});
    answer(0, {password});
    // This clock is virtual, so the pause shows up as an exact difference without the test really
    // waiting.
    const double start = platform::dispatch::Clock::uptime();
    EXPECT_EQ(run(HistoryGate::promptUnlock), true);
    EXPECT_NEAR(platform::dispatch::Clock::uptime() - start, 0.4, 1e-6) << "a wrong password waits 0.4 s";

    ASSERT_EQ(alerts().size(), 2u);
    const auto& first = alerts()[0];
    EXPECT_EQ(first.messageText, L10n::t("hist.lock.title"));
    EXPECT_EQ(first.informativeText, L10n::t("hist.lock.msg"));
    EXPECT_EQ(first.buttons(), (std::vector<std::string>{L10n::t("hist.lock.open"), L10n::t("common.cancel"),
                                                         L10n::t("hist.lock.forgot")}));
    const auto fields = fieldsOf(first);
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0]->frame().width, 240);
    EXPECT_EQ(fields[0]->frame().height, 24);
    EXPECT_EQ(first.initialFirstResponder.get(), fields[0]);
    EXPECT_EQ(alerts()[1].informativeText, L10n::t("hist.lock.wrong"));
    EXPECT_EQ(activations(), 2) << "in front of other applications, each time";

    // The right password is typed but Cancel is pressed: the button decides, not the field.
    answer(1, {password});
    EXPECT_EQ(run(HistoryGate::promptUnlock), false) << "cancel";
    EXPECT_TRUE(HistoryGate::enabled()) << "an unlock is not remembered and removes nothing";
}

TEST_F(HistoryGateTest, ForgottenPasswordCancelledReturnsToTheDialogAndWipedErasesEverything) {
    VoiceHistory::shared().add("секрет", std::nullopt, std::nullopt);
    writeClip("0A1B2C3D-0000-4000-8000-000000000001");
    ASSERT_TRUE(HistoryGate::setPassword(password));

    // Forgotten password, then Cancel in the confirmation, then Cancel in the unlock dialog that
    // comes back: three answers for three alerts.
    answer(2);
    answer(1); // the wipe's confirmation: cancel
    answer(1); // the dialog again: cancel
    EXPECT_EQ(run(HistoryGate::promptUnlock), false);
    ASSERT_EQ(alerts().size(), 3u);
    EXPECT_EQ(alerts()[1].alertStyle, ui::AlertStyle::critical);
    EXPECT_EQ(alerts()[1].messageText, L10n::t("hist.lock.forgot.title"));
    EXPECT_EQ(alerts()[1].informativeText, L10n::t("hist.lock.forgot.confirm"));
    EXPECT_EQ(alerts()[1].buttons(),
              (std::vector<std::string>{L10n::t("hist.lock.forgot.wipe"), L10n::t("common.cancel")}));
    EXPECT_EQ(alerts()[2].informativeText, L10n::t("hist.lock.msg")) << "again, without the error line";
    EXPECT_EQ(activations(), 2) << "only the unlock dialog brings the program to the front";
    EXPECT_FALSE(VoiceHistory::shared().all().empty());

    // This time the confirmation's first button wipes. The prompt then reports true, because no
    // lock is left to hold the caller back.
    answer(2);
    answer(0);
    EXPECT_EQ(run(HistoryGate::promptUnlock), true);
    EXPECT_TRUE(VoiceHistory::shared().all().empty());
    EXPECT_TRUE(clipIds().empty());
    EXPECT_FALSE(std::filesystem::exists(VoiceHistory::fileURL()));
    EXPECT_FALSE(HistoryGate::enabled());
    EXPECT_EQ(loggedStarting("hist gate: «забыл пароль» — история стёрта, пароль снят").size(), 1u);
}

TEST_F(HistoryGateTest, DisablingAsksForThePasswordAndKeepsTheLockOnCancel) {
    ASSERT_TRUE(HistoryGate::setPassword(password));
    answer(1);
    EXPECT_EQ(run(HistoryGate::promptDisable), false);
    EXPECT_TRUE(HistoryGate::enabled());
    answer(0, {password});
    EXPECT_EQ(run(HistoryGate::promptDisable), true);
    EXPECT_FALSE(HistoryGate::enabled());
    // One line for two prompts: the cancelled one logs no removal.
    EXPECT_EQ(loggedStarting("hist gate: пароль снят").size(), 1u);
}

// Length is counted in characters as the user sees them. "ab" with an accented e is four code
// points but three characters and too short, while "abc" with the same letter has four and passes.
// The two fields are compared by canonical equivalence, so é typed as one code point equals e with
// a combining accent.
TEST_F(HistoryGateTest, SettingAPasswordChecksLengthInCharactersAndCanonicalEquality) {
    const std::string eAcute = "\u00e9", eCombining = "e\u0301";
    struct Case {
        const char* what;
        int button;
        std::string first, second;
        bool set;
        const char* refusal; // the refusal alert's text key, or none
    };
    const std::vector<Case> cases = {
        {"cancel", 1, "долгий пароль", "долгий пароль", false, nullptr},
        {"three characters, one with a combining accent", 0, "ab" + eCombining, "ab" + eCombining, false,
         "hist.lock.set.short"},
        {"two fields that differ", 0, "abcd", "abce", false, "hist.lock.set.mismatch"},
        {"four characters", 0, "abc" + eCombining, "abc" + eCombining, true, nullptr},
        {"canonically equal spellings", 0, "caf" + eAcute, "caf" + eCombining, true, nullptr},
    };
    for (const auto& c : cases) {
        // A verifier set by the previous case would make enabled() true for a case that should set
        // none.
        std::filesystem::remove(HistoryGate::fileURL());
        // Starts each case with no alerts shown, which the exact counts below rely on.
        restart();
        answer(c.button, {c.first, c.second});
        EXPECT_EQ(run(HistoryGate::promptSetPassword), c.set) << c.what;
        EXPECT_EQ(HistoryGate::enabled(), c.set) << c.what;
        if (c.set) {
            EXPECT_TRUE(HistoryGate::verify(c.first)) << c.what << ": the first field's text is set";
        }
        // A refusal adds one alert and ends the prompt. The dialog does not come back, unlike the
        // unlock dialog after a wrong password.
        ASSERT_EQ(alerts().size(), c.refusal ? 2u : 1u) << c.what;
        if (c.refusal) {
            EXPECT_EQ(alerts()[1].messageText, L10n::t(c.refusal)) << c.what;
            EXPECT_EQ(alerts()[1].buttons(), std::vector<std::string>{"OK"}) << c.what;
        }
    }

    // The dialog of the last case, whose password was accepted.
    const auto& dialog = alerts()[0];
    EXPECT_EQ(dialog.messageText, L10n::t("hist.lock.set.title"));
    EXPECT_EQ(dialog.informativeText, L10n::t("hist.lock.set.msg"));
    EXPECT_EQ(dialog.buttons(),
              (std::vector<std::string>{L10n::t("hist.lock.set.ok"), L10n::t("common.cancel")}));
    ASSERT_TRUE(dialog.accessoryView);
    EXPECT_EQ(dialog.accessoryView->frame().width, 240);
    // Two fields of height 24 leave 6 for the gap between them.
    EXPECT_EQ(dialog.accessoryView->frame().height, 54);
    const auto fields = fieldsOf(dialog);
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0]->placeholderString, L10n::t("hist.lock.set.p1"));
    EXPECT_EQ(fields[1]->placeholderString, L10n::t("hist.lock.set.p2"));
    // The y axis points up, so the larger y is the higher field.
    EXPECT_GT(fields[0]->frame().y, fields[1]->frame().y) << "the first field is at the top";
    for (auto* field : fields) EXPECT_EQ(field->frame().height, 24);
    EXPECT_EQ(dialog.initialFirstResponder.get(), fields[0]);
    EXPECT_EQ(activations(), 0) << "opened from the settings window, which is in front";
}

} // namespace
} // namespace quorvel::test
