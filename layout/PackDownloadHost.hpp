#pragma once
// The content of the pack-download window: a spinning indicator over the explanation, and the
// translation task bound to the downloader's configuration, whose action is the downloader's step.
// Showing the view starts the downloader on its pairs.

#include <memory>
#include <string>
#include <vector>

#include "layout/PackDownloader.hpp"
#include "platform/translation/TranslationTask.hpp"
#include "platform/ui/View.hpp"

namespace quorvel {

class PackDownloadHost : public platform::ui::View, public std::enable_shared_from_this<PackDownloadHost> {
  public:
    static constexpr double spacing = 12;
    static constexpr double padding = 20;
    static constexpr double fontSize = 12;

    static std::shared_ptr<PackDownloadHost> make(std::shared_ptr<PackDownloader> model,
                                                  std::vector<LanguagePair> pairs);
    PackDownloadHost(std::shared_ptr<PackDownloader> model, std::vector<LanguagePair> pairs);

    void viewDidAppear() override;
    void viewDidDisappear() override { task_.disappear(); }

    // The explanation under the indicator, in the interface language.
    static std::string bodyText();
    const PackDownloader& model() const { return *model_; }
    const std::vector<LanguagePair>& pairs() const { return pairs_; }

  private:
    std::shared_ptr<PackDownloader> model_;
    std::vector<LanguagePair> pairs_;
    platform::translation::TranslationTask task_;
};

} // namespace quorvel
