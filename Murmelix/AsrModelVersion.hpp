#pragma once
// The Parakeet model families the package knows, with the few numbers and file names that differ
// between them, and the one mapping from a family to its hub repository.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "Murmelix/ModelNames.hpp"
#include "Murmelix/ParakeetEncoderPrecision.hpp"
#include "Murmelix/Repo.hpp"

namespace murmelix {

enum class AsrModelVersion { v2, v3, tdtCtc110m, ctcZhCn, tdtJa };

namespace AsrModelVersions {
inline constexpr std::array<AsrModelVersion, 5> allCases = {AsrModelVersion::v2, AsrModelVersion::v3,
                                                            AsrModelVersion::tdtCtc110m,
                                                            AsrModelVersion::ctcZhCn, AsrModelVersion::tdtJa};
// The version whose case name is `text` exactly ("v3", "tdtCtc110m"); none otherwise.
std::optional<AsrModelVersion> named(std::string_view text);
} // namespace AsrModelVersions

// The text form used in messages: the case name ("tdtCtc110m").
std::string_view caseName(AsrModelVersion version);

// Recurrent layers of the decoder's state.
int decoderLayers(AsrModelVersion version);
// Token id of the transducer's blank symbol.
int blankId(AsrModelVersion version);
// Width of one encoder frame.
int encoderHiddenSize(AsrModelVersion version);
// The preprocessor model also does the encoder's work (no separate encoder model).
bool hasFusedEncoder(AsrModelVersion version);
// Cannot be loaded or downloaded as a transducer set.
bool isCtcOnly(AsrModelVersion version);
// The repository every Parakeet operation uses for the version.
Repo repo(AsrModelVersion version);

// The bundle and vocabulary names of a version; the precision matters for v3 only.
struct AsrModelFiles {
    std::string preprocessor;
    std::optional<std::string> encoder; // none for tdtCtc110m
    std::string decoder;
    std::string joint;
    std::string vocabulary;
};
AsrModelFiles modelFiles(AsrModelVersion version, ParakeetEncoderPrecision precision);

// The files (without the vocabulary) whose presence makes the version's repository folder complete.
ModelNames::NameSet requiredModels(AsrModelVersion version, ParakeetEncoderPrecision precision);

// The variant passed to the model loads: "int8" or "int4" for v3, none for the other versions.
std::optional<std::string_view> loadVariant(AsrModelVersion version, ParakeetEncoderPrecision precision);

} // namespace murmelix
