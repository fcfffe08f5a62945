#include "settings/SettingsTypes.hpp"

namespace quorvel {

namespace {
template <class E, std::size_t N>
std::optional<E> parse(std::string_view raw, const std::array<E, N>& cases) {
    for (E e : cases)
        if (rawValue(e) == raw) return e;
    return std::nullopt;
}
} // namespace

std::string_view rawValue(QuickAction a) {
    switch (a) {
    case QuickAction::copyVoice: return "copyVoice";
    case QuickAction::pause: return "pause";
    case QuickAction::dictate: return "dictate";
    case QuickAction::history: return "history";
    case QuickAction::settings: return "settings";
    case QuickAction::manualSwitchOrUndo: return "manualSwitchOrUndo";
    }
    return "";
}

template <> std::optional<QuickAction> fromRaw<QuickAction>(std::string_view raw) {
    return parse(raw, QuickActions::allCases);
}

std::string l10nKey(QuickAction a) { return "quick." + std::string(rawValue(a)); }

std::string_view rawValue(SlapSound s) {
    switch (s) {
    case SlapSound::meow: return "meow";
    case SlapSound::ouch: return "ouch";
    case SlapSound::ouchMale: return "ouchMale";
    case SlapSound::ouchFemale: return "ouchFemale";
    }
    return "";
}

template <> std::optional<SlapSound> fromRaw<SlapSound>(std::string_view raw) {
    return parse(raw, SlapSounds::allCases);
}

std::string_view rawValue(SlapSensitivity s) { return s == SlapSensitivity::high ? "high" : "balanced"; }

template <> std::optional<SlapSensitivity> fromRaw<SlapSensitivity>(std::string_view raw) {
    return parse(raw, SlapSensitivities::allCases);
}

SlapSensitivity SlapSensitivities::restored(const std::optional<std::string>& raw) {
    return raw && *raw == "high" ? SlapSensitivity::high : SlapSensitivity::balanced;
}

std::string l10nKey(SlapSensitivity s) { return "quick.sensitivity." + std::string(rawValue(s)); }

} // namespace quorvel
