#include "platform/ml/ModelCompiler.hpp"

#include <string>

#include "platform/ml/ModelError.hpp"

namespace platform::ml {

std::filesystem::path compileModel(const std::filesystem::path& source) {
    const std::string name = source.filename().string();
    if (source.extension() == ".mlmodelc")
        throw ModelError(ModelErrorKind::compileFailed,
                         "cannot compile " + name + ": it is a compiled model already, not a model source");
    throw ModelError(ModelErrorKind::compileFailed,
                     "cannot compile " + name + ": no model compiler on this platform");
}

} // namespace platform::ml
