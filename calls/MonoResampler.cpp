/*
 * Converts a mono stream to the import's sample rate, delivery by delivery. The factory builds
 * both formats and, only when the rates differ, a converter that then lives as long as the object.
 * Each conversion wraps the samples in a buffer, lets the converter pull it through a callback and
 * copies out what was produced. Deliveries must come in stream order, because the converter's
 * state links each to the one before.
 */
#include "calls/MonoResampler.hpp"

#include <cmath>

#include "calls/AudioImportPolicy.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/foundation/DomainError.hpp"

namespace quorvel {

namespace audio = platform::audio;

std::unique_ptr<MonoResampler> MonoResampler::make(double inputRate) {
    const double outRate = AudioImportPolicy::sampleRate;
    const auto in = audio::AudioFormat::make(audio::CommonFormat::pcmFormatFloat32, inputRate, 1, false);
    const auto out = audio::AudioFormat::make(audio::CommonFormat::pcmFormatFloat32, outRate, 1, false);
    if (!in || !out) return nullptr;
    std::unique_ptr<audio::Converter> converter;
    // Equal rates leave the converter null, which convert() reads as "return the samples as they
    // are", not as a failure.
    if (inputRate != outRate) {
        converter = audio::Converter::make(*in, *out);
        if (!converter) return nullptr;
    }
    return std::make_unique<MonoResampler>(*in, *out, std::move(converter), inputRate);
}

MonoResampler::MonoResampler(audio::AudioFormat inFormat, audio::AudioFormat outFormat,
                             std::unique_ptr<audio::Converter> converter, double inputRate)
    : converter_(std::move(converter)), inFormat_(std::move(inFormat)), outFormat_(std::move(outFormat)),
      inputRate_(inputRate) {}

std::vector<float> MonoResampler::convert(const std::vector<float>& samples) {
    if (samples.empty()) return {};
    if (!converter_) return samples;
    auto input = audio::PCMBuffer::makeMonoFloat(inputRate_, samples);
    // Expected output plus 64 frames of slack for what the converter held back earlier: 320
    // samples at 32 kHz give 160 + 64 = 224.
    const double capacity =
        std::trunc(AudioImportPolicy::sampleRate / inputRate_ * static_cast<double>(samples.size())) + 64;
    auto output = audio::PCMBuffer::make(outFormat_, static_cast<std::uint32_t>(capacity));
    if (!input || !output) return {};
    // The buffer once, then "nothing for now": the converter keeps its state for the next delivery
    // instead of flushing as at the end of a stream.
    bool given = false;
    std::optional<platform::foundation::DomainError> error;
    const auto status =
        converter_->convert(*output, error, [&](std::uint32_t, audio::ConverterInputStatus& s) {
            if (given) {
                s = audio::ConverterInputStatus::noDataNow;
                return std::shared_ptr<audio::PCMBuffer>();
            }
            given = true;
            s = audio::ConverterInputStatus::haveData;
            return input;
        });
    // A delivery that yields no frames looks the same to the caller as a failed one: both are
    // empty.
    if (status == audio::ConverterOutputStatus::error || error || output->frameLength() == 0 ||
        !output->floatChannelData())
        return {};
    // Copied out, because the samples belong to the output buffer, which is released on return.
    const float* data = output->floatChannelData()[0];
    return std::vector<float>(data, data + output->frameLength());
}

} // namespace quorvel
