// Prints the phoneme string of each text as the speech package's Mandarin front end makes it:
//   murmelix-phonemize --g2p mandarin [--assets DIR] [--lexicon FILE] [--g2pw] [--verbose] TEXT...
//   murmelix-phonemize --g2p mandarin --kokoro STORE [--lexicon FILE] [--verbose] TEXT...
// one line per TEXT; with --kokoro the front end is the Mandarin Kokoro store's, loaded offline from
// the synthesis cache STORE (its "Models"), and each phoneme line is followed by the line of its
// token ids in the store's vocabulary. The assets are the reference data of the program's resources ("mandarin"), or
// DIR laid out as the Mandarin voice's repository folder: "g2p/" with the two dictionaries and,
// when there, the three HMM tables; "g2pw/" with "vocab.txt", "POLYPHONIC_CHARS.txt" and
// "g2pw.mlmodelc". They are read as the Kokoro store reads them: HMM tables missing means no
// segmenter, malformed ones a warning and no segmenter. --g2pw adds the polyphone model of DIR, or
// without DIR the tone polyphone model installed with the reference catalogue and vocabulary into a
// private temporary folder. --lexicon FILE installs a custom lexicon. --verbose prints each segment
// and each polyphone choice on standard error. A text that fails prints its error on standard error
// and the others are still done, status 1; a bad option status 2. --help or -h prints the usage.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "Murmelix/AppLogger.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/KokoroAneComputeUnits.hpp"
#include "Murmelix/KokoroAneModelStore.hpp"
#include "Murmelix/KokoroAneResourceDownloader.hpp"
#include "Murmelix/KokoroAneVariant.hpp"
#include "Murmelix/KokoroAneVocab.hpp"
#include "Murmelix/MandarinBertTokenizer.hpp"
#include "Murmelix/MandarinCustomLexicon.hpp"
#include "Murmelix/MandarinG2P.hpp"
#include "Murmelix/MandarinG2pwModel.hpp"
#include "Murmelix/MandarinJiebaHmm.hpp"
#include "Murmelix/MandarinJiebaHmmTables.hpp"
#include "Murmelix/MandarinNumberNormalizer.hpp"
#include "Murmelix/MandarinPinyinDict.hpp"
#include "Murmelix/MandarinPolyphoneCatalog.hpp"
#include "Murmelix/StoreFileReader.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelConfiguration.hpp"
#include "platform/sim/Machine.hpp"
#include "platform/sim/ToneG2pwModels.hpp"
#include "platform/sim/ToneKokoroModels.hpp"
#include "platform/text/Text.hpp"
#include "tools/support/PrivateToneStore.hpp"
#include "tools/support/ToolRun.hpp"

namespace {

namespace fs = std::filesystem;

const char* const toolName = "murmelix-phonemize";
const char* const usage =
    "usage: murmelix-phonemize --g2p mandarin [--assets DIR] [--lexicon FILE] [--g2pw] [--verbose] TEXT...\n"
    "       murmelix-phonemize --g2p mandarin --kokoro STORE [--lexicon FILE] [--verbose] TEXT...\n"
    "  --g2p mandarin  the front end (only mandarin)\n"
    "  --assets DIR    a Mandarin repository folder (g2p/, g2pw/) instead of the reference data\n"
    "  --lexicon FILE  a custom lexicon: one word a line, then its pinyin or @bopomofo tokens\n"
    "  --g2pw          choose readings of polyphonic characters with the polyphone model (of DIR,\n"
    "                  else the tone polyphone model over the reference catalogue)\n"
    "  --kokoro STORE  the pipeline of the Mandarin Kokoro store in the synthesis cache STORE (offline),\n"
    "                  and after each phoneme line its token ids\n"
    "  --verbose       print each segment and each polyphone choice on standard error\n"
    "  --              what follows is text, also when it starts with a dash\n";

struct Options {
    bool help = false;
    std::optional<fs::path> assets;
    std::optional<fs::path> lexicon;
    std::optional<fs::path> kokoro;
    bool g2pw = false;
    bool verbose = false;
    std::vector<std::string> texts;
};

std::optional<Options> parse(const std::vector<std::string_view>& args) {
    Options options;
    bool mandarin = false;
    auto refuse = [](const std::string& why) {
        std::cerr << toolName << ": " << why << '\n' << usage;
        return std::nullopt;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            return options;
        }
        if (arg == "--") {
            options.texts.insert(options.texts.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                 args.end());
            break;
        }
        const auto value = [&]() -> std::optional<std::string_view> {
            if (i + 1 == args.size()) return std::nullopt;
            return args[++i];
        };
        if (arg == "--g2p") {
            const auto name = value();
            if (!name) return refuse("--g2p needs a front end (mandarin)");
            if (*name != "mandarin")
                return refuse("unknown front end: " + std::string(*name) + " (only mandarin)");
            mandarin = true;
        } else if (arg == "--assets") {
            const auto folder = value();
            if (!folder) return refuse("--assets needs a folder");
            options.assets = fs::path(*folder);
        } else if (arg == "--lexicon") {
            const auto file = value();
            if (!file) return refuse("--lexicon needs a file");
            options.lexicon = fs::path(*file);
        } else if (arg == "--kokoro") {
            const auto store = value();
            if (!store) return refuse("--kokoro needs a synthesis cache folder");
            options.kokoro = fs::path(*store);
        } else if (arg == "--g2pw") {
            options.g2pw = true;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg.starts_with("-") && arg != "-") {
            return refuse("unknown option: " + std::string(arg));
        } else {
            options.texts.emplace_back(arg);
        }
    }
    if (!mandarin) return refuse("--g2p mandarin is needed");
    if (options.kokoro && (options.assets || options.g2pw))
        return refuse("--kokoro takes its assets and polyphone model from the store (no --assets or --g2pw)");
    if (options.texts.empty()) return refuse("no text");
    return options;
}

