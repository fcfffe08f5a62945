/*
 * Turns text into token ids of the CTC model by passing it to a shared, read-only BpeTokenizer,
 * with or without a word-boundary marker. Loading first looks for the tokenizer file, then reads
 * it, and wraps whatever goes wrong in the read in an error of its own kind that still carries the
 * first one. Without a folder, loading uses the 110M model's place in the model store.
 */
#include "Murmelix/CtcTokenizer.hpp"

#include <system_error>
#include <utility>

#include "Murmelix/MLModelConfigurationUtils.hpp"
#include "Murmelix/Repo.hpp"
#include "platform/foundation/FileLocations.hpp"

namespace murmelix {

// Named, since in a unity batch every file's anonymous namespace is one.
namespace ctc_tokenizer_file {

// The folder as a URL's path shows it: without a trailing separator.
std::string urlPath(const std::filesystem::path& path) {
    // A lone "/" is kept, since the loop stops at one character: "/a/b//" becomes "/a/b", while
    // "/" stays as it is.
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::string describe(const std::exception_ptr& error) {
    // Rethrowing a null pointer is undefined behaviour, so null is answered with the general text
    // first.
    if (!error) return "The operation couldn\u2019t be completed.";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "The operation couldn\u2019t be completed.";
    }
}

} // namespace ctc_tokenizer_file

CtcTokenizer::Error::Error(ErrorKind kind, const std::string& description, std::exception_ptr underlying)
    : KindedError(kind, description), underlying_(std::move(underlying)) {}

CtcTokenizer::Error CtcTokenizer::Error::tokenizerNotFound(const std::filesystem::path& folder) {
    return Error(ErrorKind::tokenizerNotFound,
                 "tokenizer.json not found at " + ctc_tokenizer_file::urlPath(folder));
}
CtcTokenizer::Error CtcTokenizer::Error::missingFile(const std::string& name,
                                                     const std::filesystem::path& folder) {
    return Error(ErrorKind::missingFile,
                 "Missing required file '" + name + "' in " + ctc_tokenizer_file::urlPath(folder));
}
CtcTokenizer::Error CtcTokenizer::Error::initializationFailed(std::exception_ptr underlying) {
    // The text is made before the pointer is moved into the error; the other way round, describe
    // would be given a moved-from pointer.
    const std::string description =
        "Failed to initialize HuggingFace tokenizer: " + ctc_tokenizer_file::describe(underlying);
    return Error(ErrorKind::initializationFailed, description, std::move(underlying));
}
CtcTokenizer::Error CtcTokenizer::Error::applicationSupportNotFound() {
    return Error(ErrorKind::applicationSupportNotFound, "Application Support directory not found");
}

CtcTokenizer::CtcTokenizer(std::shared_ptr<const BpeTokenizer> bpeTokenizer)
    : bpeTokenizer_(std::move(bpeTokenizer)) {}

std::shared_ptr<CtcTokenizer> CtcTokenizer::load(const std::filesystem::path& folder) {
    std::error_code error;
    // A query that fails, for instance for lack of permission, also ends up as tokenizerNotFound,
    // because the error code is not looked at.
    if (!std::filesystem::exists(folder / "tokenizer.json", error)) throw Error::tokenizerNotFound(folder);
    std::shared_ptr<const BpeTokenizer> bpeTokenizer;
    try {
        bpeTokenizer = BpeTokenizer::load(folder);
    } catch (...) {
        // current_exception keeps the caught error with its own type, whatever it is, so a caller
        // can rethrow it from underlying().
        throw Error::initializationFailed(std::current_exception());
    }
    return std::make_shared<CtcTokenizer>(std::move(bpeTokenizer));
}

std::shared_ptr<CtcTokenizer> CtcTokenizer::load() { return load(getCtcModelDirectory()); }

std::filesystem::path CtcTokenizer::getCtcModelDirectory() {
    // Tested first, so a missing Application Support folder gets its own error kind instead of a
    // path built on nothing.
    if (platform::foundation::FileLocations::applicationSupport().empty())
        throw Error::applicationSupportNotFound();
    return MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetCtc110m);
}

std::vector<std::int64_t> CtcTokenizer::encode(std::string_view text) const {
    // The last flag asks for the boundary marker and is the one difference from
    // encodeWithoutBoundary.
    return bpeTokenizer_->encode(text, false, true);
}

std::vector<std::int64_t> CtcTokenizer::encodeWithoutBoundary(std::string_view text) const {
    return bpeTokenizer_->encode(text, false, false);
}

std::vector<std::vector<std::int64_t>> CtcTokenizer::encodeVariants(std::string_view text) const {
    std::vector<std::int64_t> withBoundary = encode(text);
    std::vector<std::int64_t> withoutBoundary = encodeWithoutBoundary(text);
    std::vector<std::vector<std::int64_t>> variants;
    variants.push_back(std::move(withBoundary));
    // The comparison goes through variants.front() because withBoundary has already been moved
    // into the list and no longer holds the ids.
    if (withoutBoundary != variants.front()) variants.push_back(std::move(withoutBoundary));
    return variants;
}

} // namespace murmelix
