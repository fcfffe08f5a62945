/*
 * Converts voice-style records from and to JSON. decode gives the text to the library's event
 * parser, which calls the handler's methods in document order; the handler tracks its position,
 * the meaning of the latest key and the depth of any skipped value, and writes straight into the
 * record. The first problem found is kept as text and stops the parse, and decode throws it as a
 * DecodeError. The to_json functions go the other way and build an ordinary JSON tree.
 */
#include "Murmelix/Supertonic3VoiceStyleData.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Murmelix/JsonCoding.hpp"

namespace murmelix {

namespace {

// Builds the record straight from the parser's events. Values under keys it does not know are
// skipped by counting their brackets, so nothing of them is kept.
class Supertonic3StyleEvents {
  public:
    using Json = nlohmann::json;

    // component_ points into this member during the parse, so a copy of the handler would still
    // write to the original's record.
    Supertonic3VoiceStyleData result;
    std::string failure;

    bool null() { return scalar("null"); }
    bool boolean(bool) { return scalar("a boolean"); }
    bool number_integer(Json::number_integer_t value) {
        return number(static_cast<double>(value), Integer::fits, value);
    }
    // The parser reports integers without a minus sign here, so ordinary dims such as 50 arrive by
    // this way and not through number_integer.
    bool number_unsigned(Json::number_unsigned_t value) {
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return number(static_cast<double>(value), Integer::fits, static_cast<std::int64_t>(value));
        // Gets its own message because number() would call the value a fraction. Under "data" such
        // an integer is fine, as it only has to fit a float: 9223372036854775808 is stored as 2 to
        // the power 63.
        if (skipping_ == 0 && where_ == Where::dims)
            return fail(fmt::format("'{}.dims' holds {}, which does not fit in a 64-bit integer",
                                    componentName(), value));
        return number(static_cast<double>(value), Integer::no, 0);
    }
    bool number_float(Json::number_float_t value, const Json::string_t&) {
        // Anything written with a fraction or exponent comes this way, so 50.0 is refused in
        // "dims" although its value is whole.
        return number(value, Integer::no, 0);
    }
    // JSON text has no binary values, but the parser's handler interface requires the method.
    bool binary(Json::binary_t&) { return scalar("binary data"); }

    bool string(Json::string_t& value) {
        if (skipping_ > 0) return true;
        if (where_ == Where::component && pending_ == Pending::type) {
            component_->type = value;
            seen_ |= typeSeen;
            return true;
        }
        return scalar("a string");
    }

    bool start_object(std::size_t) {
        // Inside a skipped value only the depth matters; the end events count it down again.
        if (skipping_ > 0) return ++skipping_, true;
        switch (where_) {
        case Where::top: where_ = Where::root; return true;
        case Where::root:
            if (pending_ == Pending::ttl || pending_ == Pending::dp) {
                // A repeated key starts over with an empty component and no keys seen, so the last
                // one wins and must be complete by itself.
                component_ = pending_ == Pending::ttl ? &result.styleTtl : &result.styleDp;
                *component_ = Supertonic3VoiceStyleData::Component{};
                seen_ = 0;
                where_ = Where::component;
                return true;
            }
            return skipValue();
        case Where::component:
            if (pending_ == Pending::other) return skipValue();
            return fail(wrongKind("an object"));
        case Where::data: return fail(dataFault("an object"));
        case Where::dims: return fail(dimsFault("an object"));
        case Where::done: break;
        }
        return fail("unexpected object");
    }

    // Sets what the next value means. Names count only at their own level: "data" beside
    // "style_ttl" is an unknown key. The two root keys are marked as seen here already, since a
    // value must follow and a wrong kind of value fails; the component's keys are marked once
    // their value has been accepted.
    bool key(Json::string_t& name) {
        if (skipping_ > 0) return true;
        if (where_ == Where::root) {
            pending_ = name == "style_ttl" ? Pending::ttl : name == "style_dp" ? Pending::dp : Pending::other;
            if (pending_ == Pending::ttl) rootSeen_ |= ttlSeen;
            if (pending_ == Pending::dp) rootSeen_ |= dpSeen;
        } else {
            pending_ = name == "data"   ? Pending::data
                       : name == "dims" ? Pending::dims
                       : name == "type" ? Pending::type
                                        : Pending::other;
        }
        return true;
    }

