/*
 * Exercises a password store that keeps its items in one JSON file, identified by service and
 * account together. The tests add, read, find and delete items through the keychain functions, and
 * some also inspect or replace the file itself to play a restart, another process or damage. The
 * fixture removes the whole folder before each test, so each starts with an empty keychain.
 * Simulated results and the user-interaction switch live in the process and end with resetProcess,
 * while stored items survive it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/FileLocations.hpp"
#include "platform/keychain/Keychain.hpp"
#include "platform/system/Files.hpp"
#include "support/PlatformFixture.hpp"

namespace platform::keychain {
namespace {

namespace fs = std::filesystem;

// These two paths must match the ones the keychain uses: the fixture cleans up through them, and
// several tests read or replace the file there.
fs::path keychainTestFolder() { return foundation::FileLocations::applicationSupport() / "Keychains"; }
fs::path keychainTestFile() { return keychainTestFolder() / "login-keychain.json"; }

GenericPassword keychainTestItem(std::string service, std::string account, std::vector<std::uint8_t> data,
                                 Accessibility accessibility = Accessibility::whenUnlocked) {
    return {std::move(service), std::move(account), std::move(data), accessibility};
}

// The test binary shares one home: every test starts with no keychain file.
class KeychainTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        std::error_code ec;
        // Removes the folder and not just the file, because its mode is tested too and one test
        // requires that it can create the folder itself. A folder that isn't there is no error for
        // remove_all.
        fs::remove_all(keychainTestFolder(), ec);
    }
};

TEST_F(KeychainTest, AnItemIsAddedOnceReadAndDeleted) {
    // No file exists yet. That counts as an empty keychain, so the answer is errSecItemNotFound
    // and not errSecIO.
    EXPECT_EQ(copyGenericPassword("svc", "acct").status, errSecItemNotFound);
    EXPECT_EQ(deleteGenericPassword("svc", "acct"), errSecItemNotFound);

    ASSERT_EQ(addGenericPassword(keychainTestItem("svc", "acct", {1, 2, 3})), errSecSuccess);
    auto read = copyGenericPassword("svc", "acct");
    EXPECT_EQ(read.status, errSecSuccess);
    EXPECT_EQ(read.data, (std::vector<std::uint8_t>{1, 2, 3}));

    // A second add neither replaces nor doubles the item.
    EXPECT_EQ(addGenericPassword(keychainTestItem("svc", "acct", {9})), errSecDuplicateItem);
    EXPECT_EQ(copyGenericPassword("svc", "acct").data, (std::vector<std::uint8_t>{1, 2, 3}));

    EXPECT_EQ(deleteGenericPassword("svc", "acct"), errSecSuccess);
    EXPECT_EQ(copyGenericPassword("svc", "acct").status, errSecItemNotFound);
    EXPECT_TRUE(copyGenericPassword("svc", "acct").data.empty());
    EXPECT_EQ(deleteGenericPassword("svc", "acct"), errSecItemNotFound);
}

TEST_F(KeychainTest, ItemsAreToldApartByServiceAndAccount) {
    ASSERT_EQ(addGenericPassword(keychainTestItem("a", "x", {1})), errSecSuccess);
    ASSERT_EQ(addGenericPassword(keychainTestItem("a", "y", {2})), errSecSuccess);
    ASSERT_EQ(addGenericPassword(keychainTestItem("b", "x", {3})), errSecSuccess);
    EXPECT_EQ(copyGenericPassword("a", "x").data, std::vector<std::uint8_t>{1});
    EXPECT_EQ(copyGenericPassword("a", "y").data, std::vector<std::uint8_t>{2});
    EXPECT_EQ(copyGenericPassword("b", "x").data, std::vector<std::uint8_t>{3});
    // Both names are in use, but never together: an item is found only by the exact pair.
    EXPECT_EQ(copyGenericPassword("b", "y").status, errSecItemNotFound);

    // Deleting one pair must leave its neighbours, the one with the same service and the one with
    // the same account.
    ASSERT_EQ(deleteGenericPassword("a", "x"), errSecSuccess);
    EXPECT_EQ(copyGenericPassword("a", "x").status, errSecItemNotFound);
    EXPECT_EQ(copyGenericPassword("a", "y").data, std::vector<std::uint8_t>{2});
    EXPECT_EQ(copyGenericPassword("b", "x").data, std::vector<std::uint8_t>{3});
}

TEST_F(KeychainTest, TheAccessibilityClassIsKept) {
    EXPECT_FALSE(findGenericPassword("svc", "whenUnlocked").has_value());
    const Accessibility all[] = {Accessibility::whenUnlocked, Accessibility::afterFirstUnlock,
                                 Accessibility::whenUnlockedThisDeviceOnly,
                                 Accessibility::afterFirstUnlockThisDeviceOnly,
                                 Accessibility::whenPasscodeSetThisDeviceOnly};
    for (auto accessibility : all) {
        // The class's number serves as the account, which gives each class an item of its own
        // under one service.
        const std::string account = std::to_string(static_cast<int>(accessibility));
        ASSERT_EQ(addGenericPassword(keychainTestItem("svc", account, {7}, accessibility)), errSecSuccess);
    }
    // Reads back only after all the adds, so a class overwritten by a later add would show.
    for (auto accessibility : all) {
        SCOPED_TRACE(static_cast<int>(accessibility));
        auto item = findGenericPassword("svc", std::to_string(static_cast<int>(accessibility)));
        ASSERT_TRUE(item.has_value());
        EXPECT_EQ(item->accessibility, accessibility);
        EXPECT_EQ(item->data, std::vector<std::uint8_t>{7});
    }
}

TEST_F(KeychainTest, TheFileIsTheOwnersAloneInAFolderOfTheirOwn) {
    ASSERT_EQ(addGenericPassword(keychainTestItem("svc", "acct", {1})), errSecSuccess);
    EXPECT_EQ(system::fileMode(keychainTestFolder()), mode_t{0700});
    EXPECT_EQ(system::fileMode(keychainTestFile()), mode_t{0600});
    ASSERT_EQ(deleteGenericPassword("svc", "acct"), errSecSuccess);
    // Deleting the last item leaves the file in place, and the change must not widen its mode.
    EXPECT_EQ(system::fileMode(keychainTestFile()), mode_t{0600});
}

TEST_F(KeychainTest, AFolderOthersCanEnterIsNotUsed) {
    ASSERT_TRUE(fs::create_directories(keychainTestFolder()));
    // Sets mode 0755 outright, so the umask of the test run has no say in it.
    fs::permissions(keychainTestFolder(), fs::perms::owner_all | fs::perms::group_read |
                                              fs::perms::group_exec | fs::perms::others_read |
                                              fs::perms::others_exec);
    // The add is refused before anything is written, so no password lands in a folder that others
    // can list.
    EXPECT_EQ(addGenericPassword(keychainTestItem("svc", "acct", {1})), errSecIO);
    EXPECT_FALSE(fs::exists(keychainTestFile()));
}

TEST_F(KeychainTest, AnyBytesSurviveARestart) {
    // Holds each byte value once, 0 to 255, so zero bytes and sequences that are not UTF-8 must
    // pass through the JSON file unharmed.
    std::vector<std::uint8_t> key(256);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
    ASSERT_EQ(
        addGenericPassword(keychainTestItem("svc", "key", key, Accessibility::whenUnlockedThisDeviceOnly)),
        errSecSuccess);
    ASSERT_EQ(addGenericPassword(keychainTestItem("svc", "empty", {})), errSecSuccess);

    // From here the answers have to come from the file and not from memory.
    quorvel::test::resetProcess();

    EXPECT_EQ(copyGenericPassword("svc", "key").data, key);
    auto empty = copyGenericPassword("svc", "empty");
    // An empty password is a valid item; only the status tells it from a missing one, whose data
    // is empty too.
    EXPECT_EQ(empty.status, errSecSuccess);
    EXPECT_TRUE(empty.data.empty());
    EXPECT_EQ(findGenericPassword("svc", "key")->accessibility, Accessibility::whenUnlockedThisDeviceOnly);
}

// Another process's change is seen at the next call: nothing is kept from an earlier read.
TEST_F(KeychainTest, EveryCallReadsTheFileAfresh) {
    ASSERT_EQ(addGenericPassword(keychainTestItem("svc", "theirs", {5})), errSecSuccess);
    // Keeps the file's bytes while the item is in it. Writing them back after the delete looks
    // like another process adding the item.
    const auto written = system::readFile(keychainTestFile());
    ASSERT_TRUE(written.has_value());
    ASSERT_EQ(deleteGenericPassword("svc", "theirs"), errSecSuccess);
    ASSERT_EQ(copyGenericPassword("svc", "theirs").status, errSecItemNotFound);

    ASSERT_TRUE(system::writeFileAtomically(keychainTestFile(), *written, 0600));
    EXPECT_EQ(copyGenericPassword("svc", "theirs").data, std::vector<std::uint8_t>{5});
    // Adding reads the file again as well: this process deleted the item last, yet finds it a
    // duplicate.
    EXPECT_EQ(addGenericPassword(keychainTestItem("svc", "theirs", {6})), errSecDuplicateItem);
}

// Six threads add eight items each to the same file, 48 in all. Every add has to keep what the
// others wrote, so adds that overlapped without waiting for each other could lose items.
TEST_F(KeychainTest, ConcurrentAddsAllLand) {
    constexpr int threads = 6, perThread = 8;
    std::vector<std::thread> workers;
    // Each thread counts in its own slot, so no lock is needed, and the counts are read only after
    // the joins.
    std::vector<int> failures(threads, 0);
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t, &failures] {
            for (int i = 0; i < perThread; ++i) {
                auto item =
                    keychainTestItem("svc", std::to_string(t) + "-" + std::to_string(i), {std::uint8_t(t)});
                if (addGenericPassword(item) != errSecSuccess) ++failures[t];
            }
        });
    for (auto& w : workers) w.join();
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(failures[t], 0);
        // A successful status isn't enough, since a later write could still have dropped the item;
        // each one is read back.
        for (int i = 0; i < perThread; ++i)
            EXPECT_EQ(copyGenericPassword("svc", std::to_string(t) + "-" + std::to_string(i)).status,
                      errSecSuccess);
    }
}

// The contents fail at different depths: no JSON, the wrong type at the top or under "items", then
// single items with data that isn't hex, an odd number of digits ("010"), an unknown class or no
// account. One bad item makes the whole file unusable, even for adding a different one.
TEST_F(KeychainTest, ADamagedFileAnswersErrSecIOAndIsLeftAlone) {
    const std::string contents[] = {
        "not json",
        "[]",
        R"({"items": 5})",
        R"({"items": [{"service": "svc", "account": "acct", "data": "zz", "accessibility": "whenUnlocked"}]})",
        R"({"items": [{"service": "svc", "account": "acct", "data": "010", "accessibility": "whenUnlocked"}]})",
        R"({"items": [{"service": "svc", "account": "acct", "data": "01", "accessibility": "always"}]})",
        R"({"items": [{"service": "svc", "data": "01", "accessibility": "whenUnlocked"}]})",
    };
    for (const auto& content : contents) {
        SCOPED_TRACE(content);
        // The folder has to be private, or errSecIO could come from its mode and not from the
        // damaged content.
        ASSERT_TRUE(system::createPrivateDirectories(keychainTestFolder()));
        ASSERT_TRUE(system::writeFileAtomically(keychainTestFile(), content, 0600));
        EXPECT_EQ(copyGenericPassword("svc", "acct").status, errSecIO);
        // This call has no status to give, so a damaged file looks like a missing item here;
        // copyGenericPassword tells them apart.
        EXPECT_FALSE(findGenericPassword("svc", "acct").has_value());
        EXPECT_EQ(addGenericPassword(keychainTestItem("svc", "other", {1})), errSecIO);
        EXPECT_EQ(deleteGenericPassword("svc", "acct"), errSecIO);
        // Treating damage as an empty keychain would let the next add overwrite whatever could
        // still be recovered.
        EXPECT_EQ(system::readFile(keychainTestFile()), content);
    }
}

// The byte 0xff never occurs in UTF-8, and 0xc3 starts a two-byte character that is cut off here.
// The last check shows that the bad byte wasn't simply dropped, which would have stored the item
// as "svc" and "acct".
TEST_F(KeychainTest, NamesThatAreNotUtf8AreRefused) {
    EXPECT_EQ(addGenericPassword(keychainTestItem("svc\xff", "acct", {1})), errSecParam);
    EXPECT_EQ(addGenericPassword(keychainTestItem("svc", "\xc3", {1})), errSecParam);
    EXPECT_EQ(copyGenericPassword("svc", "acct").status, errSecItemNotFound);
}

TEST_F(KeychainTest, SimulatedReadsAndAddsGoUntilTheReset) {
    ASSERT_EQ(addGenericPassword(keychainTestItem("svc", "acct", {1, 2, 3})), errSecSuccess);

    simulation().readStatus = errSecInteractionNotAllowed;
    auto refused = copyGenericPassword("svc", "acct");
    EXPECT_EQ(refused.status, errSecInteractionNotAllowed);
    EXPECT_TRUE(refused.data.empty());
    simulation().readStatus.reset();

    // Replaces the data of an item that exists; an account that doesn't still answers
    // errSecItemNotFound.
    simulation().readData = std::vector<std::uint8_t>(31, 0xaa);
    auto shortened = copyGenericPassword("svc", "acct");
    EXPECT_EQ(shortened.status, errSecSuccess);
    EXPECT_EQ(shortened.data, std::vector<std::uint8_t>(31, 0xaa));
    EXPECT_EQ(copyGenericPassword("svc", "none").status, errSecItemNotFound);

    simulation().addStatus = errSecIO;
    EXPECT_EQ(addGenericPassword(keychainTestItem("svc", "new", {4})), errSecIO);
    EXPECT_FALSE(findGenericPassword("svc", "new").has_value());

    // The simulated data and add status are still set here, so the reset has to clear them.
    // Reading 1, 2, 3 again shows that the simulated bytes never reached the file.
    quorvel::test::resetProcess();
    EXPECT_EQ(copyGenericPassword("svc", "acct").data, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(addGenericPassword(keychainTestItem("svc", "new", {4})), errSecSuccess);
}

TEST_F(KeychainTest, UserInteractionIsAllowedUntilSwitchedOffAndAfterAReset) {
    EXPECT_TRUE(userInteractionAllowed());
    ASSERT_EQ(addGenericPassword(keychainTestItem("svc", "acct", {1})), errSecSuccess);
    setUserInteractionAllowed(false);
    EXPECT_FALSE(userInteractionAllowed());
    // The file needs no dialog: reads go through either way.
    EXPECT_EQ(copyGenericPassword("svc", "acct").status, errSecSuccess);
    setUserInteractionAllowed(true);
    EXPECT_TRUE(userInteractionAllowed());
    // Switched off once more so that the true after the reset comes from the reset and not from
    // the earlier call.
    setUserInteractionAllowed(false);
    quorvel::test::resetProcess();
    EXPECT_TRUE(userInteractionAllowed());
}

} // namespace
} // namespace platform::keychain
