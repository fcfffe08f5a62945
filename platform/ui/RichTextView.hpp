#pragma once
// A read-only view of attributed text, word-wrapped at its width inside a container inset, for a
// scroll view's document: its height follows its text at the width it is given. It can be made
// selectable, never editable. Each line (the text between line feeds) takes the font and colour of
// the run it starts in; the outline prints every non-empty line as a text line. Main thread only.

#include <string>
#include <vector>

#include "platform/ui/Font.hpp"
#include "platform/ui/View.hpp"

namespace platform::ui {

class RichTextView : public View {
  public:
    explicit RichTextView(Rect frame = {}) : View(frame) {}

    const AttributedString& attributedString() const { return text_; }
    void setAttributedString(AttributedString text);
    // The text's lines, without their line feeds.
    std::vector<std::string> paragraphs() const;

    bool isEditable() const { return false; }
    bool isSelectable() const { return selectable_; }
    void setSelectable(bool selectable) { selectable_ = selectable; }
    bool drawsBackground() const { return drawsBackground_; }
    void setDrawsBackground(bool draws) { drawsBackground_ = draws; }
    Color backgroundColor() const { return background_; }
    void setBackgroundColor(Color color) { background_ = color; }
    // Free room around the text: `width` on the left and right, `height` above and below.
    Size textContainerInset() const { return inset_; }
    void setTextContainerInset(Size inset) { inset_ = inset; }

    // The inset and the lines wrapped at the width less the inset.
    double heightForWidth(double width) const override;
    // Sets the frame to that width and the height of the text at it, keeping the origin.
    void sizeToWidth(double width);

    std::optional<OutlineItem> outlineItem() const override;

  protected:
    void drawContent(Canvas& canvas) const override;

  private:
    // A line of the text, or one of its wrapped pieces, in its look.
    struct Line {
        std::string text;
        Font font;
        Color color;
    };
    std::vector<Line> wrapped(double width) const;

    AttributedString text_;
    std::vector<Line> paragraphs_;
    bool selectable_ = true;
    bool drawsBackground_ = true;
    Color background_ = Color::white(1);
    Size inset_{0, 0};
};

} // namespace platform::ui