    bool end_object() {
        if (skipping_ > 0) return --skipping_, true;
        if (where_ == Where::component) {
            // Checked at the closing brace because keys may come in any order. With several
            // missing, the first in this list is reported.
            for (const auto& [bit, name] :
                 {std::pair{dataSeen, "data"}, {dimsSeen, "dims"}, {typeSeen, "type"}})
                if (!(seen_ & bit))
                    return fail(fmt::format("'{}': key '{}' not found", componentName(), name));
            where_ = Where::root;
            return true;
        }
        for (const auto& [bit, name] : {std::pair{ttlSeen, "style_ttl"}, {dpSeen, "style_dp"}})
            if (!(rootSeen_ & bit)) return fail(fmt::format("key '{}' not found", name));
        where_ = Where::done;
        return true;
    }

    bool start_array(std::size_t) {
        if (skipping_ > 0) return ++skipping_, true;
        switch (where_) {
        case Where::top: return fail("the top level must be an object, but is an array");
        case Where::root: return pending_ == Pending::other ? skipValue() : fail(notObject("an array"));
        case Where::component:
            if (pending_ == Pending::data) {
                // Clearing makes a repeated "data" replace the earlier one instead of adding to
                // it.
                component_->data.clear();
                where_ = Where::data;
                level_ = 1;
                return true;
            }
            if (pending_ == Pending::dims) {
                component_->dims.clear();
                where_ = Where::dims;
                return true;
            }
            if (pending_ == Pending::other) return skipValue();
            return fail(wrongKind("an array"));
        case Where::data:
            if (level_ == 3)
                return fail(fmt::format("'{}.data' is nested deeper than three levels", componentName()));
            // level_ is the number of arrays already open. For [[[0.5, 1]]] the first bracket sets
            // it to 1, the second adds a middle list, the third adds a row, and the numbers arrive
            // at level 3. Closing the brackets counts back to 0, which ends "data".
            if (level_ == 1)
                component_->data.emplace_back();
            else
                component_->data.back().emplace_back();
            ++level_;
            return true;
        case Where::dims: return fail(dimsFault("an array"));
        case Where::done: break;
        }
        return fail("unexpected array");
    }

