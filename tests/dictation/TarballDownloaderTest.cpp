// The one-shot downloader: the caller is resumed once, with true only when the body is in place.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dictation/TarballDownloader.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "tests/dictation/ModelDownloadFixture.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

// Fetches archives from a fake hub and checks three endings: a stored body, a stored error page
// and a refused connection. The download call returns its verdict directly, while progress reports
// are queued and arrive once the scheduler is run. The tests share one temporary path, so TearDown
// deletes it before the base fixture is taken down.
class TarballDownloaderTest : public ModelDownloadTest {
  protected:
    void TearDown() override {
        std::error_code ignored;
        fs::remove(destination, ignored);
        ModelDownloadTest::TearDown();
    }
    static platform::foundation::URL at(const std::string& address) {
        return *platform::foundation::URL::fromString(address);
    }
    fs::path destination = platform::foundation::FileLocations::temporary() / "quorvel-tarball-test.tar.gz";
};

TEST_F(TarballDownloaderTest, BodyReplacesTheDestinationWithProgressOnTheMainQueue) {
    // The old file makes the final comparison prove replacement: appending would leave its 16
    // bytes in front of the 200000 new ones.
    std::ofstream(destination) << "an older archive";
    const std::string body(200000, 'z');
    hub.file("/a.tar.gz", body);
    std::vector<double> progress;
    EXPECT_TRUE(TarballDownloader::download(at(hub.url("/a.tar.gz")), destination,
                                            [&](double f) { progress.push_back(f); }));
    EXPECT_TRUE(progress.empty()) << "progress waits for the main queue";
    platform::dispatch::Scheduler::runUntilIdle();
    ASSERT_FALSE(progress.empty());
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    std::ifstream in(destination, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), body);
}

TEST_F(TarballDownloaderTest, AnErrorPageIsStoredLikeAnyBody) {
    // Status 404 still gives true, because the answer tells whether a body was stored; it does not
    // show that the file is an archive.
    hub.html("/a.tar.gz", "<html>gone</html>", 404);
    EXPECT_TRUE(TarballDownloader::download(at(hub.url("/a.tar.gz")), destination, {}));
    EXPECT_TRUE(fs::exists(destination));
}

TEST_F(TarballDownloaderTest, TransportFailureIsLoggedAndAnsweredOnce) {
    std::string closedAddress;
    {
        // The hub is destroyed at the end of this block, leaving a well-formed address that nobody
        // serves.
        FakeHub closed;
        closedAddress = closed.url("/a.tar.gz");
    }
    EXPECT_FALSE(TarballDownloader::download(at(closedAddress), destination, {}));
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_EQ(loggedWith("tarball"),
              std::vector<std::string>{"tarball download error: Could not connect to the server."});
}

} // namespace
} // namespace quorvel::test
