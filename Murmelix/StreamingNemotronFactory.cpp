/*
 * Keeps one replaceable maker function in the process context, guarded by its own mutex, and hands
 * out copies of it.
 */
#include "Murmelix/StreamingNemotronFactory.hpp"

#include <mutex>
#include <utility>

#include "Murmelix/StreamingNemotronAsrManager.hpp"
#include "platform/context/ProcessContext.hpp"

namespace murmelix {

namespace {

struct InstalledNemotronFactory {
    std::mutex mutex;
    // The package's own recogniser until something else, or nothing, is installed.
    StreamingNemotronFactory::Make factory =
        [](std::shared_ptr<platform::ml::ModelConfiguration> configuration,
           NemotronChunkSize chunkSize) -> std::shared_ptr<StreamingAsrManager> {
        return std::make_shared<StreamingNemotronAsrManager>(std::move(configuration), chunkSize);
    };
};

InstalledNemotronFactory& nemotronFactorySlot() {
    return platform::ProcessContext::current().get<InstalledNemotronFactory>();
}

} // namespace

// Returns a copy, so the caller runs the maker after the lock is released and a later install()
// does not affect it.
StreamingNemotronFactory::Make StreamingNemotronFactory::installed() {
    auto& s = nemotronFactorySlot();
    std::lock_guard lock(s.mutex);
    return s.factory;
}

// An empty function is stored as it is and then means that no maker is installed.
void StreamingNemotronFactory::install(Make factory) {
    auto& s = nemotronFactorySlot();
    std::lock_guard lock(s.mutex);
    s.factory = std::move(factory);
}

} // namespace murmelix
