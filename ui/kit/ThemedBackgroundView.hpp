#pragma once
// A background that is one view in the dark appearance and another in the light one.

#include <memory>

#include "platform/ui/View.hpp"

namespace quorvel {

class ThemedBackgroundView : public platform::ui::View {
  public:
    ThemedBackgroundView(std::shared_ptr<platform::ui::View> dark, std::shared_ptr<platform::ui::View> light);

    void viewDidChangeEffectiveAppearance() override { apply(); }
    void layout() override;

    const std::shared_ptr<platform::ui::View>& darkView() const { return darkView_; }
    const std::shared_ptr<platform::ui::View>& lightView() const { return lightView_; }

  private:
    void apply();

    std::shared_ptr<platform::ui::View> darkView_;
    std::shared_ptr<platform::ui::View> lightView_;
};

} // namespace quorvel
