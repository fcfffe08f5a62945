#pragma once
// The real transport: libcurl, http and https only. Each call runs its transfer on the calling
// thread; a cancellation from any thread wakes it at once.

#include <filesystem>
#include <memory>

#include "platform/net/Transport.hpp"

namespace platform::net {

class CurlTransport final : public Transport {
  public:
    CurlTransport();
    ~CurlTransport() override;

    Result<Response> get(const Request& request) override;
    Result<Response> download(const Request& request, const std::filesystem::path& temporaryFolder,
                              const ProgressHandler& onProgress) override;
    Result<Response> post(const Request& request, std::string body) override;
    Result<Response> upload(const Request& request, int fd, std::int64_t length) override;

    // The folder downloads go to when the caller names none: "quorvel-downloads-<uid>" in the
    // temporary folder, private to this user.
    static std::filesystem::path defaultTemporaryFolder();

    CurlTransport(const CurlTransport&) = delete;
    CurlTransport& operator=(const CurlTransport&) = delete;
};

} // namespace platform::net
