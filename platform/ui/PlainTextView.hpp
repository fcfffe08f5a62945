#pragma once
// A plain multi-line text view, the document of a scroll view: its text wraps inside a text
// container inset from its edges, Return types a line break, and a vertically resizable view grows
// with its text (never below its minimum size). It types and reports changes as a field does
// (TextField's `user...` calls and delegate), so scenarios and the terminal type into it the same
// way. Main thread only.

#include <string>
#include <vector>

#include "platform/ui/TextField.hpp"

namespace platform::ui {

class PlainTextView : public TextField {
  public:
    static constexpr double unbounded = 1e7;

    explicit PlainTextView(Rect frame = {});

    const std::string& string() const { return stringValue(); }
    // Replaces the text from code (no delegate call) and fits the height to it.
    void setString(std::string text);

    bool isRichText() const { return richText_; }
    void setRichText(bool rich) { richText_ = rich; }
    bool allowsUndo() const { return allowsUndo_; }
    void setAllowsUndo(bool allows) { allowsUndo_ = allows; }
    Color insertionPointColor() const { return insertionPoint_; }
    void setInsertionPointColor(Color color) { insertionPoint_ = color; }

    // Between the view's edges and its text container.
    Size textContainerInset() const { return inset_; }
    void setTextContainerInset(Size inset);
    Size minSize() const { return minSize_; }
    void setMinSize(Size size) { minSize_ = size; }
    Size maxSize() const { return maxSize_; }
    void setMaxSize(Size size) { maxSize_ = size; }
    bool isVerticallyResizable() const { return verticallyResizable_; }
    void setVerticallyResizable(bool resizable) { verticallyResizable_ = resizable; }
    bool isHorizontallyResizable() const { return horizontallyResizable_; }
    void setHorizontallyResizable(bool resizable) { horizontallyResizable_ = resizable; }

    // The text container: the width lines break at. With widthTracksTextView it follows the view's
    // width less twice the horizontal inset whenever the height is fitted.
    Size textContainerSize() const { return container_; }
    void setTextContainerSize(Size size) { container_ = size; }
    bool widthTracksTextView() const { return tracksWidth_; }
    void setWidthTracksTextView(bool tracks) { tracksWidth_ = tracks; }

    // The lines as drawn at the container's width; an empty text has none.
    std::vector<std::string> lines() const;
    // A vertically resizable view takes the height of its lines, within its minimum and maximum.
    void fitHeightToText();

    bool returnInsertsLineBreak() const override { return true; }
    // Top-down, so a scroll view shows its first lines and subviews sit from the top.
    bool isFlipped() const override { return true; }
    Size intrinsicContentSize() const override { return {noIntrinsicMetric, noIntrinsicMetric}; }

  protected:
    void textChanged() override { fitHeightToText(); }
    void drawContent(Canvas& canvas) const override;

  private:
    double lineWidth() const;

    bool richText_ = true;
    bool allowsUndo_ = false;
    Color insertionPoint_ = Color::label();
    Size inset_;
    Size minSize_;
    Size maxSize_{unbounded, unbounded};
    bool verticallyResizable_ = true;
    bool horizontallyResizable_ = false;
    Size container_{unbounded, unbounded};
    bool tracksWidth_ = true;
};

} // namespace platform::ui
