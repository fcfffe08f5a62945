#pragma once
// A fresh process for the hub client's tests: none of the token, proxy or hub variables set (they
// are put back afterwards), a private scratch folder, and the unified log and standard error
// recorded.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/ModelRegistry.hpp"
#include "platform/net/Transport.hpp"
#include "platform/system/StandardStreams.hpp"
#include "platform/system/UnifiedLog.hpp"
#include "support/EchoedLines.hpp"
#include "support/PlatformFixture.hpp"

namespace murmelix::test {

// A hub answered from a table in the test itself: each URL gets a status (none: not HTTP) or a
// transport error, and a body; anything not in the table is a 404. Every request is recorded.
class TableHub : public platform::net::Transport {
  public:
    struct Answer {
        Answer(std::optional<int> s = 200, std::string b = {},
               std::optional<platform::net::TransportErrorCode> f = std::nullopt)
            : status(s), body(std::move(b)), failure(f) {}
        std::optional<int> status;
        std::string body;
        std::optional<platform::net::TransportErrorCode> failure;
    };

    void answer(const std::string& url, Answer a) {
        std::lock_guard lock(m_);
        table_[url] = std::move(a);
    }
    // The answer of a URL, asked at the time of each request (for answers that change).
    void answerWith(const std::string& url, std::function<Answer()> make) {
        std::lock_guard lock(m_);
        dynamic_[url] = std::move(make);
    }

    std::vector<platform::net::Request> requests() const {
        std::lock_guard lock(m_);
        return requests_;
    }
    std::vector<std::string> urls() const {
        std::vector<std::string> out;
        for (const auto& r : requests()) out.push_back(r.url.absoluteString());
        return out;
    }

    platform::net::Result<platform::net::Response> get(const platform::net::Request& request) override {
        Answer a = lookup(request);
        if (a.failure) return platform::net::TransportError(*a.failure);
        platform::net::Response response(request.url);
        response.statusCode = a.status;
        response.body.assign(a.body.begin(), a.body.end());
        return response;
    }
    platform::net::Result<platform::net::Response>
    download(const platform::net::Request& request, const std::filesystem::path&,
             const platform::net::ProgressHandler& onProgress) override {
        Answer a = lookup(request);
        if (a.failure) return platform::net::TransportError(*a.failure);
        platform::net::Response response(request.url);
        response.statusCode = a.status;
        response.file = folder / ("download-" + std::to_string(++count_));
        std::ofstream(response.file, std::ios::binary) << a.body;
        if (onProgress)
            onProgress(static_cast<std::int64_t>(a.body.size()), static_cast<std::int64_t>(a.body.size()));
        return response;
    }

    std::filesystem::path folder; // where downloads are written

  private:
    Answer lookup(const platform::net::Request& request) {
        std::function<Answer()> make;
        {
            std::lock_guard lock(m_);
            requests_.push_back(request);
            const std::string url = request.url.absoluteString();
            if (auto it = dynamic_.find(url); it != dynamic_.end())
                make = it->second;
            else if (auto at = table_.find(url); at != table_.end())
                return at->second;
            else
                return Answer{404, "Not found", std::nullopt};
        }
        return make();
    }

    mutable std::mutex m_;
    std::map<std::string, Answer> table_;
    std::map<std::string, std::function<Answer()>> dynamic_;
    std::vector<platform::net::Request> requests_;
    int count_ = 0;
};

class HubTest : public quorvel::test::PlatformTest {
  protected:
    static constexpr const char* variables[] = {"HF_TOKEN",
                                                "HUGGING_FACE_HUB_TOKEN",
                                                "HUGGINGFACEHUB_API_TOKEN",
                                                "REGISTRY_URL",
                                                "MODEL_REGISTRY_URL",
                                                "https_proxy",
                                                "http_proxy",
                                                "HTTPS_PROXY",
                                                "HTTP_PROXY",
                                                "all_proxy",
                                                "ALL_PROXY",
                                                "no_proxy",
                                                "NO_PROXY"};

    void SetUp() override {
        PlatformTest::SetUp();
        for (const char* name : variables) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
        char pattern[] = "/tmp/murmelix-hub-XXXXXX";
        scratch = ::mkdtemp(pattern);
        std::filesystem::create_directories(scratch / "downloads");
        hub->folder = scratch / "downloads";
        DownloadUtils::useTransport(hub);
        ModelRegistry::setBaseURL(base);
        // The log calls its sink outside its own lock: lines from several threads are recorded
        // under a lock of ours.
        platform::system::UnifiedLog::setSink([this](const platform::system::LogEntry& e) {
            const std::lock_guard lock(recording_);
            entries.push_back(e);
        });
        platform::system::setStandardErrorWriter([this](std::string_view bytes) {
            const std::lock_guard lock(recording_);
            stderrText += bytes;
            return std::optional<platform::system::WriteError>();
        });
    }
    void TearDown() override {
        platform::system::UnifiedLog::setSink({});
        platform::system::setStandardErrorWriter({});
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        PlatformTest::TearDown();
    }

    // The messages of one type from the hub client's logger.
    std::vector<std::string> messages(platform::system::LogType type) const {
        std::vector<std::string> out;
        for (const auto& e : entries)
            if (e.type == type && e.category == "DownloadUtils") out.push_back(e.message);
        return out;
    }
    std::vector<std::string> infos() const { return messages(platform::system::LogType::info); }
    // Warnings go to the unified log as errors.
    std::vector<std::string> warnings() const { return messages(platform::system::LogType::error); }
    // Every line any component wrote, and standard error, for the token's absence.
    std::string everythingLogged() const {
        std::string all = stderrText;
        for (const auto& e : entries) all += e.message + "\n";
        return all;
    }

    // The lines of one component's logger at one level as echoed to standard error ("WARN", "ERROR").
    std::vector<std::string> echoedBy(const std::string& category, const std::string& level) const {
        return quorvel::test::echoedLines(stderrText, category, level);
    }

    // A listing URL and a file URL of a hub repository.
    static std::string listingURL(const std::string& repo, const std::string& folder) {
        return base + "/api/models/" + repo + "/tree/main" + (folder.empty() ? "" : "/" + folder);
    }
    static std::string fileURL(const std::string& repo, const std::string& path) {
        return base + "/" + repo + "/resolve/main/" + path;
    }
    // The repository paths of the file requests, in order (listings left out).
    std::vector<std::string> fileRequests() const {
        const std::string marker = "/resolve/main/";
        std::vector<std::string> out;
        for (const std::string& u : hub->urls())
            if (const auto at = u.find(marker); at != std::string::npos)
                out.push_back(u.substr(at + marker.size()));
        return out;
    }
    std::vector<std::string> temporaryLeftovers() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(scratch / "downloads"))
            out.push_back(e.path().string());
        return out;
    }

    static inline const std::string base = "https://hub.test";
    std::shared_ptr<TableHub> hub = std::make_shared<TableHub>();
    std::filesystem::path scratch;
    std::vector<platform::system::LogEntry> entries;
    std::string stderrText;

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    std::mutex recording_;
};

} // namespace murmelix::test
