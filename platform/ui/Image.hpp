#pragma once
// An image of the program: a size in points and a name, with the text label drawn on it if any.
// Headless: nothing is rendered yet; the fields say what the image shows.

#include <memory>
#include <string>

namespace platform::ui {

struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

class Image {
  public:
    // The system's name of the application's own icon.
    static constexpr const char* applicationIconName = "NSApplicationIcon";

    // A named image; the application icon is the bundle's "AppIcon.png" resource. None when absent.
    static std::shared_ptr<const Image> named(const std::string& name);

    Image() = default; // the empty image
    Image(Size size, std::string name, std::string label = {});

    Size size() const { return size_; }
    const std::string& name() const { return name_; }
    const std::string& label() const { return label_; }
    bool isEmpty() const { return size_.width <= 0 || size_.height <= 0; }

  private:
    Size size_;
    std::string name_;
    std::string label_;
};

} // namespace platform::ui
