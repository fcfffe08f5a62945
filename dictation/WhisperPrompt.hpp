#pragma once
// The initial prompt of a Whisper recognition: fixed primer sentences that set the language and the
// punctuation style, chosen by the prompt language, and the rules that recognise the prompt when
// the model echoes it back at the start of its result. No shared state: callable on any thread.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::WhisperPrompt {

inline constexpr std::string_view ru =
    "Привет! Как дела? Сегодня хорошая погода, но, кажется, скоро пойдёт дождь. Ну что ж, подождём — время ещё есть.";
inline constexpr std::string_view en =
    "Hi! How are you? The weather is nice today, but it looks like it might rain. Well, let's wait — there's still time.";
// The least probability at which an automatically detected language is trusted for the prompt.
inline constexpr float confidentLanguage = 0.5f;

// The setting unless it is "auto"; then a detected code of at least `confidentLanguage`, else "auto".
std::string promptLanguage(std::string_view setting, const std::optional<std::string>& detected, float p);

// The primer text before and after the dictionary hint: "ru" and "en" their own primer, "auto"
// both; none for any other language, which runs without a prompt.
std::optional<std::pair<std::string, std::string>> blocks(std::string_view language);

// The primers the prompt holds and what is left of it (the dictionary block), longest first.
std::vector<std::string> echoPieces(std::string_view prompt);

struct Stripped {
    std::string text;
    int removed = 0;
};
// The text trimmed, without the prompt's pieces echoed at its start (only there: a primer inside
// or at the end of the text stays).
Stripped stripEcho(std::string_view text, std::string_view prompt);

} // namespace quorvel::WhisperPrompt
