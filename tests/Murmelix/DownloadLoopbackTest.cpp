/*
 * Runs the download functions through CurlTransport against a FakeHub on loopback and checks what
 * lands on disk and which requests the hub saw. Each test registers the hub's answers first, then
 * downloads, then reads the request log or the scratch folder. The set-up points both the
 * transport and the registry's base URL at the hub, and both must be in place before a download
 * starts.
 */
#include <gtest/gtest.h>

#include "HubFixture.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/ReceivedFile.hpp"
#include "platform/net/CurlTransport.hpp"
#include "support/FakeHub.hpp"

namespace {

namespace fs = std::filesystem;
namespace DownloadUtils = murmelix::DownloadUtils;
using platform::foundation::URL;

// The real transport against the tests' hub on loopback.
class DownloadLoopbackTest : public murmelix::test::HubTest {
  protected:
    void SetUp() override {
        // The base set-up goes first, so that the transport and base URL given below are the last
        // ones set and stay in use.
        HubTest::SetUp();
        DownloadUtils::useTransport(std::make_shared<platform::net::CurlTransport>());
        murmelix::ModelRegistry::setBaseURL(fake.baseURL());
    }
    quorvel::test::FakeHub fake;
};

TEST_F(DownloadLoopbackTest, TheTokenDoesNotFollowARedirectToAnotherHost) {
    ::setenv("HF_TOKEN", "hf_loopback_secret", 1);
    // Both addresses lead to the same hub, so its log shows both hops. Only the host name
    // "localhost" makes the target another host.
    fake.redirect("/Vorthane/x/resolve/main/config.json", fake.url("/elsewhere/config.json", "localhost"));
    fake.file("/elsewhere/config.json", "{}");
    auto body = DownloadUtils::fetchHuggingFaceFile(
        *URL::fromString(fake.url("/Vorthane/x/resolve/main/config.json")), "config.json", 1, 0.0);
    EXPECT_EQ(std::string(body.begin(), body.end()), "{}");
    const auto requests = fake.requests();
    // Ends the test on a wrong count, because requests[0] and requests[1] are read next.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer hf_loopback_secret");
    EXPECT_EQ(requests[1].path, "/elsewhere/config.json");
    EXPECT_EQ(requests[1].header("Authorization"), std::nullopt);
    EXPECT_EQ(everythingLogged().find("hf_loopback_secret"), std::string::npos);
}

TEST_F(DownloadLoopbackTest, ARepositoryServedThroughRedirectsArrivesWholeAndChecked) {
    ::setenv("HUGGING_FACE_HUB_TOKEN", "hf_loopback_secret", 1);
    std::vector<quorvel::test::HubFile> files;
    for (const char* bundle :
         {"Decoder.mlmodelc", "Encoder.mlmodelc", "JointDecisionv3.mlmodelc", "Preprocessor.mlmodelc"})
        files.push_back(
            {std::string(bundle) + "/coremldata.bin", std::string("bytes of ") + bundle, 0, false});
    // 3u << 20 is 3,145,728 bytes, given as a length with an empty body. It must stay the last
    // entry, because files.back() supplies the expected digest below.
    files.push_back({"Encoder.mlmodelc/weights/weight.bin", {}, 3u << 20, true});
    fake.repository("Vorthane/parakeet-tdt-0.6b-v3-coreml", files, true);
    std::vector<DownloadUtils::DownloadProgress> reports;
    DownloadUtils::downloadRepo(murmelix::Repo::parakeetV3, scratch / "store", {}, {},
                                [&](const DownloadUtils::DownloadProgress& p) { reports.push_back(p); });
    const fs::path folder = scratch / "store" / "parakeet-tdt-0.6b-v3";
    EXPECT_EQ(fs::file_size(folder / "Encoder.mlmodelc" / "weights" / "weight.bin"), 3u << 20);
    EXPECT_EQ(murmelix::ReceivedFile::sha256Hex(folder / "Encoder.mlmodelc" / "weights" / "weight.bin"),
              quorvel::test::FakeHub::sha256Hex(files.back()));
    ASSERT_FALSE(reports.empty());
    // Fetching fills only the first half of the progress scale, so a finished download reports
    // 0.5.
    EXPECT_EQ(reports.back().fractionCompleted, 0.5);
    // Unlike the redirect to another host above, every request here has to carry the token.
    for (const auto& r : fake.requests())
        EXPECT_EQ(r.header("Authorization"), "Bearer hf_loopback_secret") << r.path;
}

TEST_F(DownloadLoopbackTest, AFileWhoseDigestDiffersFromItsListingIsNotPutInPlace) {
    const std::string repo = "Vorthane/parakeet-tdt-0.6b-v3-coreml";
    std::vector<quorvel::test::HubFile> files = {{"Encoder.mlmodelc/weight.bin", "the real bytes", 0, true}};
    fake.repository(repo, files);
    // Comes after repository(), so that the listing still describes the first bytes while the file
    // request gets this body.
    fake.file("/" + repo + "/resolve/main/Encoder.mlmodelc/weight.bin", "other bytes!!");
    try {
        DownloadUtils::downloadRepo(murmelix::Repo::parakeetV3, scratch / "store", {}, {"Encoder.mlmodelc"});
        ADD_FAILURE() << "no error";
    } catch (const DownloadUtils::HuggingFaceDownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadUtils::HuggingFaceDownloadErrorKind::downloadFailed);
        EXPECT_EQ(e.path(), "Encoder.mlmodelc/weight.bin");
    }
    EXPECT_FALSE(fs::exists(scratch / "store" / "parakeet-tdt-0.6b-v3" / "Encoder.mlmodelc" / "weight.bin"));
}

} // namespace
