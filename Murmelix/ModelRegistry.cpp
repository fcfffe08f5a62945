/*
 * Builds model hub addresses from a base address and turns the proxy environment variables into
 * settings for the network session. Each address builder asks baseURL() afresh and appends its
 * path by plain concatenation; the ones that return a URL then pass the text through
 * parsedOrThrow. The address set in code and the logger share one RegistryState from the current
 * process context, where the mutex guards the address and the once flag guards the logger. No
 * address is cached, so setBaseURL affects only those built after it.
 */
#include "Murmelix/ModelRegistry.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "Murmelix/AppLogger.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/foundation/ProcessInfo.hpp"

namespace murmelix::ModelRegistry {

namespace {

using platform::foundation::URL;

struct RegistryState {
    std::mutex mutex;
    std::optional<std::string> baseURL;
    std::once_flag loggerOnce;
    std::optional<AppLogger> logger;
};

RegistryState& registryState() { return platform::ProcessContext::current().get<RegistryState>(); }

// The first caller builds the logger and concurrent callers wait in call_once, so the optional is
// filled before it is dereferenced. This does not take the address mutex.
const AppLogger& registryLogger() {
    RegistryState& state = registryState();
    std::call_once(state.loggerOnce, [&state] { state.logger.emplace("ModelRegistry"); });
    return *state.logger;
}

URL parsedOrThrow(const std::string& text) {
    auto url = URL::fromString(text);
    if (!url) throw Error::invalidURL(text);
    return *url;
}

// The value with its user name and password replaced, so a proxy password never reaches the log.
// Works on the text itself, since the value may be one the URL parser rejects.
std::string withoutCredentials(std::string_view value) {
    auto schemeEnd = value.find("://");
    std::size_t start = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
    std::size_t end = std::min(value.find_first_of("/?#", start), value.size());
    // The last "@" is taken because a password may itself contain one. The search stops at end, so
    // an "@" in a path or query is not mistaken for the separator.
    auto at = value.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos) return std::string(value);
    std::string_view userInfo = value.substr(start, at);
    std::string masked = userInfo.find(':') == std::string_view::npos ? "***" : "***:***";
    return std::string(value.substr(0, start)) + masked + std::string(value.substr(start + at));
}

std::optional<ProxyEntry> parseProxyURL(const std::string& value, std::string_view type) {
    auto url = URL::fromString(value);
    std::optional<std::string> host = url ? url->host() : std::nullopt;
    std::optional<int> port = url ? url->port() : std::nullopt;
    if (!host || !port) {
        registryLogger().warning("Invalid " + std::string(type) +
                                 " proxy URL: " + logValue(withoutCredentials(value)));
        return std::nullopt;
    }
    if (type != "HTTPS" && type != "HTTP") return std::nullopt;
    registryLogger().info("Configured " + std::string(type) + " proxy: " + logValue(*host) + ":" +
                          std::to_string(*port));
    return ProxyEntry{true, *host, *port};
}

} // namespace

Error::Error(ErrorKind kind, std::string description, std::string text)
    : KindedError(kind, description), text_(std::move(text)) {}

Error Error::invalidURL(const std::string& text) {
    return Error(ErrorKind::invalidURL, "Invalid URL construction: " + text, text);
}

std::string baseURL() {
    {
        // The block releases the lock before the environment is read. The address is copied while
        // the lock is held, because setBaseURL may replace the string at any moment.
        RegistryState& state = registryState();
        std::lock_guard lock(state.mutex);
        if (state.baseURL) return *state.baseURL;
    }
    using platform::foundation::ProcessInfo::environment;
    if (auto url = environment("REGISTRY_URL")) return *url;
    if (auto url = environment("MODEL_REGISTRY_URL")) return *url;
    return std::string(publicHubURL);
}

void setBaseURL(std::string url) {
    RegistryState& state = registryState();
    std::lock_guard lock(state.mutex);
    state.baseURL = std::move(url);
}

URL apiModels(std::string_view repo, std::string_view path) {
    return parsedOrThrow(baseURL() + "/api/models/" + std::string(repo) + "/" + std::string(path));
}

URL apiDatasets(std::string_view repo, std::string_view path) {
    return parsedOrThrow(baseURL() + "/api/datasets/" + std::string(repo) + "/" + std::string(path));
}

URL resolveModel(std::string_view repo, std::string_view path) {
    return parsedOrThrow(baseURL() + "/" + std::string(repo) + "/resolve/main/" + std::string(path));
}

URL resolveDataset(std::string_view repo, std::string_view path) {
    return parsedOrThrow(baseURL() + "/datasets/" + std::string(repo) + "/resolve/main/" + std::string(path));
}

std::string resolveDatasetBase(std::string_view repo) {
    return baseURL() + "/datasets/" + std::string(repo) + "/resolve/main";
}

std::optional<ProxySettings> configureProxySettings() {
    using platform::foundation::ProcessInfo::environment;
    ProxySettings settings;
    if (auto value = environment("https_proxy")) settings.https = parseProxyURL(*value, "HTTPS");
    if (auto value = environment("http_proxy")) settings.http = parseProxyURL(*value, "HTTP");
    // One usable entry is enough; the other scheme then stays empty in the returned settings.
    if (!settings.https && !settings.http) return std::nullopt;
    return settings;
}

} // namespace murmelix::ModelRegistry
