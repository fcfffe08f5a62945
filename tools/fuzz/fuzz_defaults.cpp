// A preferences file as another program (or a damaged disk) may leave it: read as the store reads
// it, then written out again as the save does, and its strings read as the typed getters do.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/foundation/JsonLimits.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/sim/Machine.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::sim::installMachine();
    using namespace platform::foundation;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = parseDomainFile(text);
    if (parsed.dictionary) {
        if (!isStorableJson(*parsed.dictionary)) __builtin_trap(); // what was read can be saved
        (void)parsed.dictionary->dump(2, ' ', false, Value::error_handler_t::strict);
        for (auto& [key, value] : parsed.dictionary->items())
            if (value.is_string() || value.is_number()) (void)numberText(value);
    }
    (void)cocoaBoolValue(text);
    (void)cocoaIntegerValue(text);
    (void)cocoaDoubleValue(text);
    return 0;
}
