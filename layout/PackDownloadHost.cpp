/*
 * Links a pack downloader to the translation task of the window's view: the downloader's
 * configurations go to the task, and the sessions the task gets go back to the downloader's step.
 * Appearing starts the work. The observer holds the host weakly, since the host owns the
 * downloader that stores it.
 */
#include "layout/PackDownloadHost.hpp"

#include "settings/L10n.hpp"

namespace quorvel {

std::shared_ptr<PackDownloadHost> PackDownloadHost::make(std::shared_ptr<PackDownloader> model,
                                                         std::vector<LanguagePair> pairs) {
    auto host = std::make_shared<PackDownloadHost>(model, std::move(pairs));
    std::weak_ptr<PackDownloadHost> weak = host;
    model->setConfigObserver([weak](const auto& config) {
        if (auto h = weak.lock()) h->task_.setConfiguration(config);
    });
    return host;
}

PackDownloadHost::PackDownloadHost(std::shared_ptr<PackDownloader> model, std::vector<LanguagePair> pairs)
    : model_(std::move(model)), pairs_(std::move(pairs)),
      task_([weak = std::weak_ptr<PackDownloader>(model_)](auto session) {
          if (auto m = weak.lock()) m->step(std::move(session));
      }) {}

void PackDownloadHost::viewDidAppear() {
    auto self = shared_from_this(); // starting may finish at once and close the window holding this view
    // Goes first, so the task is live when start publishes the first configuration.
    task_.appear();
    model_->start(pairs_);
}

std::string PackDownloadHost::bodyText() { return L10n::t("tr.dlBody"); }

} // namespace quorvel
