// Speaks a text as the tones the demonstration speech models recognise, into a WAV file:
//   murmelix-tones TEXT OUT.wav [--rate R] [--channels C]
// R is the file's sample rate (16000 by default), C its channel count (1 by default). A text the
// tones cannot spell, a bad option or a file that cannot be written is an error: a message and a
// non-zero status (2 for the command line, 1 for the rest).

#include <charconv>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/sim/Machine.hpp"
#include "platform/sim/ToneSpeaker.hpp"

namespace {

constexpr int usageError = 2;
constexpr const char* usage = "usage: murmelix-tones TEXT OUT.wav [--rate R] [--channels C]\n";
constexpr long long maximumRate = 384000;
constexpr long long maximumChannels = 64;

std::optional<long long> wholeNumber(std::string_view text, long long maximum) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > maximum)
        return std::nullopt;
    return value;
}

} // namespace

int main(int argc, char** argv) {
    platform::sim::installMachine();
    if (argc < 3) {
        std::cerr << usage;
        return usageError;
    }
    long long rate = 16000;
    long long channels = 1;
    for (int i = 3; i < argc; ++i) {
        const std::string_view option = argv[i];
        if ((option != "--rate" && option != "--channels") || i + 1 >= argc) {
            std::cerr << "murmelix-tones: unknown option or missing value: " << option << "\n" << usage;
            return usageError;
        }
        const std::string_view value = argv[++i];
        const bool isRate = option == "--rate";
        const auto number = wholeNumber(value, isRate ? maximumRate : maximumChannels);
        if (!number) {
            std::cerr << "murmelix-tones: " << option << " takes a whole number from 1 to "
                      << (isRate ? maximumRate : maximumChannels) << ", not \"" << value << "\"\n";
            return usageError;
        }
        (isRate ? rate : channels) = *number;
    }
    try {
        platform::sim::ToneSpeaker().writeWav(argv[1], argv[2], static_cast<double>(rate),
                                              static_cast<std::uint32_t>(channels));
    } catch (const std::exception& error) {
        std::cerr << "murmelix-tones: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
