#pragma once
// Where the model hub is: its base address (set in code, else from the environment, else the public
// hub), the URL forms the package fetches, and the proxy the package's network session uses.

#include <optional>
#include <string>
#include <string_view>

#include "Murmelix/Error.hpp"
#include "platform/foundation/URL.hpp"

namespace murmelix::ModelRegistry {

enum class ErrorKind { invalidURL };

class Error : public KindedError<ErrorKind> {
  public:
    // "Invalid URL construction: " + the text the URL parser rejected.
    static Error invalidURL(const std::string& text);
    const std::string& text() const { return text_; }

  private:
    Error(ErrorKind kind, std::string description, std::string text);
    std::string text_;
};

// Used when neither code nor the environment names a hub.
inline constexpr std::string_view publicHubURL = "https://huggingface.co";

// Resolved at every read: the address set in code, else "REGISTRY_URL", else "MODEL_REGISTRY_URL"
// (a variable that is present counts even when empty), else the public hub. Values are verbatim.
std::string baseURL();
// Wins over the environment for the rest of the process; set it before the first download.
void setBaseURL(std::string url);

// The builders concatenate and encode nothing; a text the URL parser rejects throws invalidURL.
// base + "/api/models/" + repo + "/" + path
platform::foundation::URL apiModels(std::string_view repo, std::string_view path);
// base + "/api/datasets/" + repo + "/" + path
platform::foundation::URL apiDatasets(std::string_view repo, std::string_view path);
// base + "/" + repo + "/resolve/main/" + path
platform::foundation::URL resolveModel(std::string_view repo, std::string_view path);
// base + "/datasets/" + repo + "/resolve/main/" + path
platform::foundation::URL resolveDataset(std::string_view repo, std::string_view path);
// base + "/datasets/" + repo + "/resolve/main", not checked and without a trailing "/".
std::string resolveDatasetBase(std::string_view repo);

// One scheme's proxy for the network session.
struct ProxyEntry {
    bool enabled = true;
    std::string host;
    int port = 0;
    bool operator==(const ProxyEntry&) const = default;
};

struct ProxySettings {
    std::optional<ProxyEntry> https;
    std::optional<ProxyEntry> http;
    bool operator==(const ProxySettings&) const = default;
};

// From "https_proxy" and "http_proxy" (lower case only); a value without a host or an explicit port
// is logged as a warning and skipped. None when no entry results: the session keeps the system's.
std::optional<ProxySettings> configureProxySettings();

} // namespace murmelix::ModelRegistry
