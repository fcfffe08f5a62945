// A vocabulary file beside a model: read by the streaming recognisers' tokenizer and by the
// Parakeet model set's vocabulary reader, and decoded back to text.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

#include "Murmelix/AsrModels.hpp"
#include "Murmelix/AsrModelsError.hpp"
#include "Murmelix/Tokenizer.hpp"
#include "Murmelix/TokenizerError.hpp"
#include "platform/foundation/DomainError.hpp"
#include "platform/sim/Machine.hpp"
#include "platform/text/Text.hpp"
#include "tools/fuzz/FuzzSupport.hpp"

namespace {

using murmelix::AsrModels;
using murmelix::AsrModelVersion;

// The decoded text is whole UTF-8 with no word-start mark left and no space or tab at its ends.
void checkDecoded(const std::string& text) {
    FUZZ_CHECK(platform::text::isValidUtf8(text));
    FUZZ_CHECK(text.find("\u2581") == std::string::npos);
    if (text.empty()) return;
    for (char end : {text.front(), text.back()}) FUZZ_CHECK(end != ' ' && end != '\t');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::sim::installMachine();
    const auto path = quorvel::fuzz::writeScratchFile("vocab.json", data, size);
    std::optional<murmelix::Tokenizer> tokenizer;
    try {
        tokenizer.emplace(path);
    } catch (const platform::foundation::DomainError&) {
    } catch (const murmelix::TokenizerError&) {
    }
    if (tokenizer) {
        std::vector<std::int64_t> ids;
        for (const auto& [id, piece] : tokenizer->idToToken()) {
            FUZZ_CHECK(tokenizer->piece(id) == piece);
            ids.push_back(id);
        }
        FUZZ_CHECK(tokenizer->idToToken().size() <= tokenizer->vocab().size());
        checkDecoded(tokenizer->decode(ids));
        for (std::int64_t id : ids) checkDecoded(tokenizer->decode(std::vector<std::int64_t>{id}));
    }

    // The same bytes as the v3 set's vocabulary in a model store.
    const auto store = quorvel::fuzz::scratchFolder() / "store";
    const auto directory = store / "parakeet-tdt-0.6b-v3";
    const auto file =
        AsrModels::repositoryFolder(directory, AsrModelVersion::v3) /
        murmelix::modelFiles(AsrModelVersion::v3, murmelix::ParakeetEncoderPrecision::int8).vocabulary;
    quorvel::fuzz::writeScratchFile(file.lexically_relative(quorvel::fuzz::scratchFolder()), data, size);
    std::optional<AsrModels::Vocabulary> vocabulary;
    try {
        vocabulary = AsrModels::loadVocabulary(directory, AsrModelVersion::v3);
    } catch (const murmelix::AsrModelsError&) {
    }
    // An object of pieces reads the same through both: keys that are no decimal id left out.
    if (tokenizer) {
        FUZZ_CHECK(vocabulary.has_value());
        FUZZ_CHECK(vocabulary->size() == tokenizer->idToToken().size());
        for (const auto& [id, piece] : tokenizer->idToToken()) {
            const auto found = vocabulary->find(id);
            FUZZ_CHECK(found != vocabulary->end() && found->second == piece);
        }
    }
    return 0;
}
