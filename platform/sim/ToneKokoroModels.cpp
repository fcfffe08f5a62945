/*
 * Builds the demonstration voice's file trees in memory as path and content pairs, then either
 * writes them under a cache root or returns them as a list. Both uses share the helpers that make
 * the English and Mandarin file sets, so a change there reaches both. The polyphone model is the
 * exception: its own installer writes to disk, so the list version runs it in a temporary folder
 * and reads the result back. Separately, a registration object supplies factories that check a
 * bundle's family and hand out stages whose predictions throw.
 */
#include "platform/sim/ToneKokoroModels.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include <stdlib.h>

#include "platform/foundation/Bundle.hpp"
#include "platform/ml/ModelError.hpp"
#include "platform/sim/ToneFeatures.hpp"
#include "platform/sim/ToneG2pwModels.hpp"
#include "platform/system/Files.hpp"

namespace platform::sim {

namespace {

namespace fs = std::filesystem;

// The Mandarin dictionaries and HMM tables: locally in "g2p/", on the hub in "assets/".
constexpr std::array<std::string_view, 5> kokoroG2pFiles{
    "pinyin_phrases.bin",  "pinyin_single.bin",  "jieba_hmm_start.bin",
    "jieba_hmm_trans.bin", "jieba_hmm_emit.bin",
};
constexpr std::string_view kokoroG2pLocal = "g2p";
// Replaces the local folder name for the same five files when the hub list is built; the file
// names themselves do not change.
constexpr std::string_view kokoroG2pHub = "assets";
constexpr std::string_view kokoroG2pwFolder = "g2pw";
constexpr std::string_view kokoroVoicesFolder = "voices";

// The symbols of the Mandarin front end's code that lie outside the bopomofo block: the CJK
// characters standing for compound finals (十 for the final after zh ch sh r).
constexpr std::array<std::string_view, 21> kokoroCompoundFinals{
    "十", "月", "压", "言", "阳", "要", "阴", "应", "用", "又", "中",
    "穵", "外", "万", "王", "为", "文", "瓮", "我", "元", "云",
};
// What the front end lets through as punctuation, the space included.
constexpr std::array<std::string_view, 15> kokoroPunctuation{
    ";", ":", ",", ".", "!", "?", "/", "—", "…", "\"", "(", ")", "“", "”", " ",
};
// The tone marks of the polyphone labels (ˊ ˇ ˋ ˙).
constexpr std::array<char32_t, 4> kokoroToneMarks{0x02CA, 0x02C7, 0x02CB, 0x02D9};
// The bopomofo block's letters, ㄅ to ㄯ.
constexpr char32_t kokoroBopomofoFirst = 0x3105;
// Inclusive, so the range covers 43 letters (0x312F - 0x3105 + 1).
constexpr char32_t kokoroBopomofoLast = 0x312F;

// One file of a variant folder, by its path inside the folder.
struct KokoroFile {
    // Relative, with "/" between its parts; the callers put the variant folder in front.
    std::string path;
    std::string content;
};

// A missing or unreadable file ends the whole install or listing with an exception, so no tree is
// reported complete without its reference data.
std::string kokoroReadReference(const fs::path& reference, std::string_view name) {
    const fs::path path = reference / name;
    std::optional<std::string> bytes = system::readFile(path);
    if (!bytes) throw std::runtime_error("could not read the reference data " + path.string());
    return std::move(*bytes);
}

// UTF-8 of a scalar of the basic plane, which every symbol here lies in.
std::string kokoroUtf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // Two bytes suffice below 0x800: the tone mark 0x02CA gives 0xC0 | 0x0B and 0x80 | 0x0A,
        // that is CB 8A.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        // Three bytes of 4, 6 and 6 bits: 0x3105 becomes E3 84 85. A scalar above 0xFFFF would
        // need a fourth byte and must not be passed in.
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return out;
}

std::string kokoroBundleData(std::string_view bundle) {
    return detail::toneMarkerLines(bundle, toneKokoroFamily);
}

// What both variant folders hold: the stages and the vocabulary.
void kokoroAddShared(std::vector<KokoroFile>& files) {
    // The bundle is a directory that exists only through this one file's path; writing the file
    // creates it.
    for (const std::string_view bundle : toneKokoroStageBundles)
        files.push_back({std::string(bundle) + "/coremldata.bin", kokoroBundleData(bundle)});
    files.push_back({"vocab.json", toneKokoroVocabJson()});
}

std::vector<KokoroFile> kokoroEnglishFiles() {
    std::vector<KokoroFile> files;
    kokoroAddShared(files);
    // The English pack lies at the top of its folder, while the Mandarin ones go into a voices
    // subfolder.
    files.push_back({"af_heart.bin", toneKokoroVoicePack()});
    return files;
}

// The Mandarin folder without its polyphone model, which its installer writes.
std::vector<KokoroFile> kokoroMandarinFiles(const fs::path& reference, std::string_view g2pFolder) {
    std::vector<KokoroFile> files;
    kokoroAddShared(files);
    files.push_back({std::string(kokoroVoicesFolder) + "/zf_001.bin", toneKokoroVoicePack()});
    // The reference files are read here in full, before the caller stores any file of this set.
    for (const std::string_view name : kokoroG2pFiles)
        files.push_back(
            {std::string(g2pFolder) + "/" + std::string(name), kokoroReadReference(reference, name)});
    return files;
}

// The parent folder has to exist before the atomic write, and either step failing throws, leaving
// the files written earlier in place.
void kokoroWrite(const fs::path& path, std::string_view bytes) {
    if (!system::createPrivateDirectories(path.parent_path()))
        throw std::runtime_error("could not create " + path.parent_path().string());
    // A tone set is made again at will, so a power cut losing it costs nothing.
    if (!system::writeFileAtomically(path, bytes, 0600, system::WriteSync::unsynced))
        throw std::runtime_error("could not write " + path.string());
}

std::string kokoroRelative(const fs::path& path, const fs::path& folder) {
    return path.lexically_relative(folder).generic_string();
}

// Holds just the bundle's name, which the refusal message uses to tell the seven stages apart.
class ToneKokoroStage : public ml::ModelImplementation {
  public:
    explicit ToneKokoroStage(std::string bundle) : bundle_(std::move(bundle)) {}

