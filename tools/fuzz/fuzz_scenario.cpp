// A scenario script given to quorvel-sim.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/sim/Machine.hpp"
#include "tools/sim/Script.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::sim::installMachine();
    // The view borrows the input, which need not end in a zero byte; whether the script parses
    // does not matter here.
    auto script = quorvel::scenario::parseScript(std::string_view(reinterpret_cast<const char*>(data), size));
    (void)script;
    return 0;
}
