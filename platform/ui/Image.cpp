#include "platform/ui/Image.hpp"

#include <filesystem>
#include <system_error>

#include "platform/foundation/Bundle.hpp"

namespace platform::ui {

namespace {
constexpr double kApplicationIconSide = 512;
}

Image::Image(Size size, std::string name, std::string label)
    : size_(size), name_(std::move(name)), label_(std::move(label)) {}

std::shared_ptr<const Image> Image::named(const std::string& name) {
    if (name != applicationIconName) return nullptr;
    std::error_code ec;
    auto path = foundation::Bundle::main().resource("AppIcon", "png");
    if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
    return std::make_shared<const Image>(Size{kApplicationIconSide, kApplicationIconSide}, name);
}

} // namespace platform::ui
