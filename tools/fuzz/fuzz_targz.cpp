// A downloaded model archive, unpacked into a scratch folder that is emptied after every input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/archive/TarGz.hpp"
#include "platform/sim/Machine.hpp"

namespace {

namespace fs = std::filesystem;

// One private folder for the whole run, removed at exit; never destroyed itself, so the removal at
// exit still has its name.
const fs::path& scratchFolder() {
    static const fs::path* folder = [] {
        std::string pattern = (fs::temp_directory_path() / "quorvel-fuzz-targz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        auto* made = new fs::path(pattern);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(scratchFolder(), ignored);
        });
        return made;
    }();
    return *folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::sim::installMachine();
    const fs::path archive = scratchFolder() / "input.tar.gz";
    const fs::path folder = scratchFolder() / "out";
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directory(folder, ec);
    std::ofstream(archive, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    const auto result = platform::archive::unpackTarGz(archive, folder);
    if (result.ok() != result.reason.empty()) std::abort();
    if (result.status != 0 && result.status != 2) std::abort();
    // Nothing may land beside the folder.
    for (const auto& entry : fs::directory_iterator(scratchFolder(), ec))
        if (entry.path() != archive && entry.path() != folder) std::abort();
    return 0;
}
