#pragma once
// Words as chips that flow left to right and wrap onto new rows, each with a delete button, or a
// quiet line of text while there are none; and the framed field around such a flow.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/View.hpp"

namespace platform::ui {
class Label;
}

namespace quorvel {

class ChipFlowView : public platform::ui::View {
  public:
    explicit ChipFlowView(platform::ui::Rect frame = {});

    bool isFlipped() const override { return true; }

    std::function<void(const std::string& word)> onDelete;
    std::string emptyText;
    // Setting the list alone does not rebuild the chips; set() does.
    std::vector<std::string> words;
    void set(std::vector<std::string> list);

    static constexpr double rowGap = 8;
    static constexpr double chipGap = 8;
    // The height the flow asks for (its own height constraint), changed only by more than 0.5 pt.
    double heightConstant() const { return heightConstant_; }

    void layout() override;
    platform::ui::Size intrinsicContentSize() const override;
    double heightForWidth(double width) const override;

    // A chip's delete button was pressed: its identifier is the word.
    void deleteTapped(const platform::ui::View& button);

  private:
    std::shared_ptr<platform::ui::View> makeChip(const std::string& word);
    // Places the chips (or the empty text) at a width; the height they take.
    double place(double width, bool move) const;

    double heightConstant_ = 28;
    mutable std::optional<std::pair<double, double>> measured_; // width, height
    std::shared_ptr<platform::ui::Label> emptyLabel_;
};

class ChipFieldView : public platform::ui::View {
  public:
    explicit ChipFieldView(std::shared_ptr<ChipFlowView> flow);
    void viewDidChangeEffectiveAppearance() override { applyColors(); }
    void layout() override;
    platform::ui::Size intrinsicContentSize() const override;
    double heightForWidth(double width) const override;
    const std::shared_ptr<ChipFlowView>& flow() const { return flow_; }

  private:
    void applyColors();
    std::shared_ptr<ChipFlowView> flow_;
};

} // namespace quorvel