    ml::ModelDescription description() const override { return {}; }

    std::map<std::string, ml::FeatureValue> predict(const ml::FeatureProvider&,
                                                    const ml::PredictionOptions&) const override {
        throw ml::ModelError(ml::ModelErrorKind::predictionFailed,
                             bundle_ + " is a tone stage of the Kokoro voice, and the tone stages do not "
                                       "synthesise: they only open");
    }

  private:
    std::string bundle_;
};

} // namespace

// Ids follow the order in which symbols are appended: punctuation takes 1 to 15, capitals 16 to
// 41, small letters 42 to 67, digits 68 to 72, bopomofo 73 to 115, tone marks 116 to 119 and
// compound finals 120 to 140. Inserting a symbol anywhere but at the end shifts all later ids.
std::string toneKokoroVocabJson() {
    std::vector<std::string> symbols;
    for (const std::string_view mark : kokoroPunctuation) symbols.emplace_back(mark);
    for (char c = 'A'; c <= 'Z'; ++c) symbols.emplace_back(1, c);
    for (char c = 'a'; c <= 'z'; ++c) symbols.emplace_back(1, c);
    for (char c = '1'; c <= '5'; ++c) symbols.emplace_back(1, c);
    for (char32_t c = kokoroBopomofoFirst; c <= kokoroBopomofoLast; ++c) symbols.push_back(kokoroUtf8(c));
    for (const char32_t mark : kokoroToneMarks) symbols.push_back(kokoroUtf8(mark));
    for (const std::string_view symbol : kokoroCompoundFinals) symbols.emplace_back(symbol);
    nlohmann::json vocab = nlohmann::json::object();
    std::int64_t id = 1; // 0 is the id around every sequence
    // A repeated symbol keeps its first id and uses up no number, so the ids stay without gaps.
    for (const std::string& symbol : symbols)
        if (!vocab.contains(symbol)) vocab[symbol] = id++;
    return vocab.dump(1, ' ', false) + "\n";
}

std::string toneKokoroVoicePack(float offset) {
    std::string bytes;
    // 510 × 256 × 4 = 522240 bytes, the exact final size; the value at row r, column c starts at
    // byte (r × 256 + c) × 4.
    bytes.reserve(static_cast<std::size_t>(toneKokoroVoiceRows * toneKokoroVoiceColumns) * 4);
    for (std::int64_t r = 0; r < toneKokoroVoiceRows; ++r)
        for (std::int64_t c = 0; c < toneKokoroVoiceColumns; ++c) {
            // The sum is made in double and rounded to float once. With offset 1000, row 2 and
            // column 5 it is about 1002.005. Even near 4509, the largest values used here, floats
            // lie about 0.0005 apart, so neighbouring columns stay distinct.
            const auto value = static_cast<float>(static_cast<double>(offset) + static_cast<double>(r) +
                                                  static_cast<double>(c) / 1000.0);
            const auto word = std::bit_cast<std::uint32_t>(value);
            // Shifting out the lowest byte first fixes the byte order whatever the host's is: 1.0
            // is 0x3F800000 and is stored as 00 00 80 3F.
            for (int shift = 0; shift < 32; shift += 8)
                bytes.push_back(static_cast<char>((word >> shift) & 0xFF));
        }
    return bytes;
}

fs::path toneKokoroReferenceFolder() { return foundation::Bundle::main().resourcePath() / "mandarin"; }

std::vector<fs::path> installToneKokoroModels(const fs::path& cacheRoot) {
    return installToneKokoroModels(cacheRoot, toneKokoroReferenceFolder());
}

