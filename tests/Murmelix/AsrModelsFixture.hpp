/*
 * Gives a model-loading test control of what a load finds and a record of what it does. SetUp
 * points the downloader and the registry at a fake hub and registers a recording model under each
 * bundle name, so bundles can be opened without a real model runtime. A test then fills the disk
 * or the hub, runs the load, and reads the hub's requests, the open log and the captured log
 * lines.
 */
#pragma once
// A model store in the scratch folder for the Parakeet model set's tests: fake bundles on disk,
// recording models registered for every Parakeet bundle name, the tests' hub on loopback, and the
// set's own log lines.

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "HubFixture.hpp"
#include "Murmelix/AsrModels.hpp"
#include "platform/net/CurlTransport.hpp"
#include "support/FakeHub.hpp"
#include "support/MlFixture.hpp"

namespace murmelix::test {

class AsrModelsTest : public HubTest {
  protected:
    // A bundle whose name is not listed here gets no recording model and would fail to open, so a
    // bundle name new to the model sets has to be added.
    static inline const std::vector<std::string> bundleNames = {
        "Preprocessor.mlmodelc",    "Encoder.mlmodelc",   "EncoderInt4.mlmodelc",
        "Decoder.mlmodelc",         "Decoderv2.mlmodelc", "JointDecision.mlmodelc",
        "JointDecisionv3.mlmodelc", "Jointerv2.mlmodelc", "CtcHead.mlmodelc"};

    void SetUp() override {
        HubTest::SetUp();
        DownloadUtils::useTransport(std::make_shared<platform::net::CurlTransport>());
        ModelRegistry::setBaseURL(fake.baseURL());
        for (const std::string& name : bundleNames)
            registrations.push_back(quorvel::test::registerRecordingModel(name, opens));
    }

    std::filesystem::path store() const { return scratch / "store"; }
    std::filesystem::path folder(AsrModelVersion version) const {
        return store() / folderName(repo(version));
    }

    static void write(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // Every bundle the version's folder needs, and its vocabulary.
    void setOnDisk(AsrModelVersion version,
                   ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8,
                   const std::string& vocabulary = R"(["a","b"])") {
        // requiredModels leaves out the fused family's CTC head, so a test that wants it on disk
        // adds it itself.
        for (const std::string& name : requiredModels(version, precision))
            quorvel::test::makeFakeBundle(folder(version), name);
        write(folder(version) / modelFiles(version, precision).vocabulary, vocabulary);
    }
    // The same repository on the tests' hub.
    void setOnHub(AsrModelVersion version,
                  ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8) {
        std::vector<quorvel::test::HubFile> files;
        for (const std::string& name : requiredModels(version, precision))
            files.push_back({name + "/coremldata.bin", "compiled " + name});
        // Three entries against the two that setOnDisk writes by default, so the size of a loaded
        // vocabulary tells which source it came from.
        files.push_back({modelFiles(version, precision).vocabulary, R"(["a","b","c"])"});
        fake.repository(remotePath(repo(version)), files);
    }

    std::vector<std::string> echoed(const std::string& level) const { return echoedBy("AsrModels", level); }
    std::vector<std::string> asrInfos() const {
        std::vector<std::string> out;
        for (const auto& e : entries)
            if (e.type == platform::system::LogType::info && e.category == "AsrModels")
                out.push_back(e.message);
        return out;
    }
    // Counts lines of any level, so zero means that nothing at all was logged under this category.
    std::size_t asrLineCount() const {
        return static_cast<std::size_t>(std::count_if(
            entries.begin(), entries.end(), [](const auto& e) { return e.category == "AsrModels"; }));
    }
    static bool contains(const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    quorvel::test::FakeHub fake;
    std::shared_ptr<quorvel::test::OpenLog> opens = std::make_shared<quorvel::test::OpenLog>();
    // Declared last and so destroyed first: the registrations end before the fixture lets go of
    // the open log and the hub.
    std::vector<platform::ml::ScopedModelRegistration> registrations;
};

} // namespace murmelix::test
