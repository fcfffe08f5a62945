/*
 * Reads a vocabulary file into a map from token to line number, then turns lists of characters
 * into fixed-length model inputs. Loading checks the text, splits it into lines and hands the map
 * to the constructor, which looks up the four special ids and so refuses a vocabulary lacking one
 * of them. Encoding only reads the finished map and those ids.
 */
#include "Murmelix/MandarinBertTokenizer.hpp"

#include <algorithm>
#include <cassert>
#include <string_view>
#include <utility>

#include "Murmelix/StoreFileReader.hpp"
#include "platform/foundation/DomainError.hpp"
#include "platform/system/Files.hpp"
#include "platform/text/Text.hpp"

namespace murmelix {

namespace {

constexpr int bertVocabInapplicableEncodingCode = 261;

std::int32_t bertSpecialId(const MandarinBertTokenizer::Vocab& vocab, const char* token) {
    const auto it = vocab.find(token);
    if (it == vocab.end()) throw MandarinBertTokenizer::LoadError::missingSpecialToken(token);
    return it->second;
}

} // namespace

MandarinBertTokenizer::LoadError
MandarinBertTokenizer::LoadError::missingSpecialToken(const std::string& token) {
    return LoadError(LoadErrorKind::missingSpecialToken, token, {},
                     "BERT vocab is missing required special token '" + token + "'");
}

MandarinBertTokenizer::LoadError
MandarinBertTokenizer::LoadError::emptyVocab(const std::filesystem::path& location) {
    return LoadError(LoadErrorKind::emptyVocab, {}, location,
                     "BERT vocab at " + location.string() + " is empty");
}

MandarinBertTokenizer MandarinBertTokenizer::load(const std::filesystem::path& vocabURL) {
    const std::string text = readStoreFile(vocabURL, maxFileBytes, platform::system::Links::follow);
    if (!platform::text::isValidUtf8(text))
        throw platform::foundation::DomainError::cocoaFileError(
            bertVocabInapplicableEncodingCode, vocabURL,
            "The file \u201c" + vocabURL.string() +
                "\u201d couldn\u2019t be opened because the text encoding of its contents can\u2019t be "
                "determined.");
    // Only a file of zero bytes is caught here. A file holding a single line break passes, gives
    // one blank token with id 0, and then fails in the constructor for want of [CLS].
    if (text.empty()) throw LoadError::emptyVocab(vocabURL);
    Vocab vocab;
    const std::string_view all(text);
    std::size_t start = 0;
    std::int32_t id = 0;
    // For "a", CR, LF, "b", LF the passes store a as 0 and b as 1; the third finds the empty
    // remainder after the final LF and stores nothing.
    while (true) {
        const std::size_t end = all.find('\n', start);
        const bool last = end == std::string_view::npos;
        std::string_view piece = all.substr(start, last ? std::string_view::npos : end - start);
        if (piece.ends_with('\r')) piece.remove_suffix(1);
        // A blank line inside the file is stored under the empty string and uses up its id, so the
        // ids after it still match their line numbers.
        if (!(last && piece.empty())) vocab.insert_or_assign(std::string(piece), id);
        if (last) break;
        start = end + 1;
        ++id;
    }
    return MandarinBertTokenizer(std::move(vocab));
}

// The ids are looked up in vocab_, not in the moved-from parameter, so vocab_ must stay declared
// before them in the class: members are initialised in declaration order.
MandarinBertTokenizer::MandarinBertTokenizer(Vocab vocab)
    : vocab_(std::move(vocab)), clsId_(bertSpecialId(vocab_, "[CLS]")),
      sepId_(bertSpecialId(vocab_, "[SEP]")), padId_(bertSpecialId(vocab_, "[PAD]")),
      unkId_(bertSpecialId(vocab_, "[UNK]")) {}

// With three known characters and maxLength 6, inputIds is [CLS], the three ids, [SEP], [PAD]; the
// mask is 1 1 1 1 1 0 and the positions are 1, 2, 3. With five characters only four are kept and
// no padding is added.
MandarinBertTokenizer::Encoded MandarinBertTokenizer::encode(const std::vector<std::string>& chars,
                                                             std::int64_t maxLength) const {
    assert(maxLength >= 2);
    // The lower bound of 2 holds even where assertions are compiled out, so the unsigned length -
    // 2 below can't wrap round.
    const std::size_t length = static_cast<std::size_t>(std::max<std::int64_t>(maxLength, 2));
    const std::size_t kept = std::min(chars.size(), length - 2);
    Encoded out;
    out.inputIds.reserve(length);
    out.inputIds.push_back(clsId_);
    out.tokenPositionForChar.reserve(kept);
    for (std::size_t k = 0; k < kept; ++k) {
        const auto it = vocab_.find(chars[k]);
        out.inputIds.push_back(it == vocab_.end() ? unkId_ : it->second);
        out.tokenPositionForChar.push_back(static_cast<std::int64_t>(k) + 1);
    }
    out.inputIds.push_back(sepId_);
    // The mask takes its ones from the unpadded length, so this must come before inputIds is
    // resized.
    out.attentionMask.assign(out.inputIds.size(), 1);
    out.inputIds.resize(length, padId_);
    out.attentionMask.resize(length, 0);
    out.tokenTypeIds.assign(length, 0);
    return out;
}

} // namespace murmelix
