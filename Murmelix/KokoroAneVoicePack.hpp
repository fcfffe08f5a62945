#pragma once
// One Kokoro voice: 510 rows of 256 style values, the row chosen by the number of tokens spoken.
// The file holds the rows as bare little-endian 32-bit floats, row after row. An immutable value.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "Murmelix/KokoroAneConstants.hpp"

namespace murmelix {

class KokoroAneVoicePack {
  public:
    static constexpr std::size_t elementCount =
        static_cast<std::size_t>(KokoroAneConstants::voicePackRows * KokoroAneConstants::voicePackCols);
    // Values of one half of a row.
    static constexpr std::size_t styleLength =
        static_cast<std::size_t>(KokoroAneConstants::voicePackCols / 2);

    // Throws KokoroAneError::invalidVoicePack("expected 130560 fp32 elements, got N") for any
    // other count.
    explicit KokoroAneVoicePack(std::vector<float> storage);

    // Throws KokoroAneError::voicePackMissing when nothing is at the path, invalidVoicePack when the
    // size is not a multiple of 4 bytes or not 130560 values (a file far too large is told so from
    // its size, unread), or the file's read error as it is.
    static KokoroAneVoicePack load(const std::filesystem::path& url);

    struct Slice {
        std::vector<float> styleS;      // columns 128 to 255
        std::vector<float> styleTimbre; // columns 0 to 127
    };
    // Fresh copies of the two halves of row tokenCount - 1, the row held to 0...509.
    Slice slice(std::int64_t tokenCount) const;

    const std::vector<float>& storage() const { return storage_; }

  private:
    std::vector<float> storage_;
};

} // namespace murmelix
