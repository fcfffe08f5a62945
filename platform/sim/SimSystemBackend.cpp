/*
 * Resolves a pid to an executable path by asking the current desktop on each call, so the
 * simulated machine's processes count.
 */
#include "platform/sim/SimSystemBackend.hpp"

#include "platform/sim/Desktop.hpp"

namespace platform::sim {

namespace {

class SimSystemBackend final : public system::Backend {
  public:
    std::optional<std::string> executablePath(int pid) override {
        return Desktop::current().executablePath(pid);
    }
};

} // namespace

system::Backend& systemBackend() {
    static SimSystemBackend backend;
    return backend;
}

} // namespace platform::sim
