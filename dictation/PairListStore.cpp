/*
 * Converts pair lists to and from a stored array of two-string arrays, keeping their order.
 */
#include "dictation/PairListStore.hpp"

#include <nlohmann/json.hpp>

namespace quorvel::PairListStorage {

using platform::foundation::Value;

std::optional<std::vector<StringPair>> pairsFrom(const std::optional<Value>& stored) {
    if (!stored || !stored->is_array()) return std::nullopt;
    std::vector<StringPair> out;
    out.reserve(stored->size());
    for (const auto& element : *stored) {
        if (!element.is_array()) return std::nullopt;
        for (const auto& s : element)
            if (!s.is_string()) return std::nullopt;
        // ["a","b","c"] gives (a, b) and ["a"] is skipped, whereas one non-string element makes
        // the whole list unreadable.
        if (element.size() >= 2)
            out.emplace_back(element[0].get<std::string>(), element[1].get<std::string>());
    }
    return out;
}

Value valueOf(const std::vector<StringPair>& pairs) {
    Value list = Value::array();
    for (const auto& [first, second] : pairs) list.push_back(Value::array({first, second}));
    return list;
}

} // namespace quorvel::PairListStorage