void warn(const std::string& message) {
    std::cerr << toolName << ": " << murmelix::logValue(message) << '\n';
}

bool allExist(const fs::path& folder, std::initializer_list<std::string_view> names) {
    std::error_code error;
    for (const std::string_view name : names)
        if (!fs::exists(folder / name, error)) return false;
    return true;
}

// The segmenter of the folder when its three tables are there and parse.
std::shared_ptr<const murmelix::MandarinJiebaHmm> loadSegmenter(const fs::path& folder) {
    using Tables = murmelix::MandarinJiebaHmmTables;
    if (!allExist(folder, {Tables::startFileName, Tables::transFileName, Tables::emitFileName}))
        return nullptr;
    try {
        return std::make_shared<const murmelix::MandarinJiebaHmm>(Tables::load(folder));
    } catch (const std::exception& error) {
        warn(fmt::format("Jieba HMM tables failed to parse ({}); HMM segmentation disabled.", error.what()));
        return nullptr;
    }
}

// The polyphone model of a folder holding its three files; a failure is reported and leaves it out.
std::shared_ptr<murmelix::MandarinG2pwModel> loadPolyphoneModel(const fs::path& folder) {
    if (!allExist(folder, {platform::sim::toneG2pwVocabFile, platform::sim::toneG2pwCatalogFile,
                           platform::sim::toneG2pwBundle})) {
        warn("no polyphone model in " + folder.string() + " — Mandarin G2P will run dict-only");
        return nullptr;
    }
    try {
        murmelix::MandarinBertTokenizer tokenizer =
            murmelix::MandarinBertTokenizer::load(folder / platform::sim::toneG2pwVocabFile);
        murmelix::MandarinPolyphoneCatalog catalog(murmelix::readStoreFile(
            folder / platform::sim::toneG2pwCatalogFile, murmelix::MandarinPolyphoneCatalog::maxFileBytes,
            platform::system::Links::follow));
        auto configuration = std::make_shared<platform::ml::ModelConfiguration>();
        configuration->setComputeUnits(platform::ml::ComputeUnits::cpuAndNeuralEngine);
        auto model = platform::ml::Model::open(folder / platform::sim::toneG2pwBundle, configuration);
        return std::make_shared<murmelix::MandarinG2pwModel>(std::move(model), std::move(tokenizer),
                                                             std::move(catalog));
    } catch (const std::exception& error) {
        warn(fmt::format("g2pW load failed ({}) — Mandarin G2P will run dict-only", error.what()));
        return nullptr;
    }
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : " ") + item;
    return out;
}

std::string describe(const murmelix::MandarinG2P::Segment& segment) {
    using Segment = murmelix::MandarinG2P::Segment;
    if (const auto* pinyin = std::get_if<Segment::Pinyin>(&segment.value))
        return fmt::format("pinyin {} ({} hanzi)", joined(pinyin->readings), pinyin->hanziCount);
    if (const auto* syllables = std::get_if<Segment::Syllables>(&segment.value)) {
        std::vector<std::string> spelled;
        for (const auto& syllable : syllables->syllables)
            spelled.push_back(fmt::format("{}{}{}", syllable.base, syllable.erhua ? "r" : "", syllable.tone));
        return "syllables " + joined(spelled);
    }
    if (const auto* punctuation = std::get_if<Segment::Punctuation>(&segment.value))
        return "punctuation '" + punctuation->text + "'";
    if (const auto* literal = std::get_if<Segment::Literal>(&segment.value))
        return "literal '" + literal->text + "'";
    return "bopomofoOverride '" + std::get<Segment::BopomofoOverride>(segment.value).text + "'";
}

