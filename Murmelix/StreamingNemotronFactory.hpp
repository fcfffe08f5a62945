#pragma once
// Makes the English cache-aware streaming recogniser for the multi-engine session. That recogniser
// lives outside this package's core, which installs its maker here; until one is installed the
// session cannot offer the Nemotron variants.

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

    // The process's maker, or an empty function while none is installed. Held by the process context.
    static Make installed();
    static void install(Make factory);
};

} // namespace murmelix
