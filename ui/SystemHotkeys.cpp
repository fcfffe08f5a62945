#include "ui/SystemHotkeys.hpp"

#include <cmath>
#include <limits>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "settings/L10n.hpp"

namespace quorvel::SystemHotkeys {

namespace {

using platform::foundation::Value;

constexpr KnownShortcut knownShortcuts[] = {
    {32, "Mission Control"},
    {33, "окна программы"},
    {60, "переключение раскладки"},
    {61, "переключение раскладки"},
    {64, "Spotlight"},
    {65, "поиск в Finder"},
    {160, "Launchpad"},
    {163, "Центр уведомлений"},
    {179, "панель эмодзи"},
};

// A stored number as an integer; none for anything else, a fraction among them.
std::optional<std::int64_t> hotkeyInteger(const Value& v) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return std::int64_t(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15) return std::int64_t(d);
    }
    return std::nullopt;
}

// Whether one entry of the table is an enabled shortcut on this key with these modifiers.
bool hotkeyEntryHolds(const Value& entry, std::int64_t keyCode, std::uint64_t mods) {
    if (!entry.is_object()) return false;
    const auto enabled = entry.find("enabled");
    if (enabled == entry.end() || !enabled->is_boolean() || !enabled->get<bool>()) return false;
    const auto value = entry.find("value");
    if (value == entry.end() || !value->is_object()) return false;
    const auto parameters = value->find("parameters");
    if (parameters == value->end() || !parameters->is_array() || parameters->size() < 3) return false;
    const auto key = hotkeyInteger((*parameters)[1]);
    const auto mask = hotkeyInteger((*parameters)[2]);
    if (!key || !mask) return false;
    return *key == keyCode && (std::uint64_t(*mask) & comparedModifiers) == (mods & comparedModifiers);
}

} // namespace

std::span<const KnownShortcut> known() { return knownShortcuts; }

std::optional<std::string> knownName(int id) {
    for (const auto& k : knownShortcuts)
        if (k.id == id) return std::string(k.name);
    return std::nullopt;
}

int parsedId(std::string_view key) {
    if (!key.empty() && (key.front() == '+' || key.front() == '-')) key.remove_prefix(1);
    if (key.empty()) return -1;
    int id = 0;
    for (char c : key) {
        if (c < '0' || c > '9') return -1;
        if (id > (std::numeric_limits<int>::max() - (c - '0')) / 10) return -1;
        id = id * 10 + (c - '0');
    }
    return id;
}

// Read afresh on every call, so that a change in System Settings counts at the next key press; the
// synchronize is one stat when nothing changed, and the table is walked in place.
std::optional<std::string> takenBy(std::int64_t keyCode, std::uint64_t mods) {
    QV_ASSERT_MAIN();
    if ((mods & comparedModifiers) == 0) return std::nullopt;
    auto& domain = platform::foundation::UserDefaults::domain(domainName);
    domain.synchronizeIfChanged();
    const auto id = domain.inspect(tableKey, [&](const Value* table) -> std::optional<int> {
        if (!table || !table->is_object()) return std::nullopt;
        for (const auto& [key, entry] : table->items())
            if (hotkeyEntryHolds(entry, keyCode, mods)) return parsedId(key);
        return std::nullopt;
    });
    if (!id) return std::nullopt;
    if (auto name = knownName(*id)) return name;
    return L10n::t("hk.sysGeneric");
}

} // namespace quorvel::SystemHotkeys
