// The bundle's version and build stamp come from the Info.plist of the bundle folder when it has
// one, so that a bundle exchanged under the running program shows its new version at the next look.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "support/PlatformFixture.hpp"

namespace bundle_test {

namespace fs = std::filesystem;
using platform::foundation::Bundle;

class BundleInfoTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        root = platform::foundation::FileLocations::temporary() / "bundle-info";
        fs::remove_all(root);
        fs::create_directories(root);
        // What the build says, with no Info.plist where the bundle is.
        Bundle::main().setBundlePath(root / "Nothing.app");
        buildVersion = Bundle::main().shortVersion();
        buildStamp = Bundle::main().buildStamp();
    }
    void TearDown() override {
        PlatformTest::TearDown();
        fs::remove_all(root);
    }

    fs::path makeBundle(const std::string& name, const std::string& dict) {
        const fs::path bundle = root / name;
        fs::create_directories(bundle / "Contents");
        std::ofstream(bundle / "Contents" / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" << dict
            << "</dict></plist>\n";
        return bundle;
    }

    fs::path root;
    std::string buildVersion, buildStamp;
};

TEST_F(BundleInfoTest, VersionAndStampComeFromTheInfoPlistElseFromTheBuild) {
    ASSERT_FALSE(buildVersion.empty());
    struct Case {
        const char* name;
        std::string dict;
        std::string version, stamp, bundleVersion;
    };
    const Case cases[] = {
        {"full",
         "<key>CFBundleShortVersionString</key><string>9.0</string><key>CFBundleVersion</key>"
         "<string>900</string><key>QuorvelBuildStamp</key><string>abc123</string>",
         "9.0", "abc123", "900"},
        // A key the file lacks, or carries as another type, is the build's.
        {"version only", "<key>CFBundleShortVersionString</key><string>9.1</string>", "9.1", buildStamp, ""},
        {"stamp as a number", "<key>QuorvelBuildStamp</key><integer>7</integer>", buildVersion, buildStamp,
         ""},
        {"not a property list", "<dict", buildVersion, buildStamp, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bundle::main().setBundlePath(makeBundle(std::string(c.name) + ".app", c.dict));
        EXPECT_EQ(Bundle::main().shortVersion(), c.version);
        EXPECT_EQ(Bundle::main().buildStamp(), c.stamp);
        EXPECT_EQ(Bundle::main().infoString("CFBundleShortVersionString"), c.version);
        EXPECT_EQ(Bundle::main().infoString("CFBundleVersion").value_or(""), c.bundleVersion);
    }
}

TEST_F(BundleInfoTest, ABundleExchangedInPlaceIsReadAgainAndAReplacedStringStillWins) {
    const auto installed =
        makeBundle("Quorvel.app", "<key>CFBundleShortVersionString</key><string>8.0</string>");
    Bundle::main().setBundlePath(installed);
    EXPECT_EQ(Bundle::main().shortVersion(), "8.0");
    // An update puts another folder where the bundle was.
    const auto update = makeBundle("staged.app", "<key>CFBundleShortVersionString</key><string>9.0</string>");
    fs::rename(installed, root / "old.app");
    fs::rename(update, installed);
    EXPECT_EQ(Bundle::main().shortVersion(), "9.0");
    Bundle::main().setInfoString("CFBundleShortVersionString", "7.7");
    EXPECT_EQ(Bundle::main().infoString("CFBundleShortVersionString"), "7.7");
    // The bundle gone: the build's values again.
    fs::remove_all(installed);
    EXPECT_EQ(Bundle::main().shortVersion(), buildVersion);
}

} // namespace bundle_test
