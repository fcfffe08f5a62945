/*
 * Passes the model's configurations to the view's translation task and the task's sessions to the
 * model's run. The observer stored in the model holds the host weakly, since the host owns the
 * model.
 */
#include "layout/TranslateHost.hpp"

namespace quorvel {

std::shared_ptr<TranslateHost> TranslateHost::make(std::shared_ptr<TranslateModel> model) {
    auto host = std::make_shared<TranslateHost>(model);
    std::weak_ptr<TranslateHost> weak = host;
    model->setConfigObserver([weak](const auto& config) {
        if (auto h = weak.lock()) h->task_.setConfiguration(config);
    });
    return host;
}

TranslateHost::TranslateHost(std::shared_ptr<TranslateModel> model)
    : model_(std::move(model)), task_([weak = std::weak_ptr<TranslateModel>(model_)](auto session) {
          if (auto m = weak.lock()) m->run(std::move(session));
      }) {}

} // namespace quorvel
