/*
 * Maps each encoder precision to its raw name and model file, and a raw name back to its
 * precision.
 */
#include "Murmelix/ParakeetEncoderPrecision.hpp"

namespace murmelix {

std::string_view rawValue(ParakeetEncoderPrecision precision) {
    switch (precision) {
    case ParakeetEncoderPrecision::int8: return "int8";
    case ParakeetEncoderPrecision::int4: return "int4";
    }
    // Reached only by a value outside the enumerators, which then counts as int8, as in
    // encoderFileName.
    return "int8";
}

std::string_view encoderFileName(ParakeetEncoderPrecision precision) {
    switch (precision) {
    case ParakeetEncoderPrecision::int8: return "Encoder.mlmodelc";
    case ParakeetEncoderPrecision::int4: return "EncoderInt4.mlmodelc";
    }
    return "Encoder.mlmodelc";
}

template <> std::optional<ParakeetEncoderPrecision> fromRaw<ParakeetEncoderPrecision>(std::string_view raw) {
    // Compares with rawValue, so both directions share one spelling; "INT8" gives none.
    for (auto precision : ParakeetEncoderPrecisions::allCases)
        if (rawValue(precision) == raw) return precision;
    return std::nullopt;
}

} // namespace murmelix
