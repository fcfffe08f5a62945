#pragma once
// FFmpeg's libraries (formats, codecs, resampling, utilities), opened on the first audio file or
// conversion: a process that never decodes audio never maps them.

#include "platform/loader/LazyLibrary.hpp"

namespace platform::audio {
platform::loader::LazyLibrary& ffmpegLibrary();
} // namespace platform::audio

// A call of an FFmpeg function, looked up on its first call: QV_FFMPEG(av_frame_alloc).
#define QV_FFMPEG(name, ...) QV_LAZY_CALL(::platform::audio::ffmpegLibrary(), name)(__VA_ARGS__)
