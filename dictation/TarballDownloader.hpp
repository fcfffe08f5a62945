#pragma once
// One file fetched to one place for a caller that waits: the model archive of the Parakeet engine.
// Any body that arrives is stored (the status is not judged); the caller's own checks decide
// whether it is the file.

#include <filesystem>
#include <functional>

#include "platform/foundation/URL.hpp"
#include "platform/net/DownloadSession.hpp"

namespace quorvel {

class TarballDownloader {
  public:
    // Blocks until the transfer has ended, then answers whether a body was moved to `destination`
    // (replacing what was there). `progress` gets written ÷ expected on the main queue, nothing while
    // the length is unknown. A transport error is logged.
    static bool download(const platform::foundation::URL& source, const std::filesystem::path& destination,
                         std::function<void(double)> progress,
                         platform::net::SessionConfiguration configuration =
                             platform::net::SessionConfiguration::defaultConfiguration());
};

} // namespace quorvel
