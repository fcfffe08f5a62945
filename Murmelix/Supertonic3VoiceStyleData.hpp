#pragma once
// A Supertonic-3 voice-style file as stored: {"style_ttl": component, "style_dp": component}, each
// component {"data": [[[float]]], "dims": [int], "type": string}. All five keys are required; other
// keys are ignored.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace murmelix {

struct Supertonic3VoiceStyleData {
    struct Component {
        // The tensor, outermost level first: exactly three levels of 32-bit floats.
        std::vector<std::vector<std::vector<float>>> data;
        std::vector<std::int64_t> dims;
        // Required, not interpreted.
        std::string type;
        bool operator==(const Component&) const = default;
    };

    // Style of the text encoder and the vector estimator.
    Component styleTtl;
    // Style of the duration predictor.
    Component styleDp;

    bool operator==(const Supertonic3VoiceStyleData&) const = default;

    // What a file's text that is not a style file fails with; what() says what is wrong.
    class DecodeError : public std::runtime_error {
      public:
        using std::runtime_error::runtime_error;
    };

    // Decodes a style file's text in one pass without building a JSON tree: no nesting depth,
    // ignored value or stated size in the text makes it recurse or allocate beyond what the text
    // itself holds. Throws DecodeError.
    static Supertonic3VoiceStyleData decode(std::string_view text);
};

// Written back with the same keys.
void to_json(nlohmann::json& json, const Supertonic3VoiceStyleData::Component& component);
void to_json(nlohmann::json& json, const Supertonic3VoiceStyleData& data);

} // namespace murmelix
