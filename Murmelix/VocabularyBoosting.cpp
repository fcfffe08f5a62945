#include "Murmelix/VocabularyBoosting.hpp"

#include <mutex>
#include <utility>

#include "Murmelix/PackageVocabularyBoosting.hpp"
#include "platform/context/ProcessContext.hpp"

namespace murmelix {

namespace {

struct InstalledVocabularyBoosting {
    std::mutex mutex;
    // The package's own until something else, or nothing, is installed.
    std::shared_ptr<VocabularyBoosting> implementation = std::make_shared<PackageVocabularyBoosting>();
};

InstalledVocabularyBoosting& boostingSlot() {
    return platform::ProcessContext::current().get<InstalledVocabularyBoosting>();
}

} // namespace

std::shared_ptr<VocabularyBoosting> VocabularyBoosting::installed() {
    auto& s = boostingSlot();
    std::lock_guard lock(s.mutex);
    return s.implementation;
}

void VocabularyBoosting::install(std::shared_ptr<VocabularyBoosting> implementation) {
    auto& s = boostingSlot();
    std::lock_guard lock(s.mutex);
    s.implementation = std::move(implementation);
}

VocabularyBoostingError VocabularyBoostingError::unavailable() {
    return VocabularyBoostingError(
        VocabularyBoostingErrorKind::unavailable,
        "Vocabulary boosting is not available: no custom-vocabulary implementation is installed");
}

} // namespace murmelix
