// A trigram table or word list in the data folder; the first byte picks which reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "layout/LayoutData.hpp"
#include "platform/sim/Machine.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::sim::installMachine();
    using quorvel::LayoutData;
    if (size == 0) return 0;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) {
        quorvel::TrigramTable table;
        LayoutData::parseTable(text, table);
    } else {
        quorvel::WordList words;
        LayoutData::parseWords(text, words);
    }
    return 0;
}
