// The program's own entry among the running applications: kept between looks, yet its name follows
// the bundle on disk and a replaced information string.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/foundation/Bundle.hpp"
#include "platform/sim/SimUiBackend.hpp"
#include "platform/ui/Workspace.hpp"
#include "support/PlatformFixture.hpp"

namespace {

using platform::foundation::Bundle;
using Path = std::filesystem::path;

// Gives a test an empty scratch folder for its bundles, with helpers that write an Info.plist in
// two ways and read the name the workspace then shows for this process.
class SimOwnEntryTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // The process id keeps the folder apart from that of another run, and whatever an earlier
        // run left there is removed first.
        root = Path(::testing::TempDir()) / ("own-entry-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
    }
    void TearDown() override {
        PlatformTest::TearDown();
        std::filesystem::remove_all(root);
    }

    // The name goes into the XML as it is, so it must not hold characters such as < or &.
    static std::string plist(const std::string& name) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleName</key><string>" +
               name + "</string></dict></plist>\n";
    }
    // Makes the folders if they are missing, so it serves both to create a bundle and to change
    // one. An existing file is truncated and stays the same file, unlike in writeByRename.
    static void writeInPlace(const Path& bundle, const std::string& name) {
        std::filesystem::create_directories(bundle / "Contents");
        std::ofstream(bundle / "Contents" / "Info.plist", std::ios::trunc) << plist(name);
    }
    // As an install does: the new file is written beside the old one and renamed over it.
    static void writeByRename(const Path& bundle, const std::string& name) {
        // The new file lies in the same folder as the old one, so the rename swaps it in as a
        // whole and a reader never finds it half written.
        const Path fresh = bundle / "Contents" / "Info.plist.new";
        std::ofstream(fresh) << plist(name);
        std::filesystem::rename(fresh, bundle / "Contents" / "Info.plist");
    }

    // The iterator holds a descriptor of its own while it counts. That one is in every result, so
    // two counts can still be compared.
    static std::size_t openDescriptors() {
        std::size_t n = 0;
        for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
        return n;
    }

    // The count once it has held for 50 ms (at most about a second).
    static std::size_t settledDescriptors() {
        std::size_t count = openDescriptors();
        for (int held = 0, i = 0; held < 5 && i < 100; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const std::size_t now = openDescriptors();
            // A reading that differs sets the run back to zero and becomes the value to hold. Five
            // equal readings in a row, 10 ms apart, end the loop; after 100 rounds the last
            // reading is returned even if it never settled.
            held = now == count ? held + 1 : 0;
            count = now;
        }
        return count;
    }

    static std::string ownName() {
        auto apps = platform::ui::Workspace::shared().runningApplications();
        EXPECT_FALSE(apps.empty());
        // The check above only records a failure, and back() on an empty list is undefined, so
        // leave here.
        if (apps.empty()) return {};
        EXPECT_EQ(apps.back().pid, ::getpid());
        return apps.back().localizedName;
    }
    // A change on disk is seen once the folder watch read it; the bound only keeps a broken watch
    // from hanging the run.
    static std::string ownNameOnceItIs(const std::string& expected) {
        std::string name;
        // The pauses alone make this bound at least ten seconds. When it runs out, the last name
        // seen is returned, so the caller's comparison shows what was there instead.
        for (int i = 0; i < 10'000; ++i) {
            name = ownName();
            if (name == expected) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return name;
    }

    Path root;
};

TEST_F(SimOwnEntryTest, LooksOpenNoDescriptorAndReadTheBundleAgainOnlyForItsOwnInformation) {
    const Path bundle = root / "Quorvel.app";
    writeInPlace(bundle, "Кворвел");
    Bundle::main().setBundlePath(bundle);
    // The read counter is compared with this starting value, since earlier tests in the same
    // process may have raised it.
    const auto reads = platform::sim::ownEntryReads();
    // The first look starts the watch's thread; what the rest of the process opens meanwhile on its
    // own threads settles before the count.
    EXPECT_EQ(ownName(), "Кворвел");
    const auto descriptors = settledDescriptors();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ownName(), "Кворвел");
    EXPECT_EQ(openDescriptors(), descriptors);
    // Six looks have been made by now, and only the first one read the bundle.
    EXPECT_EQ(platform::sim::ownEntryReads(), reads + 1);

    // Beside the bundle, in it and in its Contents, but not its information: nothing to read again,
    // however long one looks.
    std::filesystem::create_directories(root / "Other.app" / "Contents");
    std::ofstream(root / "Other.app" / "Contents" / "Info.plist") << plist("Other");
    std::filesystem::create_directories(bundle / "Resources");
    std::ofstream(bundle / "Contents" / "PkgInfo") << "APPL????";
    std::ofstream(bundle / "Contents" / "Info.plist.new") << plist("Quorvel Beta");
    // The pauses give the folder watch time to notice the changes above, so a needless reading
    // would show in the counter.
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(ownName(), "Кворвел");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(platform::sim::ownEntryReads(), reads + 1);

    std::filesystem::rename(bundle / "Contents" / "Info.plist.new", bundle / "Contents" / "Info.plist");
    EXPECT_EQ(ownNameOnceItIs("Quorvel Beta"), "Quorvel Beta");
    // The name may have been asked for many times until it changed, yet the rename costs exactly
    // one more reading.
    EXPECT_EQ(platform::sim::ownEntryReads(), reads + 2);
    EXPECT_EQ(openDescriptors(), descriptors);
}

