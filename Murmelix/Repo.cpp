/*
 * One constexpr table gives each Repo case its hub identifier, its folder inside the repository
 * and its local folder name, and the accessors here are lookups into that table. The case's value
 * is the index, so two static_asserts stop the build when the rows and Repos::allCases differ in
 * number or order. name() strips the owner from the identifier, and remotePath() and folderName()
 * build on name(). fromRaw() goes the other way and searches the table for an identifier.
 */
#include "Murmelix/Repo.hpp"

#include <algorithm>

namespace murmelix {

namespace {

// The slash belongs to the prefix, so cutting repoOwner.size() characters leaves the bare name,
// and remotePath() can join the two again without a separator.
constexpr std::string_view repoOwner = "Vorthane/";

// The views point at string literals, which live as long as the program, so callers may keep the
// views that the accessors return.
struct RepoEntry {
    Repo repo;
    std::string_view caseName;
    // Has to start with repoOwner. For a folder entry the part after the repository's name is only
    // a label and need not equal subPath: nemotronStreaming2240 ends in "2240ms" here, while its
    // subPath is "nemotron_coreml_2240ms".
    std::string_view rawValue;
    std::optional<std::string_view> subPath;
    // None: the name with every "-coreml" taken out.
    std::optional<std::string_view> folderName;
};

// In declaration order, so a case's value indexes its entry.
constexpr RepoEntry repoEntries[] = {
    {Repo::vad, "vad", "Vorthane/silero-vad-coreml", std::nullopt, std::nullopt},
    {Repo::parakeetV3, "parakeetV3", "Vorthane/parakeet-tdt-0.6b-v3-coreml", std::nullopt, std::nullopt},
    {Repo::parakeetV2, "parakeetV2", "Vorthane/parakeet-tdt-0.6b-v2-coreml", std::nullopt, std::nullopt},
    {Repo::parakeetCtc110m, "parakeetCtc110m", "Vorthane/parakeet-ctc-110m-coreml", std::nullopt,
     "parakeet-ctc-110m-coreml"},
    {Repo::parakeetCtc06b, "parakeetCtc06b", "Vorthane/parakeet-ctc-0.6b-coreml", std::nullopt,
     "parakeet-ctc-0.6b-coreml"},
    {Repo::parakeetCtcZhCn, "parakeetCtcZhCn", "Vorthane/parakeet-ctc-0.6b-zh-cn-coreml", std::nullopt,
     "parakeet-ctc-zh-cn"},
    {Repo::senseVoiceSmall, "senseVoiceSmall", "Vorthane/sensevoice-small-coreml", std::nullopt,
     std::nullopt},
    {Repo::paraformerLargeZh, "paraformerLargeZh", "Vorthane/paraformer-large-zh-coreml", std::nullopt,
     std::nullopt},
    {Repo::parakeetJa, "parakeetJa", "Vorthane/parakeet-0.6b-ja-coreml", std::nullopt, "parakeet-ja"},
    {Repo::parakeetEou160, "parakeetEou160", "Vorthane/parakeet-realtime-eou-120m-coreml/160ms", "160ms",
     "parakeet-eou-streaming/160ms"},
    {Repo::parakeetEou320, "parakeetEou320", "Vorthane/parakeet-realtime-eou-120m-coreml/320ms", "320ms",
     "parakeet-eou-streaming/320ms"},
    {Repo::parakeetEou1280, "parakeetEou1280", "Vorthane/parakeet-realtime-eou-120m-coreml/1280ms", "1280ms",
     "parakeet-eou-streaming/1280ms"},
    {Repo::nemotronStreaming2240, "nemotronStreaming2240",
     "Vorthane/nemotron-speech-streaming-en-0.6b-coreml/2240ms", "nemotron_coreml_2240ms",
     "nemotron-streaming/2240ms"},
    {Repo::nemotronStreaming1120, "nemotronStreaming1120",
     "Vorthane/nemotron-speech-streaming-en-0.6b-coreml/1120ms", "nemotron_coreml_1120ms",
     "nemotron-streaming/1120ms"},
    {Repo::nemotronStreaming560, "nemotronStreaming560",
     "Vorthane/nemotron-speech-streaming-en-0.6b-coreml/560ms", "nemotron_coreml_560ms",
     "nemotron-streaming/560ms"},
    {Repo::nemotronMultilingual, "nemotronMultilingual",
     "Vorthane/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", std::nullopt, "nemotron-multilingual"},
    {Repo::diarizer, "diarizer", "Vorthane/speaker-diarization-coreml", std::nullopt, std::nullopt},
    {Repo::kokoro, "kokoro", "Vorthane/kokoro-82m-coreml", std::nullopt, "kokoro"},
    {Repo::kokoroAne, "kokoroAne", "Vorthane/kokoro-82m-coreml/ANE", "ANE", "kokoro-82m-coreml/ANE"},
    {Repo::kokoroAneZh, "kokoroAneZh", "Vorthane/kokoro-82m-coreml/ANE-zh", "ANE-zh",
     "kokoro-82m-coreml/ANE-zh"},
    {Repo::sortformer, "sortformer", "Vorthane/diar-streaming-sortformer-coreml", std::nullopt, "sortformer"},
    {Repo::lseendAmi, "lseendAmi", "Vorthane/ls-eend-coreml/optimized/ami", "optimized/ami", "ls-eend/ami"},
    {Repo::lseendCallHome, "lseendCallHome", "Vorthane/ls-eend-coreml/optimized/ch", "optimized/ch",
     "ls-eend/ch"},
    {Repo::lseendDihard2, "lseendDihard2", "Vorthane/ls-eend-coreml/optimized/dih2", "optimized/dih2",
     "ls-eend/dih2"},
    {Repo::lseendDihard3, "lseendDihard3", "Vorthane/ls-eend-coreml/optimized/dih3", "optimized/dih3",
     "ls-eend/dih3"},
    {Repo::pocketTts, "pocketTts", "Vorthane/pocket-tts-coreml", std::nullopt, std::nullopt},
    {Repo::qwen3Asr, "qwen3Asr", "Vorthane/qwen3-asr-0.6b-coreml/f32", "f32", std::nullopt},
    {Repo::qwen3AsrInt8, "qwen3AsrInt8", "Vorthane/qwen3-asr-0.6b-coreml/int8", "int8", std::nullopt},
    {Repo::multilingualG2p, "multilingualG2p", "Vorthane/charsiu-g2p-byt5-coreml", std::nullopt,
     std::nullopt},
    {Repo::parakeetTdtCtc110m, "parakeetTdtCtc110m", "Vorthane/parakeet-tdt-ctc-110m-coreml", std::nullopt,
     "parakeet-tdt-ctc-110m"},
    {Repo::cohereTranscribeCoreml, "cohereTranscribeCoreml", "Vorthane/cohere-transcribe-03-2026-coreml/q8",
     "q8", "cohere-transcribe/q8"},
    {Repo::magpieTts, "magpieTts", "Vorthane/magpie-tts-multilingual-357m-coreml", std::nullopt,
     "magpie-tts"},
    {Repo::styletts2, "styletts2", "Vorthane/StyleTTS-2-coreml/iteration_3/compiled", "iteration_3/compiled",
     "styletts2"},
    {Repo::supertonic3, "supertonic3", "Vorthane/supertonic-3-coreml", std::nullopt, "supertonic-3"},
};
// Also keeps the loop below inside Repos::allCases, which has exactly Repos::count elements.
static_assert(std::size(repoEntries) == Repos::count);

// Checks three things per row: the case's value equals the row's position, Repos::allCases has the
// same case there, and the identifier carries the owner prefix. With the vad and parakeetV3 rows
// swapped it fails at i = 0, because parakeetV3 has the value 1.
constexpr bool entriesInOrder() {
    for (std::size_t i = 0; i < std::size(repoEntries); ++i)
        if (static_cast<std::size_t>(repoEntries[i].repo) != i || Repos::allCases[i] != repoEntries[i].repo ||
            !repoEntries[i].rawValue.starts_with(repoOwner))
            return false;
    return true;
}
static_assert(entriesInOrder());

// The index is not checked at run time, so the argument has to be a declared case, with a value
// from 0 to 33.
const RepoEntry& repoEntry(Repo repo) { return repoEntries[static_cast<std::size_t>(repo)]; }

} // namespace

std::string_view rawValue(Repo repo) { return repoEntry(repo).rawValue; }

// entriesInOrder() has proved that the prefix is there, so substr() stays in range. For kokoroAne
// the result is "kokoro-82m-coreml/ANE".
std::string_view name(Repo repo) { return rawValue(repo).substr(repoOwner.size()); }

std::string remotePath(Repo repo) {
    std::string_view repositoryName = name(repo);
    // Without a slash find() gives npos and substr() keeps the whole name. For parakeetEou160 the
    // cut drops "/160ms", so the three parakeetEou cases end up with the same repository.
    repositoryName = repositoryName.substr(0, repositoryName.find('/'));
    return std::string(repoOwner) + std::string(repositoryName);
}

std::optional<std::string_view> subPath(Repo repo) { return repoEntry(repo).subPath; }

std::string folderName(Repo repo) {
    // A fixed name wins and is returned as written, even when it contains the suffix, as the one
    // for parakeetCtc110m does.
    if (auto fixed = repoEntry(repo).folderName) return std::string(*fixed);
    std::string folder(name(repo));
    constexpr std::string_view suffix = "-coreml";
    // The search resumes at the erased position, because the text behind it has moved up to there.
    // The suffix is also removed in the middle: "qwen3-asr-0.6b-coreml/f32" becomes
    // "qwen3-asr-0.6b/f32", which is still a nested folder.
    for (auto at = folder.find(suffix); at != std::string::npos; at = folder.find(suffix, at))
        folder.erase(at, suffix.size());
    return folder;
}

std::string_view caseName(Repo repo) { return repoEntry(repo).caseName; }

// Compares the full identifier, owner and folder label included: "Vorthane/kokoro-82m-coreml"
// gives kokoro, and the same text with "/ANE" gives kokoroAne.
template <> std::optional<Repo> fromRaw<Repo>(std::string_view raw) {
    auto it = std::find_if(std::begin(repoEntries), std::end(repoEntries),
                           [raw](const RepoEntry& e) { return e.rawValue == raw; });
    if (it == std::end(repoEntries)) return std::nullopt;
    return it->repo;
}

} // namespace murmelix