// What the pipeline does with a text, step by step, on standard error.
void trace(const murmelix::MandarinG2P& g2p, const std::string& text) {
    const std::string normalized =
        murmelix::MandarinG2P::normalizeText(murmelix::MandarinNumberNormalizer::normalize(text));
    if (normalized.empty()) return;
    const std::vector<std::string> chars = platform::text::characters(normalized);
    const murmelix::MandarinG2P::SegmentResult result = g2p.segment(chars);
    for (const auto& segment : result.segments)
        std::cerr << "segment " << murmelix::logValue(describe(segment)) << '\n';
    if (!g2p.g2pw() || result.targets.empty()) return;
    std::vector<std::int64_t> positions;
    for (const auto& target : result.targets) positions.push_back(target.charPos);
    try {
        const std::map<std::int64_t, std::string> chosen = g2p.g2pw()->disambiguate(chars, positions);
        for (const auto& target : result.targets) {
            const auto found = chosen.find(target.charPos);
            const std::string& character = chars[static_cast<std::size_t>(target.charPos)];
            if (found == chosen.end())
                std::cerr << fmt::format("polyphone {} at {}: no choice\n", character, target.charPos);
            else
                std::cerr << fmt::format("polyphone {} at {}: {}\n", character, target.charPos,
                                         found->second);
        }
    } catch (const std::exception&) {
        // The pipeline reports the failure itself.
    }
}

// Each text's phonemes and token ids through the Mandarin store of the synthesis cache, offline.
int runKokoro(const Options& options) {
    murmelix::DownloadUtils::setEnforceOffline(true);
    // Only bundles of the tone sets open with these; any other stays unsupported here.
    const platform::sim::ToneKokoroRegistration stages;
    const platform::sim::ToneG2pwRegistration polyphone;
    murmelix::KokoroAneModelStore store(
        *options.kokoro / murmelix::KokoroAneResourceDownloader::modelsSubdirectory,
        murmelix::KokoroAneComputeUnits::defaultUnits(), murmelix::KokoroAneVariant::mandarin);
    if (options.lexicon)
        store.setMandarinCustomLexicon(murmelix::MandarinCustomLexicon::load(*options.lexicon));
    store.loadIfNeeded();
    const murmelix::MandarinG2P g2p = store.mandarinG2PPipeline();
    const std::shared_ptr<const murmelix::KokoroAneVocab> vocab = store.vocabulary();

    int status = 0;
    for (const std::string& text : options.texts) {
        try {
            if (options.verbose) trace(g2p, text);
            const std::string phonemes = g2p.phonemize(text);
            std::string ids;
            for (const std::int32_t id : vocab->encode(phonemes))
                ids += (ids.empty() ? "" : " ") + std::to_string(id);
            std::cout << phonemes << '\n' << ids << '\n';
        } catch (const std::exception& error) {
            std::cout.flush();
            std::cerr << toolName << ": " << murmelix::logValue(error.what()) << '\n';
            status = 1;
        }
    }
    return status;
}

int run(const Options& options) {
    if (options.kokoro) return runKokoro(options);
    const fs::path reference = platform::foundation::Bundle::main().resourcePath() / "mandarin";
    const fs::path dictFolder = options.assets ? *options.assets / "g2p" : reference;
    auto dict = std::make_shared<const murmelix::MandarinPinyinDict>(murmelix::MandarinPinyinDict::load(
        dictFolder / "pinyin_single.bin", dictFolder / "pinyin_phrases.bin"));
    std::shared_ptr<const murmelix::MandarinJiebaHmm> segmenter = loadSegmenter(dictFolder);

    std::optional<platform::sim::ToneG2pwRegistration> toneModel;
    std::optional<quorvel::tools::PrivateToneStore> toneStore;
    std::shared_ptr<murmelix::MandarinG2pwModel> g2pw;
    if (options.g2pw) {
        // Only bundles marked as the tone model open with it; any other stays unsupported here.
        toneModel.emplace();
        fs::path folder;
        if (options.assets) {
            folder = *options.assets / "g2pw";
        } else {
            quorvel::tools::PrivateToneStore::sweepLeftovers(toolName);
            toneStore.emplace(toolName);
            const auto readReference = [&](std::string_view name) {
                return murmelix::readStoreFile(reference / name,
                                               murmelix::MandarinPolyphoneCatalog::maxFileBytes,
                                               platform::system::Links::follow);
            };
            platform::sim::ToneG2pwInstallOptions install;
            install.context = platform::sim::defaultToneG2pwContext();
            folder = platform::sim::installToneG2pwModel(
                toneStore->path(), readReference(platform::sim::toneG2pwCatalogFile),
                readReference(platform::sim::toneG2pwVocabFile), install);
        }
        g2pw = loadPolyphoneModel(folder);
    }

    murmelix::MandarinG2P g2p(std::move(dict), std::move(segmenter), std::move(g2pw));
    if (options.lexicon) g2p.setCustomLexicon(murmelix::MandarinCustomLexicon::load(*options.lexicon));

    int status = 0;
    for (const std::string& text : options.texts) {
        try {
            if (options.verbose) trace(g2p, text);
            const std::string phonemes = g2p.phonemize(text);
            std::cout << phonemes << '\n';
        } catch (const std::exception& error) {
            std::cout.flush();
            std::cerr << toolName << ": " << murmelix::logValue(error.what()) << '\n';
            status = 1;
        }
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    platform::sim::installMachine();
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    return quorvel::tools::runWithOptions(toolName, usage, parse(args), run);
}
