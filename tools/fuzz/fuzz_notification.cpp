// A datagram on the distributed-notification socket, from any process of the user.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/foundation/NotificationCenter.hpp"
#include "platform/sim/Machine.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::sim::installMachine();
    using platform::foundation::DistributedNotificationCenter;
    auto message = DistributedNotificationCenter::parseDatagram(
        std::string_view(reinterpret_cast<const char*>(data), size));
    if (message) {
        // What the observers do with it: copy it to the main queue and look at it.
        auto copy = message->userInfo;
        (void)copy.dump();
        (void)(copy == message->userInfo);
    }
    return 0;
}
