#pragma once
// A one-line caption whose letters are spread by a fixed kern (the section titles in capitals); the
// width it asks for includes the spacing.

#include <string>

#include "platform/ui/Label.hpp"

namespace quorvel {

class KernedLabel final : public platform::ui::Label {
  public:
    KernedLabel(std::string text, double kern) : Label(std::move(text)), kern_(kern) {}
    double kern() const { return kern_; }
    platform::ui::Size intrinsicContentSize() const override;

  protected:
    void drawContent(platform::ui::Canvas& canvas) const override;

  private:
    double kern_;
};

} // namespace quorvel