TEST_F(SimOwnEntryTest, TheNameFollowsTheInfoPlistAsItAndItsBundleComeChangeAndGo) {
    const Path bundle = root / "Quorvel.app";
    const Path staged = root / "staged.app";
    Bundle::main().setBundlePath(bundle);
    // Nothing exists at the bundle path yet, and the name still has a value. The second look must
    // give the same one.
    EXPECT_EQ(ownName(), "Quorvel");
    EXPECT_EQ(ownName(), "Quorvel");

    // A change on disk and the name that must show after it; the label goes into the failure
    // message.
    struct Step {
        const char* what;
        std::function<void()> apply;
        const char* name;
    };
    // The order matters, because a step starts from what the one before it left on disk. After the
    // first step, which keeps the name, the expected name always differs from the one before, so
    // the poll can't pass on the old value.
    const Step steps[] = {
        {"the bundle made", [&] { std::filesystem::create_directories(bundle); }, "Quorvel"},
        {"written in place", [&] { writeInPlace(bundle, "Кворвел"); }, "Кворвел"},
        {"renamed over", [&] { writeByRename(bundle, "Quorvel Beta"); }, "Quorvel Beta"},
        {"rewritten in place", [&] { writeInPlace(bundle, "Q3"); }, "Q3"},
        {"the bundle replaced whole",
         [&] {
             // The new bundle is complete before the old one is removed, so the rename brings in
             // folder and Info.plist together.
             writeInPlace(staged, "Staged");
             std::filesystem::remove_all(bundle);
             std::filesystem::rename(staged, bundle);
         },
         "Staged"},
        {"the bundle removed", [&] { std::filesystem::remove_all(bundle); }, "Quorvel"},
        {"the bundle made again", [&] { writeInPlace(bundle, "Again"); }, "Again"},
    };
    for (const auto& step : steps) {
        step.apply();
        EXPECT_EQ(ownNameOnceItIs(step.name), step.name) << step.what;
    }
}

// These changes go through the Bundle object and not the disk, so the name is compared after a
// single look, without polling for it.
TEST_F(SimOwnEntryTest, AReplacedNameOrAnotherBundleShowsAtTheNextLook) {
    const Path bundle = root / "Quorvel.app";
    writeInPlace(bundle, "OnDisk");
    const Path other = root / "Other.app";
    writeInPlace(other, "Other");
    auto& info = Bundle::main();
    info.setBundlePath(bundle);
    EXPECT_EQ(ownName(), "OnDisk");

    struct Step {
        const char* what;
        // A plain function pointer takes only lambdas without captures, so the bundle and the
        // other path are passed in as arguments.
        void (*apply)(Bundle&, const Path&);
        const char* name;
    };
    // The steps build on one another. After reset() the name is Quorvel and not OnDisk, although
    // the bundle named OnDisk is still in the scratch folder.
    const Step steps[] = {
        {"replaced", [](Bundle& b, const Path&) { b.setInfoString("CFBundleName", "Replaced"); }, "Replaced"},
        {"removed", [](Bundle& b, const Path&) { b.setInfoString("CFBundleName", std::nullopt); }, "Quorvel"},
        {"disk again", [](Bundle& b, const Path&) { b.reset(); }, "Quorvel"},
        {"other bundle", [](Bundle& b, const Path& o) { b.setBundlePath(o); }, "Other"},
    };
    for (const auto& step : steps) {
        step.apply(info, other);
        EXPECT_EQ(ownName(), step.name) << step.what;
    }
}

} // namespace
