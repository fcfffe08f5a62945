#pragma once
// The Kokoro voice's errors. Each case carries its details; the description is the case's fixed
// message with them joined in (a file location shown as its path).

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>

#include "Murmelix/Error.hpp"

namespace murmelix {

enum class KokoroAneErrorKind {
    modelNotLoaded,
    downloadFailed,
    vocabMissing,
    vocabParseFailed,
    voicePackMissing,
    invalidVoicePack,
    phonemeSequenceTooLong,
    inputProcessingFailed,
    acousticFramesExceedCap,
    predictionFailed,
    unexpectedOutputShape,
    audioConversionFailed,
};

class KokoroAneError : public KindedError<KokoroAneErrorKind> {
  public:
    static KokoroAneError modelNotLoaded(const std::string& name);
    static KokoroAneError downloadFailed(const std::string& text);
    static KokoroAneError vocabMissing(const std::filesystem::path& location);
    static KokoroAneError vocabParseFailed(const std::filesystem::path& location, const std::string& reason);
    static KokoroAneError voicePackMissing(const std::filesystem::path& location);
    static KokoroAneError invalidVoicePack(const std::string& text);
    // The message always names the limit of 510 characters, whatever the length.
    static KokoroAneError phonemeSequenceTooLong(std::int64_t length);
    static KokoroAneError inputProcessingFailed(const std::string& text);
    static KokoroAneError acousticFramesExceedCap(std::int64_t have, std::int64_t cap);
    // underlying is the error the stage's prediction failed with (std::current_exception() in its
    // handler); its description ends the message.
    static KokoroAneError predictionFailed(const std::string& stage, std::exception_ptr underlying);
    static KokoroAneError unexpectedOutputShape(const std::string& stage, const std::string& expected,
                                                const std::string& got);
    static KokoroAneError audioConversionFailed(const std::string& text);

    std::string errorDescription() const { return description(); }

    // The case's text (a name, a reason, a stage); empty for the cases without one.
    const std::string& text() const { return details_.text; }
    const std::filesystem::path& location() const { return details_.location; }
    std::int64_t length() const { return details_.length; }
    std::int64_t have() const { return details_.have; }
    std::int64_t cap() const { return details_.cap; }
    const std::string& expected() const { return details_.expected; }
    const std::string& got() const { return details_.got; }
    const std::exception_ptr& underlying() const { return details_.underlying; }

    struct Details {
        std::string text;
        std::filesystem::path location;
        std::int64_t length = 0;
        std::int64_t have = 0;
        std::int64_t cap = 0;
        std::string expected;
        std::string got;
        std::exception_ptr underlying;
    };

  private:
    KokoroAneError(KokoroAneErrorKind kind, Details details);
    Details details_;
};

} // namespace murmelix
