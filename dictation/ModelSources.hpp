#pragma once
// Where the dictation models are fetched from and what a fetched file must be: the product's model
// mirror, the public model hub with the Whisper repository at a pinned revision, and the digests and
// size every download is checked against. The values come with the build; tests point them at a
// server of their own.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace quorvel {

struct ModelSources {
    std::string mirror;                               // scheme and host, "https://quorvel.ru"
    std::uint64_t parakeetArchiveSize = 0;            // bytes of "/models/parakeet/parakeet-v3.tar.gz"
    std::string parakeetArchiveSHA256;                // 64 lower-case hex characters
    std::map<std::string, std::string> whisperSHA256; // by model name
    std::string hub;                                  // "https://huggingface.co"
    std::string whisperRepository;                    // owner + "/whisper.cpp"
    std::string whisperRevision;                      // a 40-character commit id

    // The values the build was configured with.
    static ModelSources builtIn();
    // The values in force for this process (builtIn() until replaced).
    static ModelSources& shared();

    // The mirror's host name, for the log; "" when the mirror address has none.
    std::string mirrorHost() const;
    // The digest of a Whisper model, none for a name the build has none for.
    std::optional<std::string> whisperDigest(const std::string& name) const;
};

} // namespace quorvel
