/*
 * Builds images from one of several sources and draws them into a canvas. Each factory checks its
 * input, returns null when it can't be used, and otherwise fills the one source field that draw
 * later looks for: a file path, PNG bytes, a symbol name or a drawing function. PNG files are only
 * measured here, from their header; the pixels are left to the canvas, which gets the path at each
 * draw. An image with a size but no source is a placeholder and draws nothing.
 */
#include "platform/ui/Image.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/foundation/Bundle.hpp"
#include "platform/system/SystemLog.hpp"
#include "platform/ui/Canvas.hpp"

namespace platform::ui {

namespace {

// The symbols this system has: the names of its current symbol set that the program asks for.
// Names introduced by later systems are absent, so their fallbacks are used.
const std::set<std::string>& knownSymbols() {
    // Exact, case-sensitive names. One that is not listed makes systemSymbol return null, so a
    // symbol the program starts to use has to be added here.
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
        // The settings window's sections, help buttons and chips.
        "tag",
        "arrow.left.arrow.right",
        "wand.and.stars",
        "character.bubble",
        "lock.shield",
        "info.circle",
        "xmark.circle.fill",
        "exclamationmark.triangle",
        "circle.lefthalf.filled",
        "stop.fill",
        // The history window, its cards and clip player.
        "pin",
        "pin.fill",
        "waveform.badge.plus",
        "mic.fill",
        "doc.on.clipboard",
        "phone",
        "doc.plaintext",
        "square.and.arrow.down",
        "play.fill",
        "pause.fill",
        // The menu-bar icon's styles.
        "q.square",
        "flag",
        "nosign",
    };
    return names;
}

// A bundle image is opened without waiting and read only when the descriptor is a regular file, so
// that a FIFO put in its place can't stall the main queue. Anything but a missing file is logged.
int imageOpenRegular(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // Saved at once, because building the message below may change errno.
        const int error = errno;
        if (error != ENOENT && error != ENOTDIR)
            system::applicationLog("картинки: файл " + path.filename().string() + " не открылся (" +
                                   std::strerror(error) + ")");
        return -1;
    }
    struct stat st {};
    // The check is made on the open descriptor, not on the path, so it holds for the very file
    // that is read afterwards. On success the caller owns the descriptor and has to close it.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        system::applicationLog("картинки: на месте файла " + path.filename().string() +
                               " не обычный файл (папка, FIFO или устройство) — не читается");
        return -1;
    }
    return fd;
}

std::optional<Size> pngFileSize(const std::filesystem::path& path) {
    const int fd = imageOpenRegular(path);
    if (fd < 0) return std::nullopt;
    // The first 24 bytes of a PNG are enough: 8 of signature, 4 of chunk length, 4 of the type
    // "IHDR", then width at 16 and height at 20, 4 bytes each.
    std::array<unsigned char, 24> head{};
    std::size_t got = 0;
    while (got < head.size()) {
        const ssize_t n = ::pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
        // A read may be interrupted or return fewer bytes than asked: the first case is retried,
        // the second goes on from `got`. End of file or another error leaves the header short,
        // which gives no size.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got < head.size()) return std::nullopt;
    static constexpr std::array<unsigned char, 8> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!std::equal(signature.begin(), signature.end(), head.begin())) return std::nullopt;
    if (head[12] != 'I' || head[13] != 'H' || head[14] != 'D' || head[15] != 'R') return std::nullopt;
    auto be32 = [&](std::size_t at) {
        // Most significant byte first: 0, 0, 1, 0 gives 256. The bytes are widened to unsigned
        // before the shift, as a top byte of 0x80 or more would not fit a signed int.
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
    // fromFile named the image after the file's stem, "AppIcon"; callers get back the name they
    // asked for.
    image->name_ = name;
    return image;
}

std::shared_ptr<Image> Image::fromFile(const std::filesystem::path& path) {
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
    // As a template it takes the colour of its context in drawTinted; a plain draw uses the
    // palette colour or black.
    image->template_ = true;
    return image;
}

std::shared_ptr<Image> Image::drawn(Size size, Drawing drawing, std::string name, std::string label) {
    auto image = std::make_shared<Image>(size, std::move(name), std::move(label));
    image->drawing_ = std::move(drawing);
    return image;
}

std::shared_ptr<Image> Image::fromPNGData(std::vector<std::uint8_t> png, Size size, std::string name) {
    // The bytes are not parsed here, only required to exist; the size comes from the caller and
    // need not match the pixels.
    if (png.empty() || size.width <= 0 || size.height <= 0) return nullptr;
    auto image = std::make_shared<Image>(size, std::move(name));
    image->png_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(png));
    return image;
}

const std::vector<std::uint8_t>& Image::pngData() const {
    // Gives images without PNG data something lasting to return a reference to.
    static const std::vector<std::uint8_t> none;
    return png_ ? *png_ : none;
}

std::shared_ptr<Image> Image::withSymbolConfiguration(SymbolConfiguration configuration) const {
    if (symbol_.empty()) return nullptr;
    auto image = std::make_shared<Image>(*this);
    // Keeps the ratio of systemSymbol, 16 points of side at font size 13: a point size of 26 gives
    // a side of 32. The copy leaves this image unchanged, so one symbol can be configured in
    // several ways.
    double side = configuration.pointSize * 16.0 / Font::systemFontSize;
    image->size_ = {side, side};
    image->symbolConfig_ = configuration;
    return image;
}

void Image::draw(Canvas& canvas, Rect destination, double opacity) const {
    // An empty image has to stop here, since the scaling below divides by its width and height.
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
        // The palette colour's own alpha is multiplied by the opacity: 0.5 drawn at 0.5 comes out
        // at 0.25.
        Color color = symbolConfig_ && symbolConfig_->palette ? *symbolConfig_->palette : Color::black();
        canvas.drawSymbol(symbol_, destination, color.withAlpha(color.alpha * opacity));
        return;
    }
    if (!drawing_) return;
    canvas.save();
    // Maps the image's own coordinates onto the destination: a 16 by 16 drawing in a 32 by 8
    // rectangle is scaled by 2 and 0.5. The clip comes after the scaling and so is given in the
    // image's size; it keeps the drawing inside the destination. Save and restore confine all this
    // to the one drawing.
    canvas.translate(destination.x, destination.y);
    canvas.scale(destination.width / size_.width, destination.height / size_.height);
    if (opacity < 1) canvas.setAlpha(opacity);
    canvas.clip(Path::rect({0, 0, size_.width, size_.height}));
    drawing_(canvas);
    canvas.restore();
}

void Image::drawTinted(Canvas& canvas, Rect destination, Color tint, double opacity) const {
    if (!template_) return draw(canvas, destination, opacity);
    const Color color = tint.withAlpha(tint.alpha * opacity);
    if (!symbol_.empty()) return canvas.drawSymbol(symbol_, destination, color);
    // The picture serves as the mask and is drawn at full opacity, because `color` already carries
    // the opacity; passing it on as well would apply it twice.
    canvas.drawMasked([&](Canvas& c) { draw(c, destination); }, color);
}

} // namespace platform::ui
