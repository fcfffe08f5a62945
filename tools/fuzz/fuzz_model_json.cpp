// The JSON of a downloaded model folder as the model store loads the folder: the v3 set's folder
// holding the demonstration models' bundles and the input as its vocabulary, loaded whole through
// the model runtime, offline. (The vocabulary is the one JSON file of a folder the store reads; the
// metadata and tokenizer files come with a download but are not read.)
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "Murmelix/AsrModels.hpp"
#include "Murmelix/AsrModelsError.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/OfflineError.hpp"
#include "platform/foundation/DomainError.hpp"
#include "platform/ml/ModelError.hpp"
#include "platform/sim/Machine.hpp"
#include "platform/sim/ToneModels.hpp"
#include "tools/fuzz/FuzzSupport.hpp"

namespace {

namespace fs = std::filesystem;
using murmelix::AsrModels;
using murmelix::AsrModelVersion;

struct ToneStore {
    fs::path folder;
    platform::sim::ToneModelRegistration registration;

    ToneStore() : folder(platform::sim::installToneModels(quorvel::fuzz::scratchFolder() / "store")) {
        // Nothing is downloaded: a folder that does not load stays as it is.
        murmelix::DownloadUtils::setEnforceOffline(true);
    }
};

const ToneStore& toneStore() {
    static const ToneStore* store = new ToneStore();
    return *store;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::sim::installMachine();
    const fs::path& folder = toneStore().folder;
    quorvel::fuzz::writeScratchFile((folder / std::string(platform::sim::toneVocabularyFile))
                                        .lexically_relative(quorvel::fuzz::scratchFolder()),
                                    data, size);
    std::optional<AsrModels> models;
    try {
        models = AsrModels::load(folder, nullptr, AsrModelVersion::v3);
    } catch (const murmelix::AsrModelsError&) {
    } catch (const murmelix::DownloadUtils::OfflineError&) {
    } catch (const platform::foundation::DomainError&) {
    } catch (const platform::ml::ModelError&) {
    }
    if (models) {
        FUZZ_CHECK(models->preprocessor && models->encoder && models->decoder && models->joint);
        FUZZ_CHECK(models->vocabulary != nullptr);
        FUZZ_CHECK(*models->vocabulary == AsrModels::loadVocabulary(folder, AsrModelVersion::v3));
    }
    // A folder whose JSON does not read is kept whole for the next attempt.
    for (auto bundle : {platform::sim::tonePreprocessorBundle, platform::sim::toneEncoderBundle,
                        platform::sim::toneDecoderBundle, platform::sim::toneJointBundle})
        FUZZ_CHECK(fs::is_regular_file(folder / std::string(bundle) / "coremldata.bin"));
    return 0;
}
