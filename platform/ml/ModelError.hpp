#pragma once
// The error of the model runtime: opening a bundle, making a multi-array, running a prediction.
// what() is the description.

#include <stdexcept>
#include <string>

namespace platform::ml {

enum class ModelErrorKind {
    bundleNotFound,   // nothing at the bundle's path
    invalidBundle,    // not a folder named "….mlmodelc" holding "coremldata.bin"
    unsupported,      // no implementation registered for the bundle's name
    openFailed,       // the implementation could not be made (or a test made the open fail)
    invalidArray,     // a multi-array's shape, strides or memory do not fit together
    invalidInput,     // an input missing, of another feature type or shape than declared
    outputBacking,    // an output backing of another shape or data type than the output, or no such output
    predictionFailed, // the computation itself failed (or a test made it fail)
    compileFailed,    // a model source could not be compiled
};

class ModelError : public std::runtime_error {
  public:
    ModelError(ModelErrorKind kind, const std::string& description)
        : std::runtime_error(description), kind_(kind) {}
    ModelErrorKind kind() const { return kind_; }
    std::string localizedDescription() const { return what(); }

  private:
    ModelErrorKind kind_;
};

} // namespace platform::ml
