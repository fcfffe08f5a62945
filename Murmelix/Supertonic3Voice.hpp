#pragma once
// The Supertonic-3 voice's built-in speakers. Each is a style file in the voice's folder, not a model.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace murmelix {

template <class E> std::optional<E> fromRaw(std::string_view raw);

enum class Supertonic3Voice { f1, f2, f3, f4, f5, m1, m2, m3, m4, m5 };

namespace Supertonic3Voices {
inline constexpr std::array<Supertonic3Voice, 10> allCases = {
    Supertonic3Voice::f1, Supertonic3Voice::f2, Supertonic3Voice::f3, Supertonic3Voice::f4,
    Supertonic3Voice::f5, Supertonic3Voice::m1, Supertonic3Voice::m2, Supertonic3Voice::m3,
    Supertonic3Voice::m4, Supertonic3Voice::m5,
};
inline constexpr Supertonic3Voice defaultVoice = Supertonic3Voice::m1;

// Upper-cases the name first: "m1" and "M1" are both m1; none when nothing matches.
std::optional<Supertonic3Voice> fromName(std::string_view name);
} // namespace Supertonic3Voices

// "F1" … "M5".
std::string_view rawValue(Supertonic3Voice voice);
// The style file's path inside the voice's folder and repository: "voice_styles/M1.json".
std::string fileName(Supertonic3Voice voice);

// Exact, case-sensitive: "m1" is none.
template <> std::optional<Supertonic3Voice> fromRaw<Supertonic3Voice>(std::string_view raw);

} // namespace murmelix
