#include "platform/audio/FfmpegLibrary.hpp"

#include "platform/loader/LibraryPaths.hpp"

namespace platform::audio {

// Opened libraries stay for the process's life, as the dynamic loader keeps them.
platform::loader::LazyLibrary& ffmpegLibrary() {
    static platform::loader::LazyLibrary library{QUORVEL_FFMPEG_LIBRARIES};
    return library;
}

} // namespace platform::audio
