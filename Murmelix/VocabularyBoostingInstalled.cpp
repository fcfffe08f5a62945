// The process's installed vocabulary boosting. Apart from the interface's own file, because its
// default is the package's implementation, which includes the interface.

#include <memory>
#include <mutex>
#include <utility>

#include "Murmelix/PackageVocabularyBoosting.hpp"
#include "Murmelix/VocabularyBoosting.hpp"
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

} // namespace murmelix
