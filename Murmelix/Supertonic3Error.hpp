#pragma once
// The Supertonic-3 voice's one error type. Each case carries its details; the description is the
// case's fixed message with them joined in.

#include <cstdint>
#include <string>
#include <vector>

#include "Murmelix/Error.hpp"

namespace murmelix {

enum class Supertonic3ErrorKind {
    modelFileNotFound,
    corruptedModel,
    downloadFailed,
    unsupportedLanguage,
    voiceStyleLoadFailed,
    voiceStyleShapeMismatch,
    unicodeIndexerLoadFailed,
    configLoadFailed,
    textTooLong,
    inferenceFailed,
    invalidTensorShape,
    notInitialized,
    emptyText,
};

class Supertonic3Error : public KindedError<Supertonic3ErrorKind> {
  public:
    static Supertonic3Error modelFileNotFound(const std::string& name);
    static Supertonic3Error corruptedModel(const std::string& name, const std::string& underlying);
    static Supertonic3Error downloadFailed(const std::string& text);
    static Supertonic3Error unsupportedLanguage(const std::string& language);
    static Supertonic3Error voiceStyleLoadFailed(const std::string& path, const std::string& underlying);
    static Supertonic3Error voiceStyleShapeMismatch(const std::string& component,
                                                    const std::vector<std::int64_t>& expected,
                                                    const std::vector<std::int64_t>& got);
    static Supertonic3Error unicodeIndexerLoadFailed(const std::string& text);
    static Supertonic3Error configLoadFailed(const std::string& text);
    static Supertonic3Error textTooLong(std::int64_t charCount, std::int64_t maxLength);
    static Supertonic3Error inferenceFailed(const std::string& stage, const std::string& underlying);
    static Supertonic3Error invalidTensorShape(const std::string& stage, const std::string& expected,
                                               const std::string& got);
    static Supertonic3Error notInitialized();
    static Supertonic3Error emptyText();

    std::string errorDescription() const { return description(); }

    struct Details {
        // The case's first string: a name, language, path, component or stage; empty when none.
        std::string text;
        std::string underlying;
        // invalidTensorShape's shapes as texts.
        std::string expectedText;
        std::string gotText;
        // voiceStyleShapeMismatch's shapes.
        std::vector<std::int64_t> expectedDims;
        std::vector<std::int64_t> gotDims;
        std::int64_t charCount = 0;
        std::int64_t maxLength = 0;
    };

    const std::string& text() const { return details_.text; }
    // voiceStyleLoadFailed's file path (the same as text()).
    const std::string& path() const { return details_.text; }
    // voiceStyleShapeMismatch's component (the same as text()).
    const std::string& component() const { return details_.text; }
    // inferenceFailed's and invalidTensorShape's stage (the same as text()).
    const std::string& stage() const { return details_.text; }
    const std::string& underlying() const { return details_.underlying; }
    const std::string& expected() const { return details_.expectedText; }
    const std::string& got() const { return details_.gotText; }
    const std::vector<std::int64_t>& expectedDims() const { return details_.expectedDims; }
    const std::vector<std::int64_t>& gotDims() const { return details_.gotDims; }
    std::int64_t charCount() const { return details_.charCount; }
    std::int64_t maxLength() const { return details_.maxLength; }

  private:
    Supertonic3Error(Supertonic3ErrorKind kind, Details details);
    Details details_;
};

} // namespace murmelix
