#pragma once
// A loaded Supertonic-3 voice, ready for synthesis: its two style tensors flattened row-major.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Murmelix/Supertonic3VoiceStyleData.hpp"

namespace murmelix {

struct Supertonic3VoiceStyle {
    // The file name without its extension: "M1" for voice_styles/M1.json.
    std::string name;
    std::vector<float> ttlValues;
    // Always [1, 50, 256].
    std::vector<std::int64_t> ttlDims;
    std::vector<float> dpValues;
    // Always [1, 8, 16].
    std::vector<std::int64_t> dpDims;

    // A real style file is some 200 KB.
    static constexpr std::size_t maxFileBytes = std::size_t{16} << 20;

    // Throws Supertonic3Error: voiceStyleLoadFailed naming the path for a file that cannot be read
    // (missing, not a regular file, larger than maxFileBytes) or decoded (its text "decode: …"),
    // voiceStyleShapeMismatch for a shape other than the expected, "style_ttl" checked first. The
    // count of values is not checked against the shape here; the synthesizer's tensor is.
    static Supertonic3VoiceStyle load(const std::filesystem::path& from);

  private:
    static std::vector<float> flatten(const std::vector<std::vector<std::vector<float>>>& data,
                                      const std::vector<std::int64_t>& dims);
};

} // namespace murmelix
