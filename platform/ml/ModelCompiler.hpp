#pragma once
// The model compiler: turns a model source into a compiled bundle in a temporary folder, which the
// caller opens with Model::open. Only the system's compiler can translate a model's program; here
// no source compiles, so a caller's fallback to compilation ends in this error.

#include <filesystem>

namespace platform::ml {

// The compiled bundle's path. Throws ModelError (compileFailed) naming the source.
std::filesystem::path compileModel(const std::filesystem::path& source);

} // namespace platform::ml
