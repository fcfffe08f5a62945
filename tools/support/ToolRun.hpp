#pragma once
// The end of a speech tool's main once its options are read: the usage for --help, status 2 for
// options already refused, and the failure's description with status 1.

#include <exception>
#include <iostream>
#include <optional>
#include <string_view>

#include "Murmelix/AppLogger.hpp"

namespace quorvel::tools {

inline constexpr int usageError = 2;

template <class Options, class Run>
int runWithOptions(std::string_view tool, std::string_view usage, const std::optional<Options>& options,
                   Run&& run) {
    if (!options) return usageError;
    if (options->help) {
        std::cout << usage;
        return 0;
    }
    try {
        return run(*options);
    } catch (const std::exception& error) {
        std::cout.flush();
        std::cerr << tool << ": " << murmelix::logValue(error.what()) << '\n';
        return 1;
    }
}

} // namespace quorvel::tools
