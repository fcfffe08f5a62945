#include "platform/ui/Image.hpp"

#include <array>
#include <fstream>
#include <set>
#include <system_error>

#include "platform/foundation/Bundle.hpp"
#include "platform/ui/Canvas.hpp"

namespace platform::ui {

namespace {

// The symbols this system has: the names of its current symbol set that the program asks for.
// Names introduced by later systems are absent, so their fallbacks are used.
const std::set<std::string>& knownSymbols() {
    static const std::set<std::string> names = {
        "keyboard",
        "xmark",
        "waveform",
        "exclamationmark.triangle.fill",
        "arrow.triangle.2.circlepath",
        "arrow.2.squarepath",
        "pause.circle",
        "mic",
        "clock.arrow.circlepath",
        "doc.on.doc",
        "gearshape",
        "arrow.down.circle",
        "exclamationmark.bubble",
        "power",
        "checkmark",
        "gear",
        "plus",
        "trash",
    };
    return names;
}

std::optional<Size> pngFileSize(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::array<unsigned char, 24> head{};
    if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) return std::nullopt;
    static constexpr std::array<unsigned char, 8> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!std::equal(signature.begin(), signature.end(), head.begin())) return std::nullopt;
    if (head[12] != 'I' || head[13] != 'H' || head[14] != 'D' || head[15] != 'R') return std::nullopt;
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t(head[at]) << 24) | (std::uint32_t(head[at + 1]) << 16) |
               (std::uint32_t(head[at + 2]) << 8) | std::uint32_t(head[at + 3]);
    };
    double w = be32(16), h = be32(20);
    if (w <= 0 || h <= 0) return std::nullopt;
    return Size{w, h};
}

} // namespace

Image::Image(Size size, std::string name, std::string label)
    : size_(size), name_(std::move(name)), label_(std::move(label)) {}

std::shared_ptr<const Image> Image::named(const std::string& name) {
    if (name != applicationIconName) return nullptr;
    auto path = foundation::Bundle::main().resource("AppIcon", "png");
    auto image = fromFile(path);
    if (!image) return nullptr;
    image->name_ = name;
    return image;
}

std::shared_ptr<Image> Image::fromFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
    auto size = pngFileSize(path);
    if (!size) return nullptr;
    auto image = std::make_shared<Image>(*size, path.stem().string());
    image->file_ = path;
    return image;
}

bool Image::hasSystemSymbol(const std::string& name) { return knownSymbols().count(name) > 0; }

std::shared_ptr<Image> Image::systemSymbol(const std::string& name,
                                           const std::string& accessibilityDescription) {
    if (!hasSystemSymbol(name)) return nullptr;
    // Symbols come at the size of the system font, square, as templates.
    auto image = std::make_shared<Image>(Size{16, 16}, name);
    image->symbol_ = name;
    image->accessibility_ = accessibilityDescription;
    image->template_ = true;
    return image;
}

std::shared_ptr<Image> Image::drawn(Size size, Drawing drawing, std::string name, std::string label) {
    auto image = std::make_shared<Image>(size, std::move(name), std::move(label));
    image->drawing_ = std::move(drawing);
    return image;
}

std::shared_ptr<Image> Image::fromPNGData(std::vector<std::uint8_t> png, Size size, std::string name) {
    if (png.empty() || size.width <= 0 || size.height <= 0) return nullptr;
    auto image = std::make_shared<Image>(size, std::move(name));
    image->png_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(png));
    return image;
}

const std::vector<std::uint8_t>& Image::pngData() const {
    static const std::vector<std::uint8_t> none;
    return png_ ? *png_ : none;
}

std::shared_ptr<Image> Image::withSymbolConfiguration(SymbolConfiguration configuration) const {
    if (symbol_.empty()) return nullptr;
    auto image = std::make_shared<Image>(*this);
    double side = configuration.pointSize * 16.0 / Font::systemFontSize;
    image->size_ = {side, side};
    image->symbolConfig_ = configuration;
    return image;
}

void Image::draw(Canvas& canvas, Rect destination, double opacity) const {
    if (isEmpty() || destination.width <= 0 || destination.height <= 0) return;
    if (!file_.empty()) {
        canvas.drawImageFile(file_.string(), destination, opacity);
        return;
    }
    if (png_) {
        canvas.drawImageData(*png_, destination, opacity);
        return;
    }
    if (!symbol_.empty()) {
        Color color = symbolConfig_ && symbolConfig_->palette ? *symbolConfig_->palette : Color::black();
        canvas.drawSymbol(symbol_, destination, color.withAlpha(color.alpha * opacity));
        return;
    }
    if (!drawing_) return;
    canvas.save();
    canvas.translate(destination.x, destination.y);
    canvas.scale(destination.width / size_.width, destination.height / size_.height);
    if (opacity < 1) canvas.setAlpha(opacity);
    canvas.clip(Path::rect({0, 0, size_.width, size_.height}));
    drawing_(canvas);
    canvas.restore();
}

} // namespace platform::ui
