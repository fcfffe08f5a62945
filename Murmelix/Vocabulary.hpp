#pragma once
// A model's vocabulary: token id -> piece, exactly as its vocabulary file gives it.

#include <cstdint>
#include <map>
#include <string>

namespace murmelix {

using Vocabulary = std::map<std::int64_t, std::string>;

} // namespace murmelix
