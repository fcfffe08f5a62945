#pragma once
// The Sortformer diarizer's loaded model. Loading it (a variant's bundle, ModelNames::Sortformer)
// comes with the diarizer's operations, which are not built yet.

#include <memory>

#include "platform/ml/Model.hpp"

namespace murmelix {

struct SortformerModels {
    std::shared_ptr<platform::ml::Model> model;
};

} // namespace murmelix
