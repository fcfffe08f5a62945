#pragma once
// A cpp-httplib server on an ephemeral port of 127.0.0.1 for the tools, tests and benchmarks that
// stand in for a service: the caller's routes are added first, then it listens on a thread of its
// own until stop() or its end. stop() waits for the handlers that run: an owner whose handlers hold
// requests releases them before it stops the server.

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include <httplib.h>

namespace quorvel::tools {

class LoopbackHttp {
  public:
    explicit LoopbackHttp(const std::function<void(httplib::Server&)>& routes) {
        if (routes) routes(server_);
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) return;
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() does nothing until the loop runs, so make sure it does before anyone may stop it.
        for (int i = 0; i < 2000 && !server_.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LoopbackHttp() { stop(); }
    LoopbackHttp(const LoopbackHttp&) = delete;
    LoopbackHttp& operator=(const LoopbackHttp&) = delete;

    void stop() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    bool running() const { return port_ > 0; }
    int port() const { return port_; }
    // "http://127.0.0.1:PORT" and the path.
    std::string url(std::string_view path = {}) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

  private:
    httplib::Server server_;
    int port_ = -1;
    std::thread thread_;
};

// A client of a loopback service goes there directly, whatever proxy the environment names.
inline void clearProxyEnvironment() {
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(name);
}

} // namespace quorvel::tools
