#pragma once
// The state of a stateful model (the system's MLState, macOS 15 or later): the buffers the model
// reads and updates across predictions, one per state the model declares, zero-filled when made.
// Made by Model::makeState(); a state belongs to one stream, so it serves one prediction at a time.

#include <map>
#include <memory>
#include <string>

#include "platform/ml/MultiArray.hpp"

namespace platform::ml {

class ModelState {
  public:
    explicit ModelState(std::map<std::string, std::shared_ptr<MultiArray>> buffers)
        : buffers_(std::move(buffers)) {}

    // The named state's buffer; null when the model declares no such state.
    std::shared_ptr<MultiArray> buffer(const std::string& name) const {
        const auto it = buffers_.find(name);
        return it == buffers_.end() ? nullptr : it->second;
    }
    const std::map<std::string, std::shared_ptr<MultiArray>>& buffers() const { return buffers_; }

  private:
    std::map<std::string, std::shared_ptr<MultiArray>> buffers_;
};

} // namespace platform::ml
