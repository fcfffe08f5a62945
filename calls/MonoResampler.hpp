#pragma once
// Turns a call's mono stream at the capture device's rate into 16 kHz mono, one delivery at a time:
// the converter's filter state carries from one delivery to the next.

#include <memory>
#include <optional>
#include <vector>

#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/Converter.hpp"

namespace quorvel {

class MonoResampler {
  public:
    // Null when a format or the converter cannot be made.
    static std::unique_ptr<MonoResampler> make(double inputRate);

    double inputRate() const { return inputRate_; }
    // The same audio at 16 kHz; empty for empty input or a failed conversion.
    std::vector<float> convert(const std::vector<float>& samples);

    MonoResampler(platform::audio::AudioFormat inFormat, platform::audio::AudioFormat outFormat,
                  std::unique_ptr<platform::audio::Converter> converter, double inputRate);

  private:
    std::unique_ptr<platform::audio::Converter> converter_; // none: no conversion needed
    platform::audio::AudioFormat inFormat_;
    platform::audio::AudioFormat outFormat_;
    double inputRate_;
};

} // namespace quorvel
