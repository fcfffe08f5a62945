#pragma once
// Fake model bundles and small deterministic models for the model runtime (platform/ml), for every
// test that opens or runs models. A bundle is only its folder and "coremldata.bin"; what it computes
// is the model registered for its name, for the life of the returned registration.
//
//   TemporaryFolder store;
//   auto bundle = makeFakeBundle(store.path(), "Encoder.mlmodelc");
//   auto encoder = registerAddConstantModel("Encoder.mlmodelc", 1.0);
//   auto model = platform::ml::Model::open(bundle);

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelConfiguration.hpp"
#include "platform/ml/ModelRuntime.hpp"
#include "platform/ml/MultiArray.hpp"

namespace quorvel::test {

// A fresh private folder in the temporary folder, removed with everything in it at destruction.
class TemporaryFolder {
  public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// What a folder holds, in no particular order; nothing when it does not exist.
inline std::vector<std::filesystem::path> folderEntries(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) out.push_back(entry.path());
    return out;
}

enum class BundleForm {
    complete,          // a folder holding "coremldata.bin"
    withoutCoreMLData, // a folder without "coremldata.bin"
    plainFile,         // a plain file of the bundle's name
};
// Makes `folder`/`name` in that form (with the folders above it); returns its path. Replaces
// whatever was there.
std::filesystem::path makeFakeBundle(const std::filesystem::path& folder, const std::string& name,
                                     BundleForm form = BundleForm::complete);

// What the test models declare and do: one multi-array input, one output of the same shape and
// data type whose elements are the input's plus `addend`.
struct TestModelSpec {
    std::string inputName = "input";
    std::string outputName = "output";
    std::vector<std::int64_t> shape{}; // empty: any shape
    platform::ml::MultiArrayDataType dataType = platform::ml::MultiArrayDataType::float32;
    double addend = 0;
    // Writes a backed output straight into the backing; false: makes its own array, which the
    // runtime copies into the backing.
    bool writesIntoBackings = true;
};

class AddConstantModel : public platform::ml::ModelImplementation {
  public:
    explicit AddConstantModel(TestModelSpec spec) : spec_(std::move(spec)) {}
    platform::ml::ModelDescription description() const override;
    std::map<std::string, platform::ml::FeatureValue>
    predict(const platform::ml::FeatureProvider& inputs,
            const platform::ml::PredictionOptions& options) const override;

  private:
    TestModelSpec spec_;
};

// Every open the factory saw, in order; safe from any thread.
class OpenLog {
  public:
    struct Entry {
        std::filesystem::path bundle;
        std::shared_ptr<platform::ml::ModelConfiguration> configuration; // the very object handed over
        platform::ml::ComputeUnits computeUnits;                         // its settings at that moment
        bool allowLowPrecisionAccumulationOnGPU;
    };
    void add(Entry entry);
    std::vector<Entry> entries() const;
    std::size_t size() const;

  private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// Output = input (addend 0).
platform::ml::ScopedModelRegistration registerIdentityModel(const std::string& bundleName,
                                                            TestModelSpec spec = {});
// Output = input + addend.
platform::ml::ScopedModelRegistration registerAddConstantModel(const std::string& bundleName, double addend,
                                                               TestModelSpec spec = {});
// The spec's model, recording every open (bundle path and configuration) in `log`.
platform::ml::ScopedModelRegistration
registerRecordingModel(const std::string& bundleName, std::shared_ptr<OpenLog> log, TestModelSpec spec = {});

// An array of the shape (dense strides) holding `values` in row-major order (the rest 0).
std::shared_ptr<platform::ml::MultiArray>
makeTestArray(std::vector<std::int64_t> shape, const std::vector<double>& values,
              platform::ml::MultiArrayDataType dataType = platform::ml::MultiArrayDataType::float32);
// Every element in row-major logical order, read through the strides.
std::vector<double> valuesOf(const platform::ml::MultiArray& array);
// Inputs of one array feature.
platform::ml::DictionaryFeatureProvider singleInput(const std::string& name,
                                                    std::shared_ptr<platform::ml::MultiArray> array);

} // namespace quorvel::test
