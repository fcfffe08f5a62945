// The bundle's image and movie files are read only through a descriptor that is a regular file: a
// FIFO in their place (or a link to one) fails at once with a line in the application's log instead
// of stalling the main queue.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/audio/Player.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/system/SystemLog.hpp"
#include "platform/ui/Image.hpp"
#include "support/PlatformFixture.hpp"

namespace quorvel::test {
namespace bundle_resource_files {
namespace {

namespace fs = std::filesystem;

class BundleResourceFilesTest : public PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        std::string pattern = (fs::temp_directory_path() / "bundle-files-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        bundle = pattern;
        platform::foundation::Bundle::main().setResourcePath(bundle);
        platform::system::setApplicationLogHook([this](const std::string& line) { lines.push_back(line); });
        lines.clear(); // what earlier tests left waiting for a hook
    }
    void TearDown() override {
        platform::system::setApplicationLogHook({});
        std::error_code ignored;
        fs::remove_all(bundle, ignored);
        PlatformTest::TearDown();
    }
    fs::path bundle;
    std::vector<std::string> lines;
};

// One bundle file and the reading a person's start-up would do with it.
struct BundleFile {
    std::string name;
    std::string file;
    std::string prefix; // of its log line
    std::function<bool(const fs::path&)> reads;
};

std::vector<BundleFile> bundleFiles() {
    using platform::ui::Image;
    return {
        {"the application icon", "AppIcon.png", "картинки",
         [](const fs::path&) { return Image::named(Image::applicationIconName) != nullptr; }},
        {"the menu bar mark", "menubar-mark.png", "картинки",
         [](const fs::path& path) { return Image::fromFile(path) != nullptr; }},
        {"the logo animation", "quorvel-logo-anim.mp4", "видео",
         [](const fs::path& path) { return platform::audio::PlayerItem(path).duration().has_value(); }},
    };
}

TEST_F(BundleResourceFilesTest, TheShippedFilesAreRead) {
    for (const auto& file : bundleFiles()) {
        SCOPED_TRACE(file.name);
        fs::copy_file(fs::path(QUORVEL_RESOURCE_DIR) / file.file, bundle / file.file);
        EXPECT_TRUE(file.reads(bundle / file.file));
    }
    EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
}

TEST_F(BundleResourceFilesTest, AFifoInTheirPlaceFailsAtOnceWithItsLogLine) {
    struct Kind {
        std::string name;
        std::function<void(const fs::path& at)> make;
    };
    const fs::path fifo = "fifo";
    const std::vector<Kind> kinds = {
        // Nobody ever writes into it: a reader that waited would never return.
        {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"a link to a FIFO",
         [&](const fs::path& at) {
             ASSERT_EQ(::mkfifo((bundle / fifo).c_str(), 0600), 0);
             fs::create_symlink(bundle / fifo, at);
         }},
        {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
    };
    for (const auto& file : bundleFiles()) {
        for (const auto& kind : kinds) {
            SCOPED_TRACE(file.name + ", " + kind.name);
            lines.clear();
            const auto at = bundle / file.file;
            kind.make(at);
            EXPECT_FALSE(file.reads(at));
            EXPECT_EQ(lines, std::vector<std::string>{file.prefix + ": на месте файла " + file.file +
                                                      " не обычный файл (папка, FIFO или устройство) — "
                                                      "не читается"});
            std::error_code ignored;
            fs::remove(at, ignored);
            fs::remove(bundle / fifo, ignored);
        }
    }
}

} // namespace
} // namespace bundle_resource_files
} // namespace quorvel::test
