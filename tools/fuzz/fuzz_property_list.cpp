// An Info.plist of an installed application.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/foundation/PropertyList.hpp"
#include "platform/sim/Machine.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::sim::installMachine();
    auto value =
        platform::foundation::PropertyList::parse(std::string(reinterpret_cast<const char*>(data), size));
    // Input that does not parse is no finding. The dump replaces invalid UTF-8, since the strict
    // handler would throw out of this function and end the run.
    if (value) {
        auto copy = *value;
        (void)copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return 0;
}
