/*
 * Builds throwaway bundles on disk and registers small models that the runtime can run in place of
 * real ones. The three register functions each wrap a factory around a TestModelSpec, and the two
 * simple ones share one path. Each factory call makes a new AddConstantModel, which declares its
 * features from the spec and computes its output element by element. The recording variant also
 * notes each open in a mutex-guarded OpenLog. The array helpers at the end build inputs for
 * predict and flatten arrays for comparison.
 */
#include "support/MlFixture.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "platform/ml/ModelError.hpp"

namespace quorvel::test {

namespace fs = std::filesystem;
using namespace platform::ml;

TemporaryFolder::TemporaryFolder() {
    // mkdtemp overwrites the X characters in place, so the pattern is a mutable string and path_
    // is taken from it only afterwards.
    std::string pattern = (fs::temp_directory_path() / "quorvel-ml-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    // With an error code remove_all reports failure instead of throwing, which a destructor must
    // not do.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

fs::path makeFakeBundle(const fs::path& folder, const std::string& name, BundleForm form) {
    const fs::path bundle = folder / name;
    // Clearing first matters when a name is reused in another form: a leftover folder would keep
    // the plain file from opening, and a leftover coremldata.bin would make an incomplete bundle
    // look complete.
    fs::remove_all(bundle);
    fs::create_directories(folder);
    switch (form) {
    case BundleForm::complete:
        fs::create_directories(bundle);
        // The temporary stream closes at the end of the statement, so the bytes are written out
        // before the path is returned.
        std::ofstream(bundle / "coremldata.bin", std::ios::binary) << "fake compiled model";
        break;
    case BundleForm::withoutCoreMLData:
        fs::create_directories(bundle);
        std::ofstream(bundle / "model.mil") << "program";
        break;
    case BundleForm::plainFile: std::ofstream(bundle, std::ios::binary) << "not a bundle"; break;
    }
    return bundle;
}

ModelDescription AddConstantModel::description() const {
    const MultiArrayConstraint constraint{spec_.shape, spec_.dataType};
    ModelDescription description;
    description.inputDescriptionsByName[spec_.inputName] = {spec_.inputName, FeatureType::multiArray,
                                                            constraint};
    description.outputDescriptionsByName[spec_.outputName] = {spec_.outputName, FeatureType::multiArray,
                                                              constraint};
    return description;
}

std::map<std::string, FeatureValue> AddConstantModel::predict(const FeatureProvider& inputs,
                                                              const PredictionOptions& options) const {
    // The input must be present under inputName and hold a multi-array, as both are dereferenced
    // directly.
    const std::shared_ptr<MultiArray> input = inputs.featureValue(spec_.inputName)->multiArrayValue();
    std::shared_ptr<MultiArray> output;
    // A backing is used only when the spec allows it, it is non-null and its shape equals the
    // input's, since the loop below writes one element for each input element.
    if (auto it = options.outputBackings.find(spec_.outputName);
        spec_.writesIntoBackings && it != options.outputBackings.end() && it->second &&
        it->second->shape() == input->shape())
        output = it->second;
    else
        output = MultiArray::make(input->shape(), spec_.dataType);
    // With an addend of 1.5, an input element of 2 becomes 3.5 at the same index.
    for (std::int64_t i = 0; i < input->count(); ++i) output->setValue(i, input->value(i) + spec_.addend);
    return {{spec_.outputName, FeatureValue::fromMultiArray(output)}};
}

void OpenLog::add(Entry entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
}

std::vector<OpenLog::Entry> OpenLog::entries() const {
    std::lock_guard lock(mutex_);
    // The copy is made while the lock is held, so callers can walk it while other threads keep
    // adding.
    return entries_;
}

std::size_t OpenLog::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

ScopedModelRegistration registerIdentityModel(const std::string& bundleName, TestModelSpec spec) {
    // Replaces whatever addend the caller's spec carried.
    spec.addend = 0;
    return registerAddConstantModel(bundleName, 0, std::move(spec));
}

ScopedModelRegistration registerAddConstantModel(const std::string& bundleName, double addend,
                                                 TestModelSpec spec) {
    spec.addend = addend;
    return ScopedModelRegistration(bundleName,
                                   [spec](const fs::path&, const std::shared_ptr<ModelConfiguration>&) {
                                       return std::make_shared<AddConstantModel>(spec);
                                   });
}

ScopedModelRegistration registerRecordingModel(const std::string& bundleName, std::shared_ptr<OpenLog> log,
                                               TestModelSpec spec) {
    return ScopedModelRegistration(
        bundleName,
        [spec, log](const fs::path& bundle, const std::shared_ptr<ModelConfiguration>& configuration) {
            // The settings are copied out now because the configuration is shared and may change
            // after the open.
            log->add({bundle, configuration, configuration->computeUnits(),
                      configuration->allowLowPrecisionAccumulationOnGPU()});
            return std::make_shared<AddConstantModel>(spec);
        });
}

std::shared_ptr<MultiArray> makeTestArray(std::vector<std::int64_t> shape, const std::vector<double>& values,
                                          MultiArrayDataType dataType) {
    auto array = MultiArray::make(std::move(shape), dataType);
    // Fewer values are fine, more are not: a 2 by 2 shape takes up to 4, and a fifth throws.
    if (static_cast<std::int64_t>(values.size()) > array->count())
        throw std::invalid_argument("makeTestArray: more values than elements");
    for (std::size_t i = 0; i < values.size(); ++i) array->setValue(static_cast<std::int64_t>(i), values[i]);
    return array;
}

std::vector<double> valuesOf(const MultiArray& array) {
    std::vector<double> values;
    values.reserve(static_cast<std::size_t>(array.count()));
    for (std::int64_t i = 0; i < array.count(); ++i) values.push_back(array.value(i));
    return values;
}

DictionaryFeatureProvider singleInput(const std::string& name, std::shared_ptr<MultiArray> array) {
    return DictionaryFeatureProvider({{name, FeatureValue::fromMultiArray(std::move(array))}});
}

} // namespace quorvel::test
