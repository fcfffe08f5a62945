// The typo rules file in the data folder.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "layout/TypoFix.hpp"
#include "platform/sim/Machine.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::sim::installMachine();
    quorvel::TypoFix::Rules ru, en;
    quorvel::TypoFix::parseRules(std::string_view(reinterpret_cast<const char*>(data), size), ru, en);
    return 0;
}
