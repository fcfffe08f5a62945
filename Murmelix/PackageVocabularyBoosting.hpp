#pragma once
// The package's own vocabulary boosting: the CTC models' store folder, the CTC tokenizer, the
// keyword spotter and the rescorer as the package makes them. The process context starts with it
// installed (VocabularyBoosting::installed()); callers may wrap it to change one piece.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "Murmelix/VocabularyBoosting.hpp"

namespace murmelix {

class PackageVocabularyBoosting : public VocabularyBoosting {
  public:
    // CtcModels::defaultCacheDirectory(variant).
    std::filesystem::path defaultCacheDirectory(CtcModelVariant variant) override;
    // CtcTokenizer::load(folder); its errors pass unchanged.
    std::shared_ptr<CtcTokenizer> loadTokenizer(const std::filesystem::path& folder) override;
    // A spotter with its default settings.
    std::shared_ptr<CtcKeywordSpotter> makeSpotter(const CtcModels& models, std::int64_t blankId) override;
    // Debug off, no BK-tree, distance 3.
    std::shared_ptr<VocabularyRescorer> makeRescorer(std::shared_ptr<CtcKeywordSpotter> spotter,
                                                     const CustomVocabularyContext& vocabulary,
                                                     std::shared_ptr<CtcTokenizer> tokenizer,
                                                     const VocabularyRescorer::Config& config) override;
};

} // namespace murmelix
