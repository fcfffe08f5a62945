#pragma once
// The live audio stream a streaming recogniser serves; a key of the maps from a stream to its
// recogniser.

namespace murmelix {

enum class AudioSource { microphone, system };

} // namespace murmelix
