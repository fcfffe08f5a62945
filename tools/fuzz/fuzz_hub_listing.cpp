// The model hub's answer to a folder listing, as the hub client reads it: parsed, its paths
// checked, and followed by a repository download and a sub-folder download whose every listing
// request gets this answer (file transfers fail). The hub's address can be set to any host.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/HubListing.hpp"
#include "Murmelix/Repo.hpp"
#include "platform/net/Transport.hpp"
#include "platform/sim/Machine.hpp"
#include "tools/fuzz/FuzzSupport.hpp"

namespace {

namespace fs = std::filesystem;
namespace net = platform::net;

// Every listing answered with the one body; no file arrives.
class ListingTransport final : public net::Transport {
  public:
    std::string body;

    net::Result<net::Response> get(const net::Request& request) override {
        net::Response response(request.url);
        response.statusCode = 200;
        response.body.assign(body.begin(), body.end());
        return response;
    }
    net::Result<net::Response> download(const net::Request&, const fs::path&,
                                        const net::ProgressHandler&) override {
        return net::TransportError(net::TransportErrorCode::cannotConnectToHost);
    }
};

ListingTransport& transport() {
    static ListingTransport* installed = [] {
        auto made = std::make_shared<ListingTransport>();
        murmelix::DownloadUtils::useTransport(made);
        return made.get(); // the session holds it for the rest of the run
    }();
    return *installed;
}

// A path without a problem stays strictly inside any folder it is put under.
void checkPlainPath(std::string_view path) {
    const bool plain = !murmelix::HubListing::pathProblem(path);
    bool refused = false;
    try {
        murmelix::HubListing::checkPath(path);
    } catch (const std::exception&) {
        refused = true;
    }
    FUZZ_CHECK(plain != refused);
    if (!plain) return;
    const fs::path folder = "/store/folder";
    const fs::path inside = (folder / fs::path(std::string(path))).lexically_normal();
    const fs::path relative = inside.lexically_relative(folder);
    FUZZ_CHECK(!relative.empty() && *relative.begin() != ".." && *relative.begin() != ".");
}

// Nothing of the downloads lands outside the store folder.
void checkOnlyStore(const fs::path& store) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(quorvel::fuzz::scratchFolder(), ec))
        FUZZ_CHECK(entry.path() == store);
    for (auto it = fs::recursive_directory_iterator(store, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        FUZZ_CHECK(!it->is_symlink() && (it->is_directory() || it->is_regular_file()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::sim::installMachine();
    const std::string body(reinterpret_cast<const char*>(data), size);
    try {
        murmelix::DownloadUtils::validateJSONResponse(body, "listing");
        for (const auto& entry : murmelix::HubListing::parse(body)) {
            FUZZ_CHECK(entry.type == murmelix::HubListing::Entry::Type::file ||
                       entry.type == murmelix::HubListing::Entry::Type::directory);
            FUZZ_CHECK(entry.size >= -1);
            if (entry.sha256) {
                FUZZ_CHECK(entry.type == murmelix::HubListing::Entry::Type::file &&
                           entry.sha256->size() == 64);
                for (char c : *entry.sha256) FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
            }
            checkPlainPath(entry.path);
        }
    } catch (const std::exception&) {
        // HTML, broken JSON or another shape: the download fails the same way below
    }

    transport().body = body;
    const fs::path store = quorvel::fuzz::scratchFolder() / "store";
    std::error_code ec;
    fs::remove_all(store, ec);
    fs::create_directories(store, ec);
    for (auto repo : {murmelix::Repo::parakeetV3, murmelix::Repo::parakeetEou160}) {
        try {
            murmelix::DownloadUtils::downloadRepo(repo, store, std::nullopt, {}, {});
        } catch (const std::exception&) {
        }
        checkOnlyStore(store);
    }
    try {
        murmelix::DownloadUtils::downloadSubdirectory(murmelix::Repo::parakeetV3, "voices", store / "voices");
    } catch (const std::exception&) {
    }
    checkOnlyStore(store);
    return 0;
}
