#pragma once
// The content of the hidden translation window: an empty view carrying the translation task bound to
// the model's configuration, whose action is the model's run.

#include <memory>

#include "layout/TranslateModel.hpp"
#include "platform/translation/TranslationTask.hpp"
#include "platform/ui/View.hpp"

namespace quorvel {

class TranslateHost : public platform::ui::View, public std::enable_shared_from_this<TranslateHost> {
  public:
    static std::shared_ptr<TranslateHost> make(std::shared_ptr<TranslateModel> model);
    explicit TranslateHost(std::shared_ptr<TranslateModel> model);

    void viewDidAppear() override { task_.appear(); }
    void viewDidDisappear() override { task_.disappear(); }

    const TranslateModel& model() const { return *model_; }
    const platform::translation::TranslationTask& task() const { return task_; }

  private:
    std::shared_ptr<TranslateModel> model_;
    platform::translation::TranslationTask task_;
};

} // namespace quorvel
