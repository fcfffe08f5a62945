#pragma once
// The names, ids, sizes and limits every part of the Kokoro voice shares. Each asset's name in the
// hub repository equals its local name.

#include <cstdint>
#include <string_view>

namespace murmelix::KokoroAneConstants {

inline constexpr std::string_view g2pSubdir = "g2p";
inline constexpr std::string_view g2pPinyinSingleFile = "pinyin_single.bin";
inline constexpr std::string_view g2pPinyinSingleRemoteFile = "pinyin_single.bin";
inline constexpr std::string_view g2pPinyinPhrasesFile = "pinyin_phrases.bin";
inline constexpr std::string_view g2pPinyinPhrasesRemoteFile = "pinyin_phrases.bin";
inline constexpr std::string_view g2pRemoteRepo = "Vorthane/kokoro-82m-coreml";
inline constexpr std::string_view g2pRemoteSubdir = "ANE-zh/assets";
inline constexpr std::string_view jiebaHmmStartFile = "jieba_hmm_start.bin";
inline constexpr std::string_view jiebaHmmStartRemoteFile = "jieba_hmm_start.bin";
inline constexpr std::string_view jiebaHmmTransFile = "jieba_hmm_trans.bin";
inline constexpr std::string_view jiebaHmmTransRemoteFile = "jieba_hmm_trans.bin";
inline constexpr std::string_view jiebaHmmEmitFile = "jieba_hmm_emit.bin";
inline constexpr std::string_view jiebaHmmEmitRemoteFile = "jieba_hmm_emit.bin";
inline constexpr std::string_view g2pwSubdir = "g2pw";
inline constexpr std::string_view g2pwModelBundle = "g2pw.mlmodelc";
inline constexpr std::string_view g2pwVocabFile = "vocab.txt";
inline constexpr std::string_view g2pwVocabRemoteFile = "vocab.txt";
inline constexpr std::string_view g2pwPolyphonicCharsFile = "POLYPHONIC_CHARS.txt";
inline constexpr std::string_view g2pwPolyphonicCharsRemoteFile = "POLYPHONIC_CHARS.txt";
inline constexpr std::string_view g2pwRemoteSubdir = "ANE-zh/g2pw";

// Most characters of a phoneme string the vocabulary encodes.
inline constexpr std::int64_t maxPhonemeLength = 510;
inline constexpr std::int32_t bosTokenId = 0;
inline constexpr std::int32_t eosTokenId = 0;
inline constexpr std::string_view defaultVoice = "af_heart";
inline constexpr std::string_view defaultVoiceMandarin = "zf_001";
inline constexpr std::int64_t sampleRate = 24000; // Hz
// Most token ids of one encoded phoneme string, both end tokens included.
inline constexpr std::int64_t maxInputTokens = 512;
inline constexpr std::int64_t voicePackRows = 510;
inline constexpr std::int64_t voicePackCols = 256;
// Cap on the acoustic frames of one synthesis.
inline constexpr std::int64_t maxAcousticFrames = 2000;
inline constexpr float defaultSpeed = 1.0f;

} // namespace murmelix::KokoroAneConstants
