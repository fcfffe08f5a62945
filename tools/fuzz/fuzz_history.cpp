// The history file's text once opened with the history key, as the store reads it at start, and
// the clip index it holds: the clip ids its records give, each of which the store opens, checks
// and deletes as a sealed file of the clip folder.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "history/HistoryEntry.hpp"
#include "history/VoiceClips.hpp"
#include "platform/sim/Machine.hpp"
#include "tools/fuzz/FuzzSupport.hpp"

namespace {

using quorvel::HistoryEntry;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::sim::installMachine();
    std::vector<HistoryEntry> entries;
    try {
        entries =
            quorvel::historyEntriesFromText(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const std::exception&) {
        return 0; // the store keeps such a file untouched and runs degraded
    }
    // What was read is what the next save writes, and that reads back the same: a history that
    // opened once opens again.
    bool readsBack = false;
    try {
        readsBack = quorvel::historyEntriesFromText(quorvel::historyText(entries)) == entries;
    } catch (const std::exception&) {
    }
    FUZZ_CHECK(readsBack);

    std::set<std::string> index;
    for (const auto& entry : entries)
        if (entry.audio) index.insert(*entry.audio);
    const std::filesystem::path folder = quorvel::VoiceClips::folder();
    for (const auto& id : index) {
        // An id the clip folder cannot hold as a file names no clip at all.
        const auto file = quorvel::VoiceClips::file(id);
        if (!file) {
            FUZZ_CHECK(!quorvel::VoiceClips::exists(id) && !quorvel::VoiceClips::data(id));
            continue;
        }
        FUZZ_CHECK(file->parent_path() == folder && file->filename().string() == id + ".enc");
    }
    return 0;
}
