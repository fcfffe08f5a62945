#pragma once
// The demonstration polyphone model of the simulated world: the real model's bundle name and
// inputs, with a fixed scoring rule anyone can follow.
//
//   "g2pw.mlmodelc"
//       "input_ids", "attention_mask", "token_type_ids" int32 [1, L] (L ≥ 2),
//       "target_position" int32 [1] (0 ≤ p < L)
//    -> "logits" float32 [1, labels] (float16 when installed so)
//
// Its bundle carries the label list, each vocabulary id's candidate labels and a context table of
// (token id, right-hand token id) → label, written by the installer from the catalogue text, the
// vocabulary text and the (character, right neighbour) → reading table it is given. For the token
// t = input_ids[p] and its right neighbour r = input_ids[p + 1] (none at the end), the label the
// table names for (t, r) scores 10 when it is one of t's candidates, else t's first candidate
// does; every other label scores 0 (all of them for a token without candidates). Any input name,
// element type or shape other than the above fails the prediction (ModelError predictionFailed).
//
// The model opens only bundles whose "coremldata.bin" carries the tone marker and names the
// "g2pw" family. It keeps no state and may run on several threads at once.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/ModelRuntime.hpp"

namespace platform::sim {

inline constexpr std::string_view toneG2pwBundle = "g2pw.mlmodelc";
inline constexpr std::string_view toneG2pwFamily = "g2pw";
inline constexpr std::string_view toneG2pwCatalogFile = "POLYPHONIC_CHARS.txt";
inline constexpr std::string_view toneG2pwVocabFile = "vocab.txt";
inline constexpr float toneG2pwScore = 10;

// One row of the context table: `character` followed by `right` reads `reading` (a catalogue
// label, bopomofo with its tone mark).
struct ToneG2pwContext {
    std::string character;
    std::string right;
    std::string reading;
};

struct ToneG2pwInstallOptions {
    std::vector<ToneG2pwContext> context;
    bool float16Logits = false; // "logits" as float16 instead of float32
};

// A few rows over common polyphones of the reference data, each naming a reading other than the
// character's first: 行业 ㄏㄤˊ, 长度 ㄔㄤˊ, 还钱 ㄏㄨㄢˊ, 了解 ㄌㄧㄠˇ, 重新 ㄔㄨㄥˊ, 乐队 ㄩㄝˋ, 好学 ㄏㄠˋ,
// 得去 ㄉㄟˇ, 都市 ㄉㄨ, 为什 ㄨㄟˊ, 着急 ㄓㄠˊ, 种树 ㄓㄨㄥˋ.
std::vector<ToneG2pwContext> defaultToneG2pwContext();

// Writes into `folder` the marked bundle "g2pw.mlmodelc" and the catalogue and vocabulary texts
// as given ("POLYPHONIC_CHARS.txt", "vocab.txt"); returns the folder. The catalogue is read as
// the package reads it (lines at CR or LF, tab and Zs trimmed, "#" comments, the columns split at
// the first tab or space, labels sorted by their NFC form), the vocabulary one token a line (an
// empty last piece no token, a CR before the LF dropped). Context rows whose character,
// neighbour or reading the vocabulary or catalogue lacks are left out. New folders are 0700,
// files 0600. Throws std::invalid_argument for a malformed catalogue line, std::runtime_error or
// std::filesystem::filesystem_error when something cannot be written.
std::filesystem::path installToneG2pwModel(const std::filesystem::path& folder, std::string_view catalogText,
                                           std::string_view vocabText,
                                           const ToneG2pwInstallOptions& options = {});

// Registers the implementation with the process's model runtime for its lifetime.
class ToneG2pwRegistration {
  public:
    ToneG2pwRegistration();
    ToneG2pwRegistration(ToneG2pwRegistration&&) noexcept = default;
    ToneG2pwRegistration& operator=(ToneG2pwRegistration&&) noexcept = default;

  private:
    ml::ScopedModelRegistration model_;
};

} // namespace platform::sim
