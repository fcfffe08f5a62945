#include "Murmelix/VocabularyBoosting.hpp"

#include <mutex>
#include <utility>

#include "platform/context/ProcessContext.hpp"

namespace murmelix {

namespace {

struct InstalledVocabularyBoosting {
    std::mutex mutex;
    std::shared_ptr<VocabularyBoosting> implementation;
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
