#include "settings/PairListStore.hpp"

#include <nlohmann/json.hpp>

#include "settings/Log.hpp"

namespace quorvel::PairListStorage {

using platform::foundation::Value;

std::optional<std::vector<StringPair>> pairsFrom(const std::optional<Value>& stored, std::string_view key) {
    if (!stored) return std::nullopt;
    std::vector<StringPair> out;
    if (!stored->is_array()) {
        // Kept as it is in the file: the list is empty until the user edits it.
        qvLog("список «{}»: хранится {}, а не список пар — не читаю", key, stored->type_name());
        return out;
    }
    out.reserve(stored->size());
    std::size_t skipped = 0;
    for (const auto& element : *stored) {
        // One damaged entry costs that entry, not the user's whole list.
        if (!element.is_array() || element.size() < 2 || !element[0].is_string() || !element[1].is_string()) {
            ++skipped;
            continue;
        }
        out.emplace_back(element[0].get<std::string>(), element[1].get<std::string>());
    }
    if (skipped > 0) qvLog("список «{}»: пропущено неверных записей: {} из {}", key, skipped, stored->size());
    return out;
}

Value valueOf(const std::vector<StringPair>& pairs) {
    Value list = Value::array();
    for (const auto& [first, second] : pairs) list.push_back(Value::array({first, second}));
    return list;
}

} // namespace quorvel::PairListStorage
