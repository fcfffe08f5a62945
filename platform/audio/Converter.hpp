#pragma once
// Sample-format, channel and rate conversion over libswresample, pulling input through a callback
// as the system's converter does. One to one channel counts map straight through, several channels
// to one are their mean, one to several is copied to each.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/PCMBuffer.hpp"

namespace platform::foundation {
class DomainError;
}

namespace platform::audio {

enum class ConverterInputStatus : int { haveData = 0, noDataNow = 1, endOfStream = 2 };
enum class ConverterOutputStatus : int { haveData = 0, inputRanDry = 1, endOfStream = 2, error = 3 };

// The rate converter's algorithms. `mastering` at quality 127 is libswresample's best band-limited
// filter (the soxr engine when the library has it); anything else is its standard filter.
enum class SampleRateConverterAlgorithm { normal, mastering, minimumPhase };
inline constexpr int audioQualityMin = 0;
inline constexpr int audioQualityMax = 0x7F;

// Errors of convert(): the system's status domain and codes.
inline constexpr const char* converterErrorDomain = "NSOSStatusErrorDomain";
inline constexpr int converterFormatNotSupportedError = 0x666D743F; // 'fmt?'
inline constexpr int converterUnspecifiedError = 0x7768743F;        // 'wht?'

// Asked for input each time the converter needs some: answers a buffer in the input format and
// haveData, or nothing and noDataNow / endOfStream. The packet count is a hint.
using ConverterInputBlock =
    std::function<std::shared_ptr<PCMBuffer>(std::uint32_t packetCount, ConverterInputStatus& status)>;

struct ConverterState;

class Converter {
  public:
    // Null when there is no conversion between the two formats: a rate that is not a whole number,
    // more than 64 channels, or several channels to a different number of several.
    static std::unique_ptr<Converter> make(const AudioFormat& input, const AudioFormat& output);
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    const AudioFormat& inputFormat() const;
    const AudioFormat& outputFormat() const;
    SampleRateConverterAlgorithm sampleRateConverterAlgorithm() const;
    void setSampleRateConverterAlgorithm(SampleRateConverterAlgorithm algorithm);
    int sampleRateConverterQuality() const;
    void setSampleRateConverterQuality(int quality); // clamped to 0 … 127

    // Fills `output` (in the output format) up to its capacity and sets its frame length.
    // haveData: the buffer is full and more may follow; inputRanDry: the callback had nothing for
    // now; endOfStream: the callback ended the stream and everything the resampler held back has
    // been delivered (later calls deliver nothing and report endOfStream again); error: `error`
    // says why (an output buffer of another format, a buffer of the wrong format from the callback,
    // a failure of the library).
    ConverterOutputStatus convert(PCMBuffer& output, std::optional<foundation::DomainError>& error,
                                  const ConverterInputBlock& input);
    // Forgets buffered input and the end of stream: the next convert starts a new stream.
    void reset();

  private:
    explicit Converter(std::unique_ptr<ConverterState> state);
    std::unique_ptr<ConverterState> state_;
};

} // namespace platform::audio
