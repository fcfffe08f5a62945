/*
 * Reports the current desktop's login item error to the login facade, looked up on each call and
 * kept nowhere here.
 */
#include "platform/sim/SimLoginBackend.hpp"

#include "platform/sim/Desktop.hpp"

namespace platform::sim {

namespace {

class SimLoginBackend final : public login::Backend {
  public:
    std::optional<std::string> registrationError() override { return Desktop::current().loginItemError(); }
};

} // namespace

login::Backend& loginBackend() {
    static SimLoginBackend backend;
    return backend;
}

} // namespace platform::sim
