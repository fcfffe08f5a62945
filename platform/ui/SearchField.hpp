#pragma once
// A search field: an editable text field with the search look (rounded, a magnifier before the
// text) at the large control size by default. Its delegate hears every change of the text as a
// text field's does, and the outline prints it as a field.
// Main thread only.

#include <string>

#include "platform/ui/TextField.hpp"

namespace platform::ui {

class SearchField : public TextField {
  public:
    // The system's field heights by control size (regular, small, mini, large).
    static constexpr double heights[] = {22, 19, 16, 28};

    explicit SearchField(std::string value = {});

    // Where the text starts: past the magnifier.
    double textInset() const;

    Size intrinsicContentSize() const override;

  protected:
    void drawContent(Canvas& canvas) const override;
};

} // namespace platform::ui
