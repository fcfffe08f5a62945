#pragma once
// A non-editable text label: one font and colour, aligned left, centred or right, on one line cut
// as its line-break mode says, or wrapped at word boundaries within a line limit.

#include <string>
#include <vector>

#include "platform/ui/Font.hpp"
#include "platform/ui/View.hpp"

namespace platform::ui {

class Label : public View {
  public:
    explicit Label(std::string text = {});

    const std::string& text() const { return text_; }
    void setText(std::string text) {
        text_ = std::move(text);
        linesMemo_.valid = false;
    }
    const Font& font() const { return font_; }
    void setFont(Font font) {
        font_ = font;
        linesMemo_.valid = false;
    }
    Color textColor() const { return color_; }
    void setTextColor(Color color) { color_ = color; }
    LineBreak lineBreak() const { return lineBreak_; }
    void setLineBreak(LineBreak mode) {
        lineBreak_ = mode;
        linesMemo_.valid = false;
    }
    TextAlignment alignment() const { return alignment_; }
    void setAlignment(TextAlignment alignment) { alignment_ = alignment; }
    // 0: no limit.
    int maximumNumberOfLines() const { return maxLines_; }
    void setMaximumNumberOfLines(int lines) {
        maxLines_ = lines;
        linesMemo_.valid = false;
    }

    // The width a wrapping label breaks its lines at when nothing narrower is asked; 0: none.
    double preferredMaxLayoutWidth() const { return preferredMaxWidth_; }
    void setPreferredMaxLayoutWidth(double width) { preferredMaxWidth_ = width; }

    // One line of the whole text, however long; a wrapping label with a preferred width has its
    // lines at that width.
    Size intrinsicContentSize() const override;
    double heightForWidth(double width) const override;
    // The lines shown at a width.
    std::vector<std::string> lines(double width) const;
    // The size the label's cell needs for its text within a bounding size: the text and the cell's
    // padding on each side, no wider than the bounds; the lines at that width, no taller.
    Size cellSize(Size bounds) const;
    // The size that fits the text within a bounding size (and the preferred width): a wrapping
    // label's widest line and its lines' height, the other modes' cell size; the padding included,
    // no larger than the bounds.
    Size sizeThatFits(Size bounds) const;

  protected:
    void drawContent(Canvas& canvas) const override;

  private:
    std::vector<std::string> measuredLines(double width) const;
    std::string text_;
    Font font_ = Font::system(Font::systemFontSize);
    Color color_ = Color::label();
    LineBreak lineBreak_ = LineBreak::truncatingTail;
    TextAlignment alignment_ = TextAlignment::left;
    int maxLines_ = 1;
    double preferredMaxWidth_ = 0;
    // A layout pass asks for the lines at one width again and again: the last answer is kept.
    struct LinesMemo {
        bool valid = false;
        double width = 0;
        std::vector<std::string> lines;
    };
    mutable LinesMemo linesMemo_;
};

} // namespace platform::ui
