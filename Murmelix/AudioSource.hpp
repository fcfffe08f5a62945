#pragma once
// The live audio stream a streaming recogniser serves; a key of the maps from a stream to its
// recogniser.

#include <string_view>

namespace murmelix {

enum class AudioSource { microphone, system };

// "microphone" or "system": how logs and errors name a source.
constexpr std::string_view caseName(AudioSource source) {
    return source == AudioSource::microphone ? "microphone" : "system";
}

} // namespace murmelix
