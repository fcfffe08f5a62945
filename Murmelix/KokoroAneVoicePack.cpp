#include "Murmelix/KokoroAneVoicePack.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "Murmelix/KokoroAneError.hpp"
#include "Murmelix/StoreFileReader.hpp"

namespace murmelix {

// Named, since in a unity batch every file's anonymous namespace is one.
namespace kokoro_voice_pack_file {

// Twice a pack's size: a file larger still is told off by its size alone and never read.
constexpr std::uintmax_t maxVoicePackBytes = 2 * KokoroAneVoicePack::elementCount * sizeof(float);

void checkVoicePackByteCount(std::uintmax_t bytes) {
    if (bytes % sizeof(float) != 0)
        throw KokoroAneError::invalidVoicePack(
            fmt::format("file size {} is not a multiple of sizeof(Float)={}", bytes, sizeof(float)));
    if (bytes / sizeof(float) != KokoroAneVoicePack::elementCount)
        throw KokoroAneError::invalidVoicePack(fmt::format(
            "expected {} fp32 elements, got {}", KokoroAneVoicePack::elementCount, bytes / sizeof(float)));
}

std::vector<float> littleEndianFloats(const std::string& bytes) {
    std::vector<float> values(bytes.size() / sizeof(float));
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    } else {
        for (std::size_t i = 0; i < values.size(); ++i) {
            std::uint32_t word = 0;
            for (std::size_t b = 0; b < sizeof(float); ++b)
                word |= std::uint32_t{static_cast<unsigned char>(bytes[i * sizeof(float) + b])} << (8 * b);
            values[i] = std::bit_cast<float>(word);
        }
    }
    return values;
}

} // namespace kokoro_voice_pack_file

KokoroAneVoicePack::KokoroAneVoicePack(std::vector<float> storage) : storage_(std::move(storage)) {
    if (storage_.size() != elementCount)
        throw KokoroAneError::invalidVoicePack(
            fmt::format("expected {} fp32 elements, got {}", elementCount, storage_.size()));
}

KokoroAneVoicePack KokoroAneVoicePack::load(const std::filesystem::path& url) {
    using namespace kokoro_voice_pack_file;
    std::error_code error;
    // A path that cannot be looked at (a folder without access) is left to the reader to report.
    if (!std::filesystem::exists(url, error) && !error) throw KokoroAneError::voicePackMissing(url);
    // Only a regular file has a size here; anything else is left to the reader to refuse.
    const std::uintmax_t statedBytes = std::filesystem::file_size(url, error);
    if (!error && statedBytes > maxVoicePackBytes) checkVoicePackByteCount(statedBytes);
    const std::string bytes = readStoreFile(url, maxVoicePackBytes, platform::system::Links::follow);
    checkVoicePackByteCount(bytes.size());
    return KokoroAneVoicePack(littleEndianFloats(bytes));
}

KokoroAneVoicePack::Slice KokoroAneVoicePack::slice(std::int64_t tokenCount) const {
    // Subtracting first could overflow at the lowest count.
    const std::int64_t row = std::clamp<std::int64_t>(tokenCount, 1, KokoroAneConstants::voicePackRows) - 1;
    const auto start =
        storage_.begin() + static_cast<std::ptrdiff_t>(row * KokoroAneConstants::voicePackCols);
    const auto half = static_cast<std::ptrdiff_t>(styleLength);
    return Slice{std::vector<float>(start + half, start + 2 * half), std::vector<float>(start, start + half)};
}

} // namespace murmelix
