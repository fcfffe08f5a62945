#pragma once
// Audio files through FFmpeg. Reading decodes any container and codec FFmpeg knows into the
// processing format (deinterleaved 32-bit float at the file's rate and channel count); writing
// makes PCM WAV files, or AAC in MPEG-4 audio files from writer settings. Failures throw the
// system's audio-file errors as DomainError in the "com.apple.coreaudio.avfaudio" domain with the
// system's status codes.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/PCMBuffer.hpp"

namespace platform::audio {

inline constexpr const char* audioFileErrorDomain = "com.apple.coreaudio.avfaudio";
// Status codes of the system's audio-file errors.
inline constexpr int audioFileUnspecifiedError = 0x7768743F;           // 'wht?'
inline constexpr int audioFileUnsupportedFileTypeError = 0x7479703F;   // 'typ?'
inline constexpr int audioFileUnsupportedDataFormatError = 0x666D743F; // 'fmt?'
inline constexpr int audioFileInvalidFileError = 0x6474613F;           // 'dta?'
inline constexpr int audioFileNotFoundError = -43;
inline constexpr int audioFilePermissionsError = 0x70726D3F; // 'prm?'

// The system's format identifier of MPEG-4 AAC (linear PCM's is in AudioFormat.hpp).
inline constexpr std::uint32_t audioFormatMPEG4AAC = 0x61616320; // 'aac '

// What a file to write holds, as the system's writer settings say it: the format, the rate, the
// channels and, for a compressed format, the bit rate in bits per second.
struct AudioFileSettings {
    std::uint32_t formatID = audioFormatLinearPCM;
    double sampleRate = 44100;
    std::uint32_t channels = 1;
    std::optional<std::int64_t> encoderBitRate;
    // AAC only: written fragmented, the header first and then the audio in fragments of this many
    // seconds (rounded up to whole encoder frames: 1.024 s for one second at 16 kHz), each handed
    // to the system as it closes; the header goes out with the first fragment. A writer that dies
    // loses only the fragment it was writing. None: one whole file, its header written at close().
    std::optional<double> fragmentSeconds = std::nullopt;
};

struct AudioFileState;

class AudioFile {
  public:
    // Opens an existing file for reading; throws DomainError (missing, unreadable, not audio,
    // corrupt, no audio stream). The length is what reading delivers: when the container only
    // estimates it, the file is decoded once here to count the frames (in an MPEG-4 file no more
    // than its track states, so the padding of an encoder's last frame is not counted). A
    // fragmented MPEG-4 file is read to the end of its last complete fragment: a torn last
    // fragment (its writer died) ends the file and is no error.
    static std::unique_ptr<AudioFile> openForReading(const std::filesystem::path& path);
    // The same, read no further than `frames`: what the writer of a closed fragmented file counted
    // (its framePosition() at close), so the padding of its last encoder frame, which the file
    // itself does not state, is left out. A file that reads less ends where its audio does.
    static std::unique_ptr<AudioFile> openForReading(const std::filesystem::path& path, std::int64_t frames);

    // Creates (or replaces) a PCM WAV file whose samples are `fileFormat`'s: 16-bit integer or
    // 32-bit float, any rate and channel count. Frames are written from buffers in the processing
    // format (deinterleaved float at that rate and channel count). Throws DomainError.
    // Both writers refuse a link in the file's place rather than follow it, and a file that is
    // there already is emptied and written with the permissions it has.
    static std::unique_ptr<AudioFile> openForWriting(const std::filesystem::path& path,
                                                     CommonFormat sampleFormat, double sampleRate,
                                                     std::uint32_t channels);
    // Creates (or replaces) a file of the settings: linear PCM as above (16-bit), or AAC at the
    // bit rate (the encoder's own when absent) in an MPEG-4 audio file (the ".m4a" container),
    // encoded as frames are written; close() finishes it. At rates up to 16 kHz (speech, the
    // clips) AAC keeps the band up to 7.5 kHz and holds the bit rate of steady sound. Frames come in the processing format
    // (deinterleaved float at the settings' rate and channels). Throws DomainError for settings it
    // cannot write (nothing is created then) or a file it cannot create. A file closed without
    // frames has no audio track, so it does not open for reading.
    static std::unique_ptr<AudioFile> openForWriting(const std::filesystem::path& path,
                                                     const AudioFileSettings& settings);

    // Cuts a torn fragmented MPEG-4 audio file after its last complete fragment, in place, so that
    // any MPEG-4 reader opens it; a whole one is left as it is. Answers the frames it holds then;
    // none for a file that is not a fragmented MPEG-4 audio file or cannot be cut or read.
    static std::optional<std::int64_t> repair(const std::filesystem::path& path);
    // Whether a fragmented MPEG-4 audio file ends in a fragment cut short, which reading and
    // repair() leave out; false for a whole one and for any file that is not fragmented MPEG-4 or
    // cannot be opened.
    static bool isTorn(const std::filesystem::path& path);

    ~AudioFile();
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    const std::filesystem::path& url() const;
    // The samples as stored (the codec's sample format, rate and channels).
    const AudioFormat& fileFormat() const;
    // The form frames are read and written in.
    const AudioFormat& processingFormat() const;
    // Frames in the file; a file being written counts the frames written so far.
    std::int64_t length() const;
    // The next frame to read (reading) or the frames written (writing).
    std::int64_t framePosition() const;
    // Moves the read position; clamped to 0 … length. Moving back decodes again from the start.
    void setFramePosition(std::int64_t frame);

    // Reads up to the buffer's capacity (or `frames`, when smaller) from the position on; the
    // buffer's frame length is what was read, 0 at the end. The buffer must be in the processing
    // format. Throws DomainError on a decoding error or a buffer of another format.
    void read(PCMBuffer& into);
    void read(PCMBuffer& into, std::uint32_t frames);

    // Appends the buffer's frames (processing format). Throws DomainError.
    void write(const PCMBuffer& from);
    // Finishes the header; also done by the destructor. Throws DomainError.
    // A writer still open when the process is killed (platform::ProcessContext::killProcess) is
    // given up where it stands: its descriptor closes with nothing buffered written and no header
    // or trailer finished, and close(), write() and the destructor write nothing more, so a
    // fragmented file keeps the fragments it had handed to the system.
    void close();

  private:
    explicit AudioFile(std::unique_ptr<AudioFileState> state);
    std::unique_ptr<AudioFileState> state_;
};

} // namespace platform::audio
