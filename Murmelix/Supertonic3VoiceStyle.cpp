/*
 * Loads a voice's style file into two flat lists of floats with their shapes. load reads the file,
 * decodes it, checks both shapes and only then flattens the nested data; a failure at any of these
 * steps leaves as an exception, so no half-filled style is returned.
 */
#include "Murmelix/Supertonic3VoiceStyle.hpp"

#include <algorithm>
#include <exception>
#include <string>

#include "Murmelix/StoreFileReader.hpp"
#include "Murmelix/Supertonic3Constants.hpp"
#include "Murmelix/Supertonic3Error.hpp"

namespace murmelix {

Supertonic3VoiceStyle Supertonic3VoiceStyle::load(const std::filesystem::path& from) {
    namespace C = Supertonic3Constants;
    const std::string path = from.string();
    std::string text;
    try {
        text = readStoreFile(from, maxFileBytes, platform::system::Links::follow);
    } catch (const std::exception& error) {
        throw Supertonic3Error::voiceStyleLoadFailed(path, error.what());
    }
    Supertonic3VoiceStyleData data;
    try {
        data = Supertonic3VoiceStyleData::decode(text);
    } catch (const std::exception& error) {
        // The prefix tells a file that was read but not understood from one that could not be
        // read.
        throw Supertonic3Error::voiceStyleLoadFailed(path, std::string("decode: ") + error.what());
    }
    const std::vector<std::int64_t> ttlShape{1, C::ttlStyleTokens, C::ttlStyleDim};
    const std::vector<std::int64_t> dpShape{1, C::dpStyleTokens, C::dpStyleDim};
    if (data.styleTtl.dims != ttlShape)
        throw Supertonic3Error::voiceStyleShapeMismatch("style_ttl", ttlShape, data.styleTtl.dims);
    if (data.styleDp.dims != dpShape)
        throw Supertonic3Error::voiceStyleShapeMismatch("style_dp", dpShape, data.styleDp.dims);

    Supertonic3VoiceStyle style;
    // Flattening reads the dims, so it must come before they are moved away below.
    style.ttlValues = flatten(data.styleTtl.data, data.styleTtl.dims);
    style.dpValues = flatten(data.styleDp.data, data.styleDp.dims);
    style.ttlDims = std::move(data.styleTtl.dims);
    style.dpDims = std::move(data.styleDp.dims);
    style.name = from.stem().string();
    return style;
}

std::vector<float> Supertonic3VoiceStyle::flatten(const std::vector<std::vector<std::vector<float>>>& data,
                                                  const std::vector<std::int64_t>& dims) {
    // The room is only a hint, so it never goes beyond what the data itself holds: the dims are the
    // file's word, the data is what was read.
    std::size_t held = 0;
    for (const auto& middle : data)
        for (const auto& row : middle) held += row.size();
    std::int64_t product = 1;
    for (const std::int64_t dim : dims) {
        // Dividing instead of multiplying keeps the product from overflowing. With 128 values held
        // and dims 1, 8, 16 the tests are 1 > 128, 1 > 16 and 8 > 8, all false, and the product
        // reaches 128. With 100 held the last is 8 > 6, and the room is capped at 100. A zero dim
        // is never divided by.
        if (dim < 0 || (dim != 0 && product > static_cast<std::int64_t>(held) / dim)) {
            product = dim < 0 ? 0 : static_cast<std::int64_t>(held);
            break;
        }
        product *= dim;
    }
    std::vector<float> values;
    values.reserve(std::min(held, static_cast<std::size_t>(product)));
    // Walks the levels from the outside in, so the last index varies fastest.
    for (const auto& middle : data)
        for (const auto& row : middle) values.insert(values.end(), row.begin(), row.end());
    return values;
}

} // namespace murmelix
