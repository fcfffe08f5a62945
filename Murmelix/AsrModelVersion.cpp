/*
 * Answers what differs between model versions: layer count, blank id, encoder size, model files
 * and repository. Plain properties come from one constant table through a shared lookup, while
 * file names and required model sets are chosen by switches over the version. The encoder
 * precision matters for v3 alone. There is no mutable state, so the functions can be called in any
 * order and from several threads.
 */
#include "Murmelix/AsrModelVersion.hpp"

namespace murmelix {

namespace {

struct VersionRow {
    AsrModelVersion version;
    std::string_view caseName;
    int decoderLayers;
    int blankId;
    int encoderHiddenSize;
    bool hasFusedEncoder;
    bool isCtcOnly;
    Repo repo;
};

// The position of v3 matters, because row() falls back to index 1. A new version needs a row here
// and a decision in both switches below.
constexpr std::array<VersionRow, 5> rows = {{
    {AsrModelVersion::v2, "v2", 2, 1024, 1024, false, false, Repo::parakeetV2},
    {AsrModelVersion::v3, "v3", 2, 8192, 1024, false, false, Repo::parakeetV3},
    {AsrModelVersion::tdtCtc110m, "tdtCtc110m", 1, 1024, 512, true, false, Repo::parakeetTdtCtc110m},
    {AsrModelVersion::ctcZhCn, "ctcZhCn", 2, 7000, 1024, false, true, Repo::parakeetCtcZhCn},
    {AsrModelVersion::tdtJa, "tdtJa", 2, 3072, 1024, false, false, Repo::parakeetJa},
}};

const VersionRow& row(AsrModelVersion version) {
    for (const VersionRow& r : rows)
        if (r.version == version) return r;
    // Reached only by a value without a row, which is then treated as v3.
    return rows[1];
}

} // namespace

namespace AsrModelVersions {
// The match is exact and, unlike row(), has no fallback: "v3" is found, "V3" gives nullopt.
std::optional<AsrModelVersion> named(std::string_view text) {
    for (const VersionRow& r : rows)
        if (r.caseName == text) return r.version;
    return std::nullopt;
}
} // namespace AsrModelVersions

std::string_view caseName(AsrModelVersion version) { return row(version).caseName; }
int decoderLayers(AsrModelVersion version) { return row(version).decoderLayers; }
int blankId(AsrModelVersion version) { return row(version).blankId; }
int encoderHiddenSize(AsrModelVersion version) { return row(version).encoderHiddenSize; }
bool hasFusedEncoder(AsrModelVersion version) { return row(version).hasFusedEncoder; }
bool isCtcOnly(AsrModelVersion version) { return row(version).isCtcOnly; }
Repo repo(AsrModelVersion version) { return row(version).repo; }

// Names the files in the order preprocessor, encoder, decoder, joint, vocabulary.
AsrModelFiles modelFiles(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    namespace asr = ModelNames::ASR;
    namespace ja = ModelNames::TDTJa;
    switch (version) {
    case AsrModelVersion::v3:
        return {std::string(asr::preprocessorFile), std::string(encoderFileName(precision)),
                std::string(asr::decoderFile), std::string(asr::jointV3File),
                std::string(asr::vocabularyFile)};
    case AsrModelVersion::tdtCtc110m:
        // The empty encoder slot goes with hasFusedEncoder being true for this version.
        return {std::string(asr::preprocessorFile), std::nullopt, std::string(asr::decoderFile),
                std::string(asr::jointFile), std::string(asr::vocabularyFile)};
    case AsrModelVersion::tdtJa:
        return {std::string(ja::preprocessorFile), std::string(ja::encoderFile), std::string(ja::decoderFile),
                std::string(ja::jointFile), std::string(ja::vocabularyFile)};
    // Named instead of covered by a default label, so a compiler can warn when a new version is
    // not handled; both use the common names below.
    case AsrModelVersion::v2:
    case AsrModelVersion::ctcZhCn: break;
    }
    return {std::string(asr::preprocessorFile), std::string(asr::encoderFile), std::string(asr::decoderFile),
            std::string(asr::jointFile), std::string(asr::vocabularyFile)};
}

// Branches on the same versions as modelFiles, so the two should be changed together.
ModelNames::NameSet requiredModels(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    switch (version) {
    case AsrModelVersion::v3: return ModelNames::ASR::requiredModelsV3(precision);
    case AsrModelVersion::tdtCtc110m: return ModelNames::ASR::requiredModelsFused();
    case AsrModelVersion::tdtJa: return ModelNames::TDTJa::requiredModels();
    case AsrModelVersion::v2:
    case AsrModelVersion::ctcZhCn: break;
    }
    return ModelNames::ASR::requiredModels();
}

// Only v3 comes in several precisions, so the other versions have no variant to name.
std::optional<std::string_view> loadVariant(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    if (version != AsrModelVersion::v3) return std::nullopt;
    return rawValue(precision);
}

} // namespace murmelix