    bool end_array() {
        if (skipping_ > 0) return --skipping_, true;
        if (where_ == Where::dims) {
            seen_ |= dimsSeen;
            where_ = Where::component;
            return true;
        }
        // Only "data" and "dims" are read as arrays.
        if (--level_ == 0) {
            seen_ |= dataSeen;
            where_ = Where::component;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        // The library's "[json.exception.parse_error.101] " prefix says nothing to a reader.
        std::string_view reason = error.what();
        if (reason.starts_with("[json.exception.")) {
            // Cuts up to and including the "] ", so the message starts at the words "parse error".
            // Without that ending the text is kept whole.
            const std::size_t end = reason.find("] ");
            if (end != std::string_view::npos) reason.remove_prefix(end + 2);
        }
        return fail(std::string(reason));
    }

  private:
    // Where is the innermost known place the parser is in; Pending is the meaning of the latest
    // key there.
    enum class Where { top, root, component, data, dims, done };
    enum class Pending { other, ttl, dp, data, dims, type };
    // Two separate sets of bits: the first three belong to seen_, the last two to rootSeen_, so
    // their equal values do not clash.
    static constexpr unsigned dataSeen = 1, dimsSeen = 2, typeSeen = 4, ttlSeen = 1, dpSeen = 2;

    // Returning false makes the library stop parsing, so event methods can return this call
    // directly. A reason already stored is not overwritten.
    bool fail(std::string reason) {
        if (failure.empty()) failure = std::move(reason);
        return false;
    }

    // Called on the opening bracket itself, hence 1. For [1, {"y": 2}] the count runs 1, 2, 1, 0,
    // and the event after that is handled normally again.
    bool skipValue() {
        skipping_ = 1;
        return true;
    }

    // Has meaning only once a component has been opened; before that component_ is null.
    std::string componentName() const { return component_ == &result.styleTtl ? "style_ttl" : "style_dp"; }

    const char* pendingName() const {
        switch (pending_) {
        case Pending::data: return "data";
        case Pending::dims: return "dims";
        case Pending::type: return "type";
        default: return "";
        }
    }

    // A value of the wrong kind under one of the component's keys.
    std::string wrongKind(const char* found) const {
        const char* expected = pending_ == Pending::data   ? "an array of arrays of arrays of numbers"
                               : pending_ == Pending::dims ? "an array of integers"
                                                           : "a string";
        return fmt::format("'{}.{}' must be {}, but is {}", componentName(), pendingName(), expected, found);
    }
    // A component key holding something else than an object.
    std::string notObject(const char* found) const {
        // The name comes from the key because component_ is still null or points to the component
        // read before.
        return fmt::format("'{}' must be an object, but is {}",
                           pending_ == Pending::ttl ? "style_ttl" : "style_dp", found);
    }
    std::string dataFault(const char* found) const {
        return fmt::format(
            "'{}.data' must be exactly three levels of arrays of numbers, but holds {} at level {}",
            componentName(), found, level_);
    }
    std::string dimsFault(const char* found) const {
        return fmt::format("'{}.dims' must be an array of integers, but holds {}", componentName(), found);
    }

    // Handles plain values that are not welcome where they stand. Under an unknown key they are
    // accepted without touching skipping_, as they have no closing bracket to wait for.
    bool scalar(const char* found) {
        if (skipping_ > 0) return true;
        switch (where_) {
        case Where::top: return fail(fmt::format("the top level must be an object, but is {}", found));
        case Where::root: return pending_ == Pending::other ? true : fail(notObject(found));
        case Where::component: return pending_ == Pending::other ? true : fail(wrongKind(found));
        case Where::data: return fail(dataFault(found));
        case Where::dims: return fail(dimsFault(found));
        case Where::done: break;
        }
        return fail("unexpected value");
    }

    // Tells number() whether its third argument holds the exact value; with no, that argument is
    // only a filler.
    enum class Integer { no, fits };

    bool number(double value, Integer integer, std::int64_t asInteger) {
        if (skipping_ > 0) return true;
        if (where_ == Where::data) {
            if (level_ != 3) return fail(dataFault("a number"));
            // Tested before the cast, since converting a double beyond float's range is undefined.
            // 1e39 is refused here, and abs covers the negative side.
            if (std::abs(value) > std::numeric_limits<float>::max())
                return fail(fmt::format("'{}.data' holds {}, which does not fit in a 32-bit float",
                                        componentName(), value));
            component_->data.back().back().push_back(static_cast<float>(value));
            return true;
        }
        if (where_ == Where::dims) {
            if (integer == Integer::no) return fail(dimsFault("a fraction"));
            // Takes the integer, not the double, which is exact only up to 2 to the power 53.
            component_->dims.push_back(asInteger);
            return true;
        }
        return scalar("a number");
    }

    Where where_ = Where::top;
    Pending pending_ = Pending::other;
    // Set when a component's object opens, before anything under it is stored.
    Supertonic3VoiceStyleData::Component* component_ = nullptr;
    // Starts again with each component, while rootSeen_ lasts for the whole text.
    unsigned seen_ = 0;
    unsigned rootSeen_ = 0;
    int level_ = 0;
    // Open brackets of a value that is being skipped.
    std::size_t skipping_ = 0;
};

} // namespace

Supertonic3VoiceStyleData Supertonic3VoiceStyleData::decode(std::string_view text) {
    Supertonic3StyleEvents events;
    // Text after the closing brace fails as well, because the library checks for the end of input
    // by default. The general message serves only when the parse fails with no reason stored.
    if (!nlohmann::json::sax_parse(text, &events) || !events.failure.empty())
        throw DecodeError(events.failure.empty() ? std::string("not a voice-style file") : events.failure);
    return std::move(events.result);
}

void to_json(nlohmann::json& json, const Supertonic3VoiceStyleData::Component& component) {
    // Made explicitly as an array, so an empty list is written as [] and not as null.
    nlohmann::json data = nlohmann::json::array();
    for (const auto& middle : component.data) {
        nlohmann::json rows = nlohmann::json::array();
        for (const auto& row : middle) {
            nlohmann::json values = nlohmann::json::array();
            for (const float value : row) {
                if (!std::isfinite(value)) {
                    nlohmann::json refused; // throws, naming the key: JSON cannot hold the value
                    JsonCoding::writeFloat(refused, "data", value);
                }
                // The library holds these numbers as doubles; a plainly widened 0.1f would be
                // written as 0.10000000149011612.
                values.push_back(JsonCoding::shortestDouble(value));
            }
            rows.push_back(std::move(values));
        }
        data.push_back(std::move(rows));
    }
    json = nlohmann::json::object();
    json["data"] = std::move(data);
    json["dims"] = component.dims;
    json["type"] = component.type;
}

void to_json(nlohmann::json& json, const Supertonic3VoiceStyleData& data) {
    json = nlohmann::json::object();
    // The assignment finds the overload above for each component. The library's default object
    // sorts its keys, so "style_dp" is written first whatever the order here.
    json["style_ttl"] = data.styleTtl;
    json["style_dp"] = data.styleDp;
}

} // namespace murmelix
