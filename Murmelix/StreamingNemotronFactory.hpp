#pragma once
// Makes the English cache-aware streaming recogniser for the multi-engine session. The process
// context starts with the package's own StreamingNemotronAsrManager installed; callers may install
// another maker, or none (the session then cannot offer the Nemotron variants).

#include <functional>
#include <memory>

#include "Murmelix/NemotronChunkSize.hpp"
#include "Murmelix/StreamingAsrManager.hpp"
#include "platform/ml/ModelConfiguration.hpp"

namespace murmelix {

class StreamingNemotronFactory {
  public:
    // A new recogniser (never null) that has loaded nothing yet, over the configuration and at the
    // chunk size.
    using Make = std::function<std::shared_ptr<StreamingAsrManager>(
        std::shared_ptr<platform::ml::ModelConfiguration> configuration, NemotronChunkSize chunkSize)>;

    // The process's maker (the package's own unless replaced), or an empty function once none is
    // installed. Held by the process context.
    static Make installed();
    static void install(Make factory);
};

} // namespace murmelix
