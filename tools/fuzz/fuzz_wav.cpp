// An audio file to transcribe or import, as the reader decodes it and then as a transcription brings
// it to the recogniser's 16 kHz mono through the converter.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Murmelix/AudioConverter.hpp"
#include "Murmelix/AudioConverterError.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/foundation/DomainError.hpp"
#include "platform/sim/Machine.hpp"
#include "tools/fuzz/FuzzSupport.hpp"

namespace {

using platform::audio::AudioFile;
using platform::audio::PCMBuffer;
using platform::foundation::DomainError;

// Reads on to the end in reads of `chunk` frames; the frames read. The position follows every read.
std::int64_t readToEnd(AudioFile& file, PCMBuffer& buffer, std::uint32_t chunk) {
    std::int64_t total = 0;
    for (;;) {
        const std::int64_t before = file.framePosition();
        file.read(buffer, chunk);
        if (buffer.frameLength() == 0) return total;
        FUZZ_CHECK(buffer.frameLength() <= chunk);
        total += buffer.frameLength();
        FUZZ_CHECK(file.framePosition() == before + buffer.frameLength());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::sim::installMachine();
    const auto path = quorvel::fuzz::writeScratchFile("input.wav", data, size);
    std::unique_ptr<AudioFile> file;
    try {
        file = AudioFile::openForReading(path);
    } catch (const DomainError&) {
        return 0; // not audio, or nothing this reader decodes
    }
    const auto& processing = file->processingFormat();
    FUZZ_CHECK(processing.channelCount() >= 1 &&
               processing.channelCount() == file->fileFormat().channelCount());
    FUZZ_CHECK(processing.sampleRate() > 0 && processing.sampleRate() == file->fileFormat().sampleRate());
    const std::int64_t length = file->length();
    FUZZ_CHECK(length >= 0 && file->framePosition() == 0);

    auto buffer = PCMBuffer::make(processing, 4096);
    FUZZ_CHECK(buffer != nullptr);
    try {
        // The length is what reading delivers, in any size of read, from the start or from the middle.
        FUZZ_CHECK(readToEnd(*file, *buffer, 4096) == length);
        FUZZ_CHECK(file->framePosition() == length);
        file->setFramePosition(length / 2);
        FUZZ_CHECK(file->framePosition() == length / 2);
        FUZZ_CHECK(readToEnd(*file, *buffer, 1000) == length - length / 2);
    } catch (const DomainError&) {
        return 0; // damaged further in
    }

    try {
        const auto samples = murmelix::AudioConverter().resampleAudioFile(path.string());
        if (length == 0) FUZZ_CHECK(samples.empty());
    } catch (const DomainError&) {
    } catch (const murmelix::AudioConverterError&) {
    }
    return 0;
}
