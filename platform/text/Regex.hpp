#pragma once
// Regular expressions in ICU's syntax over UTF-8 text. A compiled expression is immutable and may be
// searched from several threads at once: every search makes its own matcher.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

struct RegexOptions {
    // Unicode case folding, so Cyrillic and Greek letters fold as Latin ones do.
    bool caseInsensitive = false;
};

class Regex {
  public:
    using Options = RegexOptions;

    // None when the pattern does not compile.
    static std::optional<Regex> compile(std::string_view pattern, Options options = {});
    // The text as a pattern that matches it literally: every ASCII character other than a letter or a
    // digit is escaped.
    static std::string escaped(std::string_view literal);

    // Whether the expression matches somewhere in the text.
    bool find(std::string_view text) const;
    // The same for text already in UTF-16, when one text is searched with several expressions.
    bool find(std::u16string_view text) const;
    // The text with every non-overlapping match, left to right, replaced by what `transform` makes
    // of its groups: element 0 is the whole match, element k capture group k, empty when the group
    // took no part. The text between matches is kept (ill-formed UTF-8 repaired); with no match the
    // text comes back as it is.
    std::string replacingMatches(
        std::string_view text,
        const std::function<std::string(const std::vector<std::string>& groups)>& transform) const;

  private:
    struct Compiled;
    explicit Regex(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
    std::shared_ptr<const Compiled> compiled_;
};

} // namespace platform::text
