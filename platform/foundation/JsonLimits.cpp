/*
 * Keeps JSON within a size and a nesting limit, both on the way in and before it is kept.
 * parseLimitedJson goes over the text twice, first with DepthCheck, which builds no value, then
 * with the real parser, and reports failures as text. parseJsonWithinDepth counts brackets itself
 * and throws the parser's own error type. isStorableJson walks a finished value with its own
 * stack. All three count the outermost array or object as level 1.
 */
#include "platform/foundation/JsonLimits.hpp"

#include <utility>
#include <vector>

#include "platform/text/Text.hpp"

namespace platform::foundation {

namespace {

using Json = nlohmann::json;

// A first pass that only counts nesting and finds the syntax error, before any value is built.
class DepthCheck : public nlohmann::json_sax<Json> {
  public:
    explicit DepthCheck(int maxDepth) : maxDepth_(maxDepth) {}
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return leave(); }
    // Returning false ends the parse; the position is kept for the failure text.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
        errorAt_ = position;
        return false;
    }
    bool tooDeep() const { return tooDeep_; }
    std::size_t errorAt() const { return errorAt_; }

  private:
    // Returning false here makes sax_parse fail without a call to parse_error, so tooDeep_ is what
    // tells this case from a syntax error. With a limit of 2, "[[1]]" passes and the third bracket
    // of "[[[" stops the pass.
    bool enter() {
        if (++depth_ > maxDepth_) {
            tooDeep_ = true;
            return false;
        }
        return true;
    }
    bool leave() {
        --depth_;
        return true;
    }
    int maxDepth_;
    int depth_ = 0;
    bool tooDeep_ = false;
    std::size_t errorAt_ = 0;
};

} // namespace

Json parseJsonWithinDepth(std::string_view text, int maxDepth) {
    // Brackets inside strings do not count; malformed text is left to the parser to report.
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and the brackets behind it stay uncounted.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // The position is counted from 1: with a limit of 1, "[[" is refused at byte 2.
            if (++depth > maxDepth)
                throw Json::parse_error::create(101, i + 1,
                                                "syntax error while parsing value - nested deeper than " +
                                                    std::to_string(maxDepth) + " levels",
                                                static_cast<const Json*>(nullptr));
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A stray closing bracket leaves the count at zero; a negative count would let later
            // brackets nest deeper than the limit.
            --depth;
        }
    }
    return Json::parse(text);
}

JsonParse parseLimitedJson(std::string_view text, std::size_t maxBytes, int maxDepth) {
    JsonParse out;
    // The size comes first, so an oversized text costs no parsing at all.
    if (text.size() > maxBytes) {
        out.failure = "больше " + std::to_string(maxBytes) + " байт";
        return out;
    }
    try {
        DepthCheck check(maxDepth);
        if (!Json::sax_parse(text, &check)) {
            if (check.tooDeep())
                out.failure = "вложенность глубже " + std::to_string(maxDepth) + " уровней";
            else
                out.failure = "не JSON (ошибка у байта " + std::to_string(check.errorAt()) + ")";
            return out;
        }
        Json value = Json::parse(text, nullptr, false);
        if (value.is_discarded()) {
            out.failure = "не JSON";
            return out;
        }
        out.value = std::move(value);
    } catch (const std::exception&) {
        // Every return leaves either a value or a failure text, not both, so callers can test
        // `value` alone.
        out.value.reset();
        out.failure = "не JSON";
    }
    return out;
}

bool isStorableJson(const nlohmann::json& value, int maxDepth, std::string* why) {
    // Each entry is a value and its level. The pointers lead into `value`, which must not change
    // during the walk. The last entry added is looked at first, so with several faults `why` names
    // the first one met in that order, not the first in the document.
    std::vector<std::pair<const Json*, int>> pending{{&value, 1}};
    auto fail = [&](std::string reason) {
        if (why) *why = std::move(reason);
        return false;
    };
    while (!pending.empty()) {
        auto [v, depth] = pending.back();
        pending.pop_back();
        if (v->is_string()) {
            if (!text::isValidUtf8(v->get_ref<const std::string&>())) return fail("строка не в UTF-8");
        } else if (v->is_object() || v->is_array()) {
            // The level counts for containers only: with a limit of 1, the number in [1] stands at
            // level 2 and passes, while the inner array of [[1]] is refused.
            if (depth > maxDepth) return fail("вложенность глубже " + std::to_string(maxDepth) + " уровней");
            if (v->is_object()) {
                for (auto it = v->begin(); it != v->end(); ++it) {
                    if (!text::isValidUtf8(it.key())) return fail("ключ не в UTF-8");
                    pending.emplace_back(&*it, depth + 1);
                }
            } else {
                for (auto& element : *v) pending.emplace_back(&element, depth + 1);
            }
        }
    }
    return true;
}

} // namespace platform::foundation