// Files are written as the steps proceed, without rollback: if a Mandarin reference file cannot be
// read, the English folder is already in place.
std::vector<fs::path> installToneKokoroModels(const fs::path& cacheRoot, const fs::path& reference) {
    const fs::path root = cacheRoot / "Models" / toneKokoroFolder;
    const fs::path english = root / toneKokoroEnglishFolder;
    const fs::path mandarin = root / toneKokoroMandarinFolder;
    for (const KokoroFile& file : kokoroEnglishFiles()) kokoroWrite(english / file.path, file.content);
    for (const KokoroFile& file : kokoroMandarinFiles(reference, kokoroG2pLocal))
        kokoroWrite(mandarin / file.path, file.content);
    ToneG2pwInstallOptions options;
    options.context = defaultToneG2pwContext();
    // The catalogue and vocabulary texts are passed as content because the installer both builds
    // the model from them and stores them beside it.
    installToneG2pwModel(mandarin / kokoroG2pwFolder, kokoroReadReference(reference, toneG2pwCatalogFile),
                         kokoroReadReference(reference, toneG2pwVocabFile), options);
    return {english, mandarin};
}

std::vector<ToneKokoroHubFile> toneKokoroHubFiles() {
    return toneKokoroHubFiles(toneKokoroReferenceFolder());
}

std::vector<ToneKokoroHubFile> toneKokoroHubFiles(const fs::path& reference) {
    std::vector<ToneKokoroHubFile> hub;
    const std::string english(toneKokoroEnglishFolder);
    const std::string mandarin(toneKokoroMandarinFolder);
    // The loop variable is a non-const reference so that the large contents can be moved out of
    // the temporary list rather than copied.
    for (KokoroFile& file : kokoroEnglishFiles())
        hub.push_back({english + "/" + file.path, std::move(file.content)});
    for (KokoroFile& file : kokoroMandarinFiles(reference, kokoroG2pHub))
        hub.push_back({mandarin + "/" + file.path, std::move(file.content)});
    for (const ToneKokoroHubVoice& voice : toneKokoroHubVoices) {
        const std::string name = std::string(voice.name) + ".bin";
        hub.push_back({voice.mandarin ? mandarin + "/" + std::string(kokoroVoicesFolder) + "/" + name
                                      : english + "/" + name,
                       toneKokoroVoicePack(voice.offset)});
    }

    // The polyphone model exactly as its installer writes it, taken from a scratch folder.
    std::string pattern = (fs::temp_directory_path() / "quorvel-tone-kokoro-XXXXXX").string();
    // mkdtemp replaces the X characters inside the string itself, so the real folder name is known
    // only after this call and the path must be built from it afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("could not create a folder in " + pattern);
    const fs::path scratch(pattern);
    // Removes the scratch folder on every way out of the function, including an exception from the
    // installer or a read. The error code overload keeps a failed removal from throwing out of the
    // destructor.
    struct Remove {
        fs::path path;
        ~Remove() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } removeScratch{scratch};
    ToneG2pwInstallOptions options;
    options.context = defaultToneG2pwContext();
    const fs::path g2pw = installToneG2pwModel(scratch, kokoroReadReference(reference, toneG2pwCatalogFile),
                                               kokoroReadReference(reference, toneG2pwVocabFile), options);
    for (const auto& entry : fs::recursive_directory_iterator(g2pw)) {
        // The list holds files only; folders are implied by the paths.
        if (!entry.is_regular_file()) continue;
        std::optional<std::string> bytes = system::readFile(entry.path());
        if (!bytes) throw std::runtime_error("could not read " + entry.path().string());
        hub.push_back(
            {mandarin + "/" + std::string(kokoroG2pwFolder) + "/" + kokoroRelative(entry.path(), g2pw),
             std::move(*bytes)});
    }
    // Directory iteration has no specified order, so sorting makes the list repeatable. The
    // comparison is by bytes, and "-" comes before "/", so the "ANE-zh/" entries precede the
    // "ANE/" ones.
    std::sort(hub.begin(), hub.end(),
              [](const ToneKokoroHubFile& a, const ToneKokoroHubFile& b) { return a.path < b.path; });
    return hub;
}

ToneKokoroRegistration::ToneKokoroRegistration() {
    // Room for all seven is taken up front, so no registration is moved while the vector grows.
    stages_.reserve(std::size(toneKokoroStageBundles));
    for (const std::string_view bundle : toneKokoroStageBundles)
        stages_.emplace_back(std::string(bundle),
                             [](const fs::path& path, const std::shared_ptr<ml::ModelConfiguration>&) {
                                 // Bundles of this family were always written naming it.
                                 detail::checkToneFamily(path, toneKokoroFamily, false);
                                 // The stage is named after the path being opened. It can be
                                 // shared between callers as const because it has no state that
                                 // changes.
                                 return std::make_shared<const ToneKokoroStage>(path.filename().string());
                             });
}

} // namespace platform::sim
