#pragma once
// The demonstration LS-EEND set of the simulated world: the twenty step models of the real set
// (four variants by five step sizes) under their bundle names and features, telling the tone
// speakers of a conversation (ToneSpeaker.hpp) apart. Every variant computes the same; the step
// size is the number in the bundle's name ("ls_eend_dih3_300ms.mlmodelc": 3 output frames a step).
//
//   inputs   "features" float32 [1, M, 128] (the normalised log10 mel window, M = melFrames),
//            "valid_mask" float32 [chunk] (not read) and the six state arrays of the real network
//   outputs  "probs" float32 [1, chunk, 4] and the six "…_new" states, each written into its bound
//            array when one is bound
//
// The "config" of its creator-defined metadata (snake case): chunk_size the step's number,
// frame_duration_seconds 0.1, max_speakers 4, sample_rate 16000, max_nspks 4, hop_length 160,
// win_length 400, n_mels 128, context_size 7, subsampling 10, conv_delay 3, n_units 8, n_heads 2,
// enc_n_layers 1, dec_n_layers 1, conv_kernel_size 3.
//
// Slot s hears tone speaker s + 1. The normalisation hides absolute levels, so the model first
// rebuilds each new mel frame's log10 values from the running mean m and frame count t it keeps:
// x_t = m_(t-1) + x'_t * t / (t - 1), m_t = m_(t-1) + x'_t / (t - 1). That is exact only because a
// stream opens with silence, whose first frame is -10 in every band: a stream that opens with
// sound is heard less well at first. The first step's new frames are its window's rows from
// context_size on (the rows before are padding); each later step's are its last chunk × 10 rows,
// and the rows it shares with the step before are rebuilt by running the recursion backwards.
//
// A speaker sounds in a mel frame when the strongest band of its register's range (its five tones'
// peak bands ± 3: 13-33, 38-58, 63-83, 88-108) is within 2.5 of the frame's strongest band and at
// least 2.0 above the frame's median band. An output frame's slot is active (0.95, else 0.05) when
// its speaker sounds in at least three consecutive mel frames of the frame's window (centre frame
// × 10 ± 7): a tone's first two and last two frames splatter into the neighbouring registers.
// Like the real network it answers conv_delay (3) frames late: row j of a step is the frame three
// before the step's frame j (0 for frames before the stream). The running mean is kept in
// "dec_kv" (its first 128 values), the frame count in "enc_scale", the frames still owed in
// "cnn_window"; the other states pass through unchanged.
//
// The models open only bundles whose "coremldata.bin" carries the tone marker and names the
// "ls-eend" family. They keep nothing between predictions but what the state carries, and may run
// on several threads at once.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/ModelRuntime.hpp"

namespace platform::sim {

inline constexpr std::string_view toneLseendFamily = "ls-eend";

// The bundle name of a variant tag ("ami", "ch", "dih2", "dih3") and step (1 to 5):
// "ls_eend_<tag>_<step>00ms.mlmodelc".
std::string toneLseendBundle(std::string_view tag, int step);
// The variant tags, in the catalogue's order.
const std::vector<std::string_view>& toneLseendTags();

// Writes the twenty bundles into the store at "ls-eend/<tag>/optimized/<tag>/<step>/<bundle>",
// replacing what was there under those names; returns the bundles' folders. New folders are 0700,
// files 0600. Throws std::filesystem::filesystem_error or std::runtime_error when one cannot be
// written.
std::vector<std::filesystem::path> installToneLseendModels(const std::filesystem::path& store);

// Registers the twenty implementations with the process's model runtime for its lifetime.
class ToneLseendModelRegistration {
  public:
    ToneLseendModelRegistration();
    ToneLseendModelRegistration(ToneLseendModelRegistration&&) noexcept = default;
    ToneLseendModelRegistration& operator=(ToneLseendModelRegistration&&) noexcept = default;

  private:
    std::vector<ml::ScopedModelRegistration> models_;
};

} // namespace platform::sim
