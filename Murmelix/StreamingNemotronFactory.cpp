#include "Murmelix/StreamingNemotronFactory.hpp"

#include <mutex>
#include <utility>

#include "platform/context/ProcessContext.hpp"

namespace murmelix {

namespace {

struct InstalledNemotronFactory {
    std::mutex mutex;
    StreamingNemotronFactory::Make factory;
};

InstalledNemotronFactory& nemotronFactorySlot() {
    return platform::ProcessContext::current().get<InstalledNemotronFactory>();
}

} // namespace

StreamingNemotronFactory::Make StreamingNemotronFactory::installed() {
    auto& s = nemotronFactorySlot();
    std::lock_guard lock(s.mutex);
    return s.factory;
}

void StreamingNemotronFactory::install(Make factory) {
    auto& s = nemotronFactorySlot();
    std::lock_guard lock(s.mutex);
    s.factory = std::move(factory);
}

} // namespace murmelix
