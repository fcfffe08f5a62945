#pragma once
// A media file as an asset: its audio tracks and duration, loaded off the caller's thread.
//
//   MediaAsset asset(url);
//   AssetAudioProperties loaded = asset.loadAudioProperties().get();
//   if (loaded.audioTracks.empty() || !(loaded.duration > 0.5)) ...; // nothing to read
//
// The duration is what the container states (its header, or its own estimate); the file is never
// decoded to count it. A file FFmpeg cannot open (missing, unreadable, not a media file, not a
// regular file) loads as no tracks and a duration of 0; a file without an audio stream (a silent
// video) has no audio tracks and its own duration.

#include <filesystem>
#include <future>
#include <vector>

namespace platform::audio {

// One track of an asset: its place among the file's streams.
struct AssetTrack {
    int trackID = -1;
    bool operator==(const AssetTrack&) const = default;
};

struct AssetAudioProperties {
    std::vector<AssetTrack> audioTracks; // in the file's order
    double duration = 0;                 // seconds
};

class MediaAsset {
  public:
    explicit MediaAsset(std::filesystem::path url);

    const std::filesystem::path& url() const { return url_; }

    // The audio tracks and the duration, loaded on a thread of its own: the future is ready when
    // they are. Never throws; a failed load is no tracks and 0.
    std::future<AssetAudioProperties> loadAudioProperties() const;

  private:
    std::filesystem::path url_;
};

} // namespace platform::audio
