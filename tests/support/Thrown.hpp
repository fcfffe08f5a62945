#pragma once
// The error of type E that a call throws, or none when it returns; other errors pass through.

#include <optional>
#include <utility>

namespace quorvel::test {

template <class E, class F> std::optional<E> thrown(F&& f) {
    try {
        std::forward<F>(f)();
    } catch (const E& e) {
        return e;
    }
    return std::nullopt;
}

} // namespace quorvel::test
