/*
 * Supplies the addresses, digests and archive size for model downloads out of build-time macros,
 * through one shared instance that starts as a copy of those values.
 */
#include "dictation/ModelSources.hpp"

#include "dictation/ModelSourcesBuild.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/foundation/URL.hpp"

namespace quorvel {

ModelSources ModelSources::builtIn() {
    ModelSources s;
    s.mirror = QUORVEL_MODEL_MIRROR;
    s.parakeetArchiveSize = QUORVEL_PARAKEET_ARCHIVE_SIZE;
    s.parakeetArchiveSHA256 = QUORVEL_PARAKEET_ARCHIVE_SHA256;
    s.whisperSHA256 = {{"base", QUORVEL_WHISPER_SHA256_BASE},
                       {"small", QUORVEL_WHISPER_SHA256_SMALL},
                       {"medium", QUORVEL_WHISPER_SHA256_MEDIUM},
                       {"large-v3-turbo", QUORVEL_WHISPER_SHA256_LARGE_V3_TURBO}};
    s.hub = QUORVEL_MODEL_HUB;
    s.whisperRepository = QUORVEL_WHISPER_REPOSITORY;
    s.whisperRevision = QUORVEL_WHISPER_REVISION;
    return s;
}

ModelSources& ModelSources::shared() {
    // Callers get a reference, so a value replaced through it holds for those who ask later.
    return platform::ProcessContext::current().get<ModelSources>([] { return new ModelSources(builtIn()); });
}

std::string ModelSources::mirrorHost() const {
    auto url = platform::foundation::URL::fromString(mirror);
    // An address that does not parse and one without a host both give the empty string.
    if (!url) return "";
    return url->host().value_or("");
}

std::optional<std::string> ModelSources::whisperDigest(const std::string& name) const {
    auto it = whisperSHA256.find(name);
    // An unknown name answers none, so a caller can refuse it before comparing digests.
    if (it == whisperSHA256.end()) return std::nullopt;
    return it->second;
}

} // namespace quorvel
