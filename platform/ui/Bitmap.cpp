/*
 * Draws canvas commands, images and views into ARGB32 pixels with Cairo and converts such pixels
 * to and from PNG. `renderPixels` sets up a surface whose user space counts points with y upwards,
 * hands the drawing a CairoCanvas over it, and returns the pixels if the context ended without an
 * error; the PNG, view and snapshot functions build on it. The canvas keeps colours, alpha and a
 * clip flag beside Cairo's own state, so its save and restore calls must be paired. Decoded PNG
 * files are cached in the process context, while sprites of repeated fills live as long as their
 * canvas.
 */
#include "platform/ui/Bitmap.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string_view>

#include <cairo.h>
#include <sys/stat.h>

#include "platform/context/ProcessContext.hpp"
#include "platform/loader/LazyLibrary.hpp"
#include "platform/loader/LibraryPaths.hpp"
#include "platform/system/Files.hpp"
#include "platform/ui/Canvas.hpp"
#include "platform/ui/SymbolIcons.hpp"
#include "platform/ui/TextLayout.hpp"

namespace platform::ui::Bitmap {

namespace {

// The drawing library, opened on first use; kept for the process's life, as the dynamic loader keeps it.
platform::loader::LazyLibrary& bitmapCairoLibrary() {
    static platform::loader::LazyLibrary library{QUORVEL_CAIRO_LIBRARIES};
    return library;
}
// Calls a Cairo function through the lazily opened library. The Cairo calls here go through it; a
// direct call would make the program need the library at link time.
#define QV_CAIRO(name, ...) QV_LAZY_CALL(bitmapCairoLibrary(), name)(__VA_ARGS__)

// PNG files as decoded, by path and the file's identity: a window that opens draws the same icon
// each time, and decoding it costs more than the rest of its drawing. A file that changes is
// decoded again.
class BitmapDecodedFiles {
  public:
    static BitmapDecodedFiles& shared() {
        return platform::ProcessContext::current().get<BitmapDecodedFiles>();
    }
    BitmapDecodedFiles() = default;
    // The destructor gives back the counted references the entries hold; a copied cache would give
    // them back twice.
    BitmapDecodedFiles(const BitmapDecodedFiles&) = delete;
    BitmapDecodedFiles& operator=(const BitmapDecodedFiles&) = delete;
    ~BitmapDecodedFiles() {
        for (auto& [kept, entry] : files_) QV_CAIRO(cairo_surface_destroy, entry.surface);
    }
    // The file's pixels (a new reference, destroyed by the caller); an error surface when it can't be read.
    cairo_surface_t* surface(const std::string& path) {
        // When stat fails there is no identity to file the pixels under, so Cairo is asked
        // directly, the caller gets whatever surface results, and nothing is kept.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            return QV_CAIRO(cairo_image_surface_create_from_png, path.c_str());
        // Device and inode tell a file put in place of another, size and modification time one
        // rewritten in place. The time is joined into nanoseconds: 5 s and 7 ns become 5000000007.
        const Identity identity{static_cast<long long>(st.st_dev), static_cast<long long>(st.st_ino),
                                static_cast<long long>(st.st_size),
                                static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000 +
                                    st.st_mtim.tv_nsec};
        // Held through the decoding too, so when two threads ask for the same new file the second
        // waits and then finds the entry.
        std::lock_guard lock(m_);
        if (auto it = files_.find(path); it != files_.end()) {
            // A hit hands out a further reference. The caller's destroy leaves the cache's own in
            // place, and the caller's pixels outlive an entry dropped in the meantime.
            if (it->second.identity == identity) return QV_CAIRO(cairo_surface_reference, it->second.surface);
            QV_CAIRO(cairo_surface_destroy, it->second.surface);
            files_.erase(it);
        }
        cairo_surface_t* decoded = QV_CAIRO(cairo_image_surface_create_from_png, path.c_str());
        // A failed decode goes to the caller without being kept, so the next call tries the file
        // again.
        if (QV_CAIRO(cairo_surface_status, decoded) != CAIRO_STATUS_SUCCESS) return decoded;
        // A handful of icons is what the windows draw; past that, start again.
        if (files_.size() >= 32) {
            // With 32 files kept, a new one empties the map and becomes its only entry. Surfaces
            // still in callers' hands live on through their own references.
            for (auto& [kept, entry] : files_) QV_CAIRO(cairo_surface_destroy, entry.surface);
            files_.clear();
        }
        // The decode's own reference goes to the caller; the one added here stays with the entry.
        files_.emplace(path, Entry{identity, QV_CAIRO(cairo_surface_reference, decoded)});
        return decoded;
    }

  private:
    struct Identity {
        long long device = 0, inode = 0, size = 0, modified = 0;
        bool operator==(const Identity&) const = default;
    };
    struct Entry {
        Identity identity;
        // Owned as one counted reference, which has to be destroyed before the entry is erased, as
        // Entry has no destructor of its own.
        cairo_surface_t* surface;
    };
    std::mutex m_;
    std::map<std::string, Entry> files_;
};

// A PNG in memory as a Cairo image surface; the caller destroys it (an error surface for bad bytes).
cairo_surface_t* bitmapDecodePNG(const std::vector<std::uint8_t>& png) {
    struct Reader {
        const std::vector<std::uint8_t>* bytes;
        std::size_t at = 0;
    } reader{&png};
    // Captures nothing, so that it converts to the plain function pointer Cairo takes; the reading
    // position travels through `closure`.
    auto read = [](void* closure, unsigned char* data, unsigned int length) {
        auto* r = static_cast<Reader*>(closure);
        // `at` stays within the size, so the subtraction can't wrap. A read that asks for more
        // than is left copies nothing and fails: with 5 bytes left and 8 wanted, Cairo ends with
        // an error surface for the truncated PNG.
        if (r->bytes->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
        std::copy_n(r->bytes->data() + r->at, length, data);
        r->at += length;
        return CAIRO_STATUS_SUCCESS;
    };
    return QV_CAIRO(cairo_image_surface_create_from_png_stream, read, &reader);
}

// Three box blurs in a row, along the rows and then the columns, approximate a Gaussian of the
// deviation (in pixels). Premultiplied channels blur alike.
void bitmapBoxBlur(unsigned char* data, int w, int h, int stride, double sigma) {
    // Three boxes of width 2r + 1 have together the variance ((2r + 1)² - 1) / 4; setting that
    // equal to sigma² and solving for r gives this line. Sigma 4 gives (√65 - 1) / 2 = 3.53,
    // rounded to r = 4, a box of 9 pixels. The lower bound of 1 makes even a tiny deviation blur a
    // little.
    const int r = std::max(1, static_cast<int>(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
    std::vector<std::uint32_t> line, out;
    // Blurs `count` lines of `length` pixels each. `at(n, i)` gives the address of pixel i on line
    // n, so the same code serves rows and columns.
    auto pass = [&](int count, int length, auto at) {
        line.resize(static_cast<std::size_t>(length));
        out.resize(static_cast<std::size_t>(length));
        for (int n = 0; n < count; ++n) {
            // The line is copied first because the window still needs the unblurred values of
            // pixels whose result is already worked out.
            for (int i = 0; i < length; ++i) line[static_cast<std::size_t>(i)] = *at(n, i);
            for (int channel = 0; channel < 32; channel += 8) {
                long sum = 0;
                auto value = [&](int i) {
                    // Past either end the edge pixel repeats. The window thus holds 2r + 1 samples
                    // everywhere and the borders don't fade towards transparent.
                    i = std::clamp(i, 0, length - 1);
                    return static_cast<long>((line[static_cast<std::size_t>(i)] >> channel) & 0xFF);
                };
                for (int i = -r; i <= r; ++i) sum += value(i);
                // The sum slides along: going from i to i + 1 takes in pixel i + r + 1 and drops
                // pixel i - r, so the cost doesn't grow with the radius. With r = 1 and the values
                // 0, 3, 6 the sums are 3, 9 and 15, the results 1, 3 and 5.
                for (int i = 0; i < length; ++i) {
                    auto& o = out[static_cast<std::size_t>(i)];
                    // `out` still holds the previous line, so the first channel clears the pixel
                    // before the four channels are OR-ed into it.
                    if (channel == 0) o = 0;
                    o |= static_cast<std::uint32_t>(sum / (2 * r + 1)) << channel;
                    sum += value(i + r + 1) - value(i - r);
                }
            }
            for (int i = 0; i < length; ++i) *at(n, i) = out[static_cast<std::size_t>(i)];
        }
    };
    auto pixel = [&](int x, int y) {
        // The stride counts bytes and x counts pixels, so the row is found on the byte pointer
        // before the cast.
        return reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride) + x;
    };
    for (int k = 0; k < 3; ++k) {
        pass(h, w, [&](int y, int x) { return pixel(x, y); });
        pass(w, h, [&](int x, int y) { return pixel(x, y); });
    }
}

// Draws into a Cairo context whose user space has y upwards in points.
class CairoCanvas : public Canvas {
  public:
    // The context is borrowed: the canvas doesn't destroy it, and the caller must keep it alive
    // while the canvas draws.
    explicit CairoCanvas(cairo_t* cr) : cr_(cr) {}

    void save() override {
        QV_CAIRO(cairo_save, cr_);
        saved_.push_back(state_);
    }
    void restore() override {
        QV_CAIRO(cairo_restore, cr_);
        // A restore without a save leaves `state_` as it is. Cairo puts the context into an error
        // state for it, and `renderPixels` then returns nothing.
        if (saved_.empty()) return;
        state_ = saved_.back();
        saved_.pop_back();
    }
    void translate(double dx, double dy) override { QV_CAIRO(cairo_translate, cr_, dx, dy); }
    void scale(double sx, double sy) override {
        // A zero factor would make the matrix singular, an error that sticks to the context and
        // spoils the whole picture. Such a call is ignored and drawing goes on at the previous
        // scale.
        if (sx != 0 && sy != 0) QV_CAIRO(cairo_scale, cr_, sx, sy);
    }
    // Multiplies instead of replacing, so nested fades add up: 0.5 set twice gives 0.25. The way
    // back to a higher alpha is `restore`.
    void setAlpha(double alpha) override { state_.alpha *= alpha; }
    void clip(const Path& path) override {
        // Noted here because `fillAtOffsets` can't tell from Cairo's answer whether there is no
        // clip or one it can't list. `restore` brings the earlier value back.
        state_.clipped = true;
        addPath(path);
        QV_CAIRO(cairo_clip, cr_);
    }
    void setFillColor(Color color) override { state_.fill = color; }
    void setStrokeColor(Color color) override { state_.stroke = color; }
    void fill(const Path& path) override {
        addPath(path);
        source(state_.fill);
        QV_CAIRO(cairo_fill, cr_);
    }
    // Cairo's cost is rasterising the path (rounded caps the most), so each distinct sub-pixel
    // placement is filled once into a sprite, kept for the canvas's later calls, and copied to every
    // whole-pixel place of it: the same device coordinates a pixel on give the same coverage. Only
    // onto clear pixels, inside no clip finer than whole pixels, is the copy the fill's own pixels
    // (blending rounds otherwise); anywhere else each place is filled.
    void fillAtOffsets(const Path& path, const std::vector<Point>& offsets) override {
        cairo_matrix_t m;
        QV_CAIRO(cairo_get_matrix, cr_, &m);
        // A single place gains nothing from a sprite. A rotating or shearing matrix can't use one
        // either, since a mask's key holds just the scales xx and yy.
        if (offsets.size() < 2 || m.xy != 0 || m.yx != 0) {
            Canvas::fillAtOffsets(path, offsets);
            return;
        }
        struct Laid {
            const RepeatedMask* mask;
            int x, y;
        };
        // Inside an open group the drawing lands on the group's surface, so that is the one
        // examined. A group may start at an offset from device space; device coordinates are then
        // not its pixel indices, and the plain fills take over below.
        cairo_surface_t* target = QV_CAIRO(cairo_get_group_target, cr_);
        double deviceX = 0, deviceY = 0;
        if (QV_CAIRO(cairo_surface_get_type, target) == CAIRO_SURFACE_TYPE_IMAGE)
            QV_CAIRO(cairo_surface_get_device_offset, target, &deviceX, &deviceY);
        // Cairo calls no clip at all unrepresentable too.
        bool wholeClip = !state_.clipped;
        if (!wholeClip) {
            cairo_rectangle_list_t* clips = QV_CAIRO(cairo_copy_clip_rectangle_list, cr_);
            // A clip that Cairo can't list as rectangles, such as a rounded one, comes back with
            // an error status. The list has to be destroyed in both cases.
            wholeClip = clips->status == CAIRO_STATUS_SUCCESS;
            QV_CAIRO(cairo_rectangle_list_destroy, clips);
        }
        if (!wholeClip || QV_CAIRO(cairo_surface_get_type, target) != CAIRO_SURFACE_TYPE_IMAGE ||
            QV_CAIRO(cairo_image_surface_get_format, target) != CAIRO_FORMAT_ARGB32 || deviceX != 0 ||
            deviceY != 0) {
            Canvas::fillAtOffsets(path, offsets);
            return;
        }
        // Drawing that Cairo still holds back must reach the memory before the pixels are read
        // directly.
        QV_CAIRO(cairo_surface_flush, target);
        const unsigned char* targetData = QV_CAIRO(cairo_image_surface_get_data, target);
        const int targetStride = QV_CAIRO(cairo_image_surface_get_stride, target),
                  targetW = QV_CAIRO(cairo_image_surface_get_width, target),
                  targetH = QV_CAIRO(cairo_image_surface_get_height, target);
        std::vector<Laid> laid;
        laid.reserve(offsets.size());
        // The bounds of the ink of the places laid so far, in device pixels with the upper ends
        // exclusive. They start inverted so that the first place sets them.
        int minX = INT_MAX, minY = INT_MAX, maxX = INT_MIN, maxY = INT_MIN;
        for (const Point& offset : offsets) {
            // Where cairo_translate puts the path's origin, split into whole pixels and a rest.
            const double ox = offset.x * m.xx + offset.y * m.xy + m.x0;
            const double oy = offset.x * m.yx + offset.y * m.yy + m.y0;
            // Rounding down keeps the rest between 0 and 1 for negative places as well: 12.25
            // splits into 12 and 0.25, -0.25 into -1 and 0.75. Places with the same rest share a
            // mask.
            const double ix = std::floor(ox), iy = std::floor(oy);
            const RepeatedMask* mask = repeatedMask(path, m, ox - ix, oy - iy);
            // Nothing has been painted before this loop ends, so each early exit in it can still
            // hand the whole list to the plain fills without drawing a place twice. The bound on
            // the coordinates keeps the conversions to int in range.
            if (!mask || std::abs(ix) > 1e6 || std::abs(iy) > 1e6) {
                Canvas::fillAtOffsets(path, offsets);
                return;
            }
            // A path that leaves no ink at this placement adds nothing, and its empty box must not
            // widen the bounds.
            if (mask->inkW == 0) continue;
            const int x = static_cast<int>(ix) + mask->boxX, y = static_cast<int>(iy) + mask->boxY;
            bool clear = true;
            // Looks through the mask's ink box, cut to the target, for pixels already painted.
            // Something behind an uninked corner of the box also counts as not clear; that costs
            // the shortcut but not the right picture.
            for (int row = std::max(0, y + mask->inkY);
                 row < std::min(targetH, y + mask->inkY + mask->inkH) && clear; ++row) {
                const auto* line = reinterpret_cast<const std::uint32_t*>(
                    targetData + static_cast<std::ptrdiff_t>(row) * targetStride);
                for (int col = std::max(0, x + mask->inkX);
                     col < std::min(targetW, x + mask->inkX + mask->inkW); ++col)
                    if (line[col]) clear = false;
            }
            if (!clear) {
                Canvas::fillAtOffsets(path, offsets);
                return;
            }
            laid.push_back({mask, x, y});
            minX = std::min(minX, x + mask->inkX);
            minY = std::min(minY, y + mask->inkY);
            maxX = std::max(maxX, x + mask->inkX + mask->inkW);
            maxY = std::max(maxY, y + mask->inkY + mask->inkH);
        }
        if (laid.empty()) return;
        QV_CAIRO(cairo_save, cr_);
        // Sprites are already in device pixels with the colour and alpha in them, so they are
        // painted one to one under the identity matrix, with no resampling and no further alpha.
        QV_CAIRO(cairo_identity_matrix, cr_);
        cairo_surface_t* joined = nullptr;
        const long area = static_cast<long>(maxX - minX) * (maxY - minY);
        // Two or more places are first gathered on one surface and painted in a single call. The
        // limit of 4194304 pixels, 16 MiB at 4 bytes each, keeps places that lie far apart from
        // asking for a huge surface.
        if (laid.size() > 1 && area <= 1L << 22) {
            joined = QV_CAIRO(cairo_image_surface_create, CAIRO_FORMAT_ARGB32, maxX - minX, maxY - minY);
            if (QV_CAIRO(cairo_surface_status, joined) != CAIRO_STATUS_SUCCESS) {
                QV_CAIRO(cairo_surface_destroy, joined);
                joined = nullptr;
            }
        }
        if (joined) {
            QV_CAIRO(cairo_surface_flush, joined);
            unsigned char* to = QV_CAIRO(cairo_image_surface_get_data, joined);
            const int toStride = QV_CAIRO(cairo_image_surface_get_stride, joined);
            bool overlap = false;
            for (const Laid& l : laid) {
                const RepeatedMask& k = *l.mask;
                for (int row = k.inkY; row < k.inkY + k.inkH && !overlap; ++row) {
                    const auto* from = reinterpret_cast<const std::uint32_t*>(
                                           k.data + static_cast<std::ptrdiff_t>(row) * k.stride) +
                                       k.inkX;
                    auto* into = reinterpret_cast<std::uint32_t*>(
                                     to + static_cast<std::ptrdiff_t>(l.y + row - minY) * toStride) +
                                 (l.x + k.inkX - minX);
                    for (int i = 0; i < k.inkW; ++i) {
                        // OR-ing equals copying as long as one of the two pixels is clear. Where
                        // two inked pixels meet it would give a false colour, so the joined
                        // surface is then given up.
                        if (from[i] && into[i]) overlap = true;
                        into[i] |= from[i];
                    }
                }
                if (overlap) break;
            }
            if (!overlap) {
                // The pixels were written behind Cairo's back; it has to be told before it uses
                // the surface as a source.
                QV_CAIRO(cairo_surface_mark_dirty, joined);
                QV_CAIRO(cairo_set_source_surface, cr_, joined, minX, minY);
                QV_CAIRO(cairo_paint, cr_);
            }
            QV_CAIRO(cairo_surface_destroy, joined);
            // An emptied `laid` marks the work as done, so neither the single sprite nor the plain
            // fills below run as well.
            if (!overlap) laid.clear();
        }
        if (laid.size() == 1) {
            QV_CAIRO(cairo_set_source_surface, cr_, laid[0].mask->surface, laid[0].x, laid[0].y);
            QV_CAIRO(cairo_paint, cr_);
            laid.clear();
        }
        QV_CAIRO(cairo_restore, cr_);
        // Places that overlap blend over one another.
        if (!laid.empty()) Canvas::fillAtOffsets(path, offsets);
    }
    ~CairoCanvas() override {
        for (const auto& mask : masks_) QV_CAIRO(cairo_surface_destroy, mask.surface);
    }
    void stroke(const Path& path, const StrokeStyle& style) override {
        addPath(path);
        source(state_.stroke);
        QV_CAIRO(cairo_set_line_width, cr_, style.lineWidth);
        QV_CAIRO(cairo_set_line_cap, cr_,
                 style.cap == LineCap::round ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
        QV_CAIRO(cairo_set_line_join, cr_,
                 style.join == LineJoin::round ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
        QV_CAIRO(cairo_stroke, cr_);
    }
    void drawText(const std::string& text, const Font& font, Color color, Point baseline) override {
        QV_CAIRO(cairo_save, cr_);
        QV_CAIRO(cairo_translate, cr_, baseline.x, baseline.y);
        // The text is laid out with y downwards. Without this turn about the baseline the glyphs
        // would stand upside down in the y-up user space.
        QV_CAIRO(cairo_scale, cr_, 1, -1);
        source(color);
        // The line's own layout, as TextMetrics measured it; without the fonts the drawing
        // library's own text stands in, at its own widths.
        if (!TextLayout::show(cr_, text, font.face())) {
            // Cairo's simple font selection knows two weights: regular and ultralight become
            // normal, the others bold.
            QV_CAIRO(cairo_select_font_face, cr_,
                     font.design == FontDesign::monospaced ? "monospace" : "sans-serif",
                     CAIRO_FONT_SLANT_NORMAL,
                     font.weight == FontWeight::regular || font.weight == FontWeight::ultraLight
                         ? CAIRO_FONT_WEIGHT_NORMAL
                         : CAIRO_FONT_WEIGHT_BOLD);
            QV_CAIRO(cairo_set_font_size, cr_, font.pointSize);
            QV_CAIRO(cairo_move_to, cr_, 0, 0);
            QV_CAIRO(cairo_show_text, cr_, text.c_str());
        }
        QV_CAIRO(cairo_restore, cr_);
    }
    void drawImageFile(const std::string& path, Rect d, double opacity) override {
        cairo_surface_t* image = BitmapDecodedFiles::shared().surface(path);
        paintSurface(image, d, opacity);
        // `surface` hands over a reference whether the pixels came from the cache or the decode
        // failed, so it is given back either way.
        QV_CAIRO(cairo_surface_destroy, image);
    }
    // An image surface scaled into a rectangle, its rows turned the right way up.
    void paintSurface(cairo_surface_t* image, Rect d, double opacity) {
        // A failed image draws nothing. Set as a source, its error would pass to the context and
        // the rendering as a whole would fail.
        if (QV_CAIRO(cairo_surface_status, image) == CAIRO_STATUS_SUCCESS) {
            int w = QV_CAIRO(cairo_image_surface_get_width, image),
                h = QV_CAIRO(cairo_image_surface_get_height, image);
            if (w > 0 && h > 0) {
                QV_CAIRO(cairo_save, cr_);
                // The origin moves to the rectangle's upper left corner and the negative scale
                // turns y downwards there, so the first row of pixels lands at the top. An image
                // 32 pixels wide in a rectangle of 16 points is scaled by 0.5.
                QV_CAIRO(cairo_translate, cr_, d.x, d.y + d.height);
                QV_CAIRO(cairo_scale, cr_, d.width / w, -d.height / h);
                QV_CAIRO(cairo_set_source_surface, cr_, image, 0, 0);
                QV_CAIRO(cairo_pattern_set_filter, QV_CAIRO(cairo_get_source, cr_), CAIRO_FILTER_GOOD);
                QV_CAIRO(cairo_paint_with_alpha, cr_, opacity * state_.alpha);
                QV_CAIRO(cairo_restore, cr_);
            }
        }
    }
    void drawImageData(const std::vector<std::uint8_t>& png, Rect d, double opacity) override {
        cairo_surface_t* image = bitmapDecodePNG(png);
        paintSurface(image, d, opacity);
        QV_CAIRO(cairo_surface_destroy, image);
    }
    void drawSymbol(const std::string& name, Rect d, Color color) override {
        // The system's symbol artwork isn't ours to copy: an icon of the icon font stands in, and a
        // small framed initial for a symbol without one.
        const double side = std::min(d.width, d.height);
        const auto icon = SymbolIcons::find(name);
        if (icon && side > 0) {
            QV_CAIRO(cairo_save, cr_);
            // The symbol takes a centred square with the shorter side. In a rectangle 20 wide and
            // 30 high the side is 20 and the square's top lies at d.y + 25; from there y runs
            // downwards, as for text.
            QV_CAIRO(cairo_translate, cr_, d.x + (d.width - side) / 2, d.y + (d.height + side) / 2);
            QV_CAIRO(cairo_scale, cr_, 1, -1);
            source(color);
            const bool drawn = TextLayout::showIcon(cr_, icon->codePoint, side);
            QV_CAIRO(cairo_restore, cr_);
            // An icon that couldn't be drawn falls through to the framed initial below, without
            // being noted as unmapped.
            if (drawn) return;
        }
        if (!icon) SymbolIcons::noteUnmapped(name);
        Rect r{d.x + (d.width - side) / 2 + side * 0.1, d.y + (d.height - side) / 2 + side * 0.1, side * 0.8,
               side * 0.8};
        StrokeStyle style{std::max(1.0, side * 0.08), LineCap::round, LineJoin::round};
        Color saved = state_.stroke;
        // `stroke` takes its colour from the state, so the symbol's is lent to it for this one
        // call.
        state_.stroke = color;
        stroke(Path::roundedRect(r, side * 0.2, side * 0.2), style);
        state_.stroke = saved;
        if (!name.empty())
            drawText(name.substr(0, 1), Font::system(side * 0.55, FontWeight::bold), color,
                     {r.x + side * 0.25, r.y + side * 0.22});
    }

    void drawMasked(const std::function<void(Canvas&)>& drawing, Color color) override {
        // The mask is drawn at full opacity; the current alpha applies once, to the colour.
        double alpha = state_.alpha;
        state_.alpha = 1;
        QV_CAIRO(cairo_push_group, cr_);
        drawing(*this);
        cairo_pattern_t* mask = QV_CAIRO(cairo_pop_group, cr_);
        // Popping the group brings back Cairo's own state; the canvas's alpha is put back by hand,
        // before `source` multiplies it into the colour.
        state_.alpha = alpha;
        source(color);
        // Cairo takes just the alpha of the mask, so the colours used in the drawing make no
        // difference, while their opacity does.
        QV_CAIRO(cairo_mask, cr_, mask);
        QV_CAIRO(cairo_pattern_destroy, mask);
    }

    void fillRadialGradient(const Path& path, Point center, Size radii,
                            const std::vector<GradientStop>& stops) override {
        if (stops.empty()) return;
        // An ellipse without an extent has no inside for the stops to spread over, so the path
        // gets the outermost stop's colour. Scaling by zero would also leave a matrix that can't
        // be inverted.
        if (radii.width <= 0 || radii.height <= 0) {
            setFillColor(stops.back().color);
            fill(path);
            return;
        }
        // A unit circle about the origin, stretched onto the ellipse.
        cairo_pattern_t* pattern = QV_CAIRO(cairo_pattern_create_radial, 0, 0, 0, 0, 0, 1);
        // The current alpha goes into each stop, since cairo_fill has no alpha of its own.
        for (const auto& stop : stops)
            QV_CAIRO(cairo_pattern_add_color_stop_rgba, pattern, std::clamp(stop.location, 0.0, 1.0),
                     stop.color.red, stop.color.green, stop.color.blue, stop.color.alpha * state_.alpha);
        cairo_matrix_t m;
        QV_CAIRO(cairo_matrix_init_translate, &m, center.x, center.y);
        QV_CAIRO(cairo_matrix_scale, &m, radii.width, radii.height);
        // A pattern's matrix leads from user space to the pattern, the reverse of placing the
        // circle. With centre (10, 10) and radii 4 and 2, the point (14, 10) leads to (1, 0), on
        // the circle's rim.
        QV_CAIRO(cairo_matrix_invert, &m);
        QV_CAIRO(cairo_pattern_set_matrix, pattern, &m);
        addPath(path);
        QV_CAIRO(cairo_set_source, cr_, pattern);
        QV_CAIRO(cairo_fill, cr_);
        QV_CAIRO(cairo_pattern_destroy, pattern);
    }

    void blurBehind(const Path& path, double radius) override {
        // What lies behind is on the picture's own surface, below any group open for a mask.
        cairo_surface_t* base = QV_CAIRO(cairo_get_target, cr_);
        // The blur reads and changes pixels in memory, so a target that isn't an image surface is
        // left without it.
        if (radius <= 0 || QV_CAIRO(cairo_surface_get_type, base) != CAIRO_SURFACE_TYPE_IMAGE) return;
        QV_CAIRO(cairo_surface_flush, base);
        const int baseW = QV_CAIRO(cairo_image_surface_get_width, base),
                  baseH = QV_CAIRO(cairo_image_surface_get_height, base);
        double dx = radius, dy = 0;
        QV_CAIRO(cairo_user_to_device_distance, cr_, &dx, &dy);
        // The radius is given in points but the blur works in device pixels; the length of the
        // transformed vector converts it. A radius of 3 at scale 2 gives a sigma of 6.
        const double sigma = std::hypot(dx, dy);
        // The device rectangle of the path, grown by the blur's reach so its edge samples what is there.
        addPath(path);
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        QV_CAIRO(cairo_path_extents, cr_, &x1, &y1, &x2, &y2);
        // The path was needed for its extents alone and is dropped here; it is added again for the
        // clip.
        QV_CAIRO(cairo_new_path, cr_);
        // The four corners are transformed one by one because the matrix turns y over and may
        // rotate: two opposite corners wouldn't be enough to bound the result.
        double xs[4] = {x1, x2, x1, x2}, ys[4] = {y1, y1, y2, y2};
        double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
        for (int i = 0; i < 4; ++i) {
            QV_CAIRO(cairo_user_to_device, cr_, &xs[i], &ys[i]);
            minX = std::min(minX, xs[i]);
            maxX = std::max(maxX, xs[i]);
            minY = std::min(minY, ys[i]);
            maxY = std::max(maxY, ys[i]);
        }
        const double reach = std::ceil(2 * sigma);
        // The rectangle is cut to the surface. A path wholly outside leaves the end at or before
        // the start, and the method returns before it asks for a surface of no size.
        const int bx = std::max(0, static_cast<int>(std::floor(minX - reach)));
        const int by = std::max(0, static_cast<int>(std::floor(minY - reach)));
        const int ex = std::min(baseW, static_cast<int>(std::ceil(maxX + reach)));
        const int ey = std::min(baseH, static_cast<int>(std::ceil(maxY + reach)));
        if (ex <= bx || ey <= by) return;
        const int w = ex - bx, h = ey - by;
        cairo_surface_t* copy = QV_CAIRO(cairo_image_surface_create, CAIRO_FORMAT_ARGB32, w, h);
        cairo_t* c = QV_CAIRO(cairo_create, copy);
        QV_CAIRO(cairo_set_operator, c, CAIRO_OPERATOR_SOURCE);
        // The negative offset puts the base's pixel (bx, by) at the copy's (0, 0). The blur works
        // in place, so it runs on a copy: pixels outside the path must stay sharp.
        QV_CAIRO(cairo_set_source_surface, c, base, -bx, -by);
        QV_CAIRO(cairo_paint, c);
        QV_CAIRO(cairo_destroy, c);
        QV_CAIRO(cairo_surface_flush, copy);
        bitmapBoxBlur(QV_CAIRO(cairo_image_surface_get_data, copy), w, h,
                      QV_CAIRO(cairo_image_surface_get_stride, copy), sigma);
        QV_CAIRO(cairo_surface_mark_dirty, copy);
        QV_CAIRO(cairo_save, cr_);
        addPath(path);
        QV_CAIRO(cairo_clip, cr_);
        // Set after the clip, whose path is in user space. Under the identity matrix the copy goes
        // back pixel on pixel to where it was taken.
        QV_CAIRO(cairo_identity_matrix, cr_);
        QV_CAIRO(cairo_set_source_surface, cr_, copy, bx, by);
        // An alpha below 1 lets part of the sharp picture show through the blurred one.
        QV_CAIRO(cairo_paint_with_alpha, cr_, state_.alpha);
        QV_CAIRO(cairo_restore, cr_);
        QV_CAIRO(cairo_surface_destroy, copy);
    }

    void drawThroughMask(const std::function<void(Canvas&)>& content,
                         const std::function<void(Canvas&)>& mask) override {
        QV_CAIRO(cairo_push_group, cr_);
        content(*this);
        // The first group is closed before the second opens, so the content doesn't become part of
        // the mask.
        cairo_pattern_t* body = QV_CAIRO(cairo_pop_group, cr_);
        // The mask counts at full strength; the current alpha is already in the content.
        const double alpha = state_.alpha;
        state_.alpha = 1;
        QV_CAIRO(cairo_push_group, cr_);
        mask(*this);
        cairo_pattern_t* coverage = QV_CAIRO(cairo_pop_group, cr_);
        state_.alpha = alpha;
        QV_CAIRO(cairo_set_source, cr_, body);
        // Each pixel of the content is weakened by the mask's alpha there: where the mask covers
        // half, the content shows at half strength.
        QV_CAIRO(cairo_mask, cr_, coverage);
        QV_CAIRO(cairo_pattern_destroy, coverage);
        QV_CAIRO(cairo_pattern_destroy, body);
    }

  private:
    struct State {
        // Cairo has one source for both filling and stroking, so the two colours are kept apart
        // here and set just before use.
        Color fill = Color::black(), stroke = Color::black();
        double alpha = 1;
        bool clipped = false;
    };
    void source(Color c) {
        // The colour's own alpha and the current one multiply: a half opaque colour under an alpha
        // of 0.5 is drawn at 0.25.
        QV_CAIRO(cairo_set_source_rgba, cr_, c.red, c.green, c.blue, c.alpha * state_.alpha);
    }
    void addPath(const Path& path) {
        // Starts afresh, so that nothing from an earlier call is filled or stroked again. The path
        // goes into `cr_` under its present matrix, which is why `repeatedMask` swaps that member
        // to reach another context.
        QV_CAIRO(cairo_new_path, cr_);
        for (const auto& e : path.elements()) {
            switch (e.kind) {
            case Path::Element::Kind::moveTo: QV_CAIRO(cairo_move_to, cr_, e.point.x, e.point.y); break;
            case Path::Element::Kind::lineTo: QV_CAIRO(cairo_line_to, cr_, e.point.x, e.point.y); break;
            case Path::Element::Kind::close: QV_CAIRO(cairo_close_path, cr_); break;
            case Path::Element::Kind::arc:
                // User space is y-up, so growing angles turn counter-clockwise on the picture.
                if (e.clockwise) {
                    QV_CAIRO(cairo_arc_negative, cr_, e.point.x, e.point.y, e.radiusX, e.startAngle,
                             e.endAngle);
                } else {
                    QV_CAIRO(cairo_arc, cr_, e.point.x, e.point.y, e.radiusX, e.startAngle, e.endAngle);
                }
                break;
            case Path::Element::Kind::roundedRect: {
                const Rect& r = e.rect;
                // The radius is limited to half the shorter side, beyond which the corner arcs
                // would overlap. A rectangle of 10 by 4 with a radius of 5 gets 2, and its short
                // ends become half circles.
                double rad = std::clamp(e.radiusX, 0.0, std::min(r.width, r.height) / 2);
                if (rad <= 0) {
                    QV_CAIRO(cairo_rectangle, cr_, r.x, r.y, r.width, r.height);
                    break;
                }
                // Without a new sub-path Cairo would draw a line from the current point to the
                // first arc. The arcs then run counter-clockwise from the lower right corner, and
                // Cairo joins them with the straight sides.
                QV_CAIRO(cairo_new_sub_path, cr_);
                QV_CAIRO(cairo_arc, cr_, r.maxX() - rad, r.y + rad, rad, -M_PI / 2, 0);
                QV_CAIRO(cairo_arc, cr_, r.maxX() - rad, r.maxY() - rad, rad, 0, M_PI / 2);
                QV_CAIRO(cairo_arc, cr_, r.x + rad, r.maxY() - rad, rad, M_PI / 2, M_PI);
                QV_CAIRO(cairo_arc, cr_, r.x + rad, r.y + rad, rad, M_PI, 3 * M_PI / 2);
                QV_CAIRO(cairo_close_path, cr_);
                break;
            }
            }
        }
    }

    // A path filled at a sub-pixel placement on clear pixels, its device box about the whole pixel
    // below and the part of it inked.
    struct RepeatedMask {
        // The members down to `tolerance` are the key a mask is found by, with the current alpha
        // already multiplied into `colour`. The box is measured from the whole pixel of the place,
        // and the ink rectangle from the box's corner.
        Path path;
        Color colour;
        double xx, yy, fx, fy;
        cairo_antialias_t antialias;
        cairo_fill_rule_t rule;
        double tolerance;
        cairo_surface_t* surface;
        // Points into `surface` and is valid just as long as that is.
        const unsigned char* data;
        int stride, boxX, boxY, inkX, inkY, inkW, inkH;
    };
    const RepeatedMask* repeatedMask(const Path& path, const cairo_matrix_t& m, double fx, double fy) {
        const cairo_antialias_t antialias = QV_CAIRO(cairo_get_antialias, cr_);
        const cairo_fill_rule_t rule = QV_CAIRO(cairo_get_fill_rule, cr_);
        const double tolerance = QV_CAIRO(cairo_get_tolerance, cr_);
        Color colour = state_.fill;
        colour.alpha *= state_.alpha;
        // The numbers are compared exactly: a mask that is only nearly right would give different
        // edge pixels, while a miss merely costs another sprite.
        for (const auto& k : masks_)
            if (k.fx == fx && k.fy == fy && k.colour == colour && k.xx == m.xx && k.yy == m.yy &&
                k.antialias == antialias && k.rule == rule && k.tolerance == tolerance && k.path == path)
                return &k;
        // Masks aren't thrown out to make room, because the caller holds pointers to those it has
        // already laid. Past 256 it gets null and fills each place instead.
        if (masks_.size() >= 256) return nullptr;
        // The path's device box about a translation of zero, with a pixel to spare.
        cairo_t* c = QV_CAIRO(cairo_create, QV_CAIRO(cairo_get_target, cr_));
        cairo_matrix_t linear = m;
        // Measured without the translation, so the box depends on the shape and the scales alone
        // and fits wherever the place lies.
        linear.x0 = linear.y0 = 0;
        QV_CAIRO(cairo_set_matrix, c, &linear);
        // `addPath` writes to `cr_`, so the scratch context takes its place for this one call; `c`
        // holds the canvas's own context until the swap back.
        std::swap(c, cr_);
        addPath(path);
        std::swap(c, cr_);
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        QV_CAIRO(cairo_path_extents, c, &x1, &y1, &x2, &y2);
        QV_CAIRO(cairo_user_to_device, c, &x1, &y1);
        QV_CAIRO(cairo_user_to_device, c, &x2, &y2);
        QV_CAIRO(cairo_destroy, c);
        // The upright y axis has a negative scale, so the transformed corners may arrive in
        // reverse order, hence min and max. The upper side gets one pixel more to leave room for
        // the sub-pixel rest: extents from 0.2 to 3.4 give a box from -1 to 6, 7 pixels wide.
        const double boxX = std::floor(std::min(x1, x2)) - 1, boxY = std::floor(std::min(y1, y2)) - 1;
        const double boxW = std::ceil(std::max(x1, x2)) + 2 - boxX,
                     boxH = std::ceil(std::max(y1, y2)) + 2 - boxY;
        // Written as a negated condition so that extents that are not numbers fail it too. A
        // sprite may take 1048576 pixels, 4 MiB.
        if (!(boxW > 0 && boxH > 0 && boxW * boxH <= 1 << 20 && std::abs(boxX) < 1e6 && std::abs(boxY) < 1e6))
            return nullptr;
        cairo_surface_t* surface = QV_CAIRO(cairo_image_surface_create, CAIRO_FORMAT_ARGB32,
                                            static_cast<int>(boxW), static_cast<int>(boxH));
        if (QV_CAIRO(cairo_surface_status, surface) != CAIRO_STATUS_SUCCESS) {
            QV_CAIRO(cairo_surface_destroy, surface);
            return nullptr;
        }
        c = QV_CAIRO(cairo_create, surface);
        cairo_matrix_t placed = m;
        // Moves the box's corner to the sprite's (0, 0) and keeps the rest: fx 0.25 with boxX -1
        // gives 1.25. The caller adds boxX again when it places the sprite.
        placed.x0 = fx - boxX;
        placed.y0 = fy - boxY;
        QV_CAIRO(cairo_set_matrix, c, &placed);
        // A new context starts with default settings. The canvas's own are carried over, as the
        // sprite has to match what a direct fill would have produced.
        QV_CAIRO(cairo_set_antialias, c, antialias);
        QV_CAIRO(cairo_set_fill_rule, c, rule);
        QV_CAIRO(cairo_set_tolerance, c, tolerance);
        std::swap(c, cr_);
        addPath(path);
        std::swap(c, cr_);
        QV_CAIRO(cairo_set_source_rgba, c, colour.red, colour.green, colour.blue, colour.alpha);
        QV_CAIRO(cairo_fill, c);
        QV_CAIRO(cairo_destroy, c);
        QV_CAIRO(cairo_surface_flush, surface);
        RepeatedMask k{path,
                       colour,
                       m.xx,
                       m.yy,
                       fx,
                       fy,
                       antialias,
                       rule,
                       tolerance,
                       surface,
                       QV_CAIRO(cairo_image_surface_get_data, surface),
                       QV_CAIRO(cairo_image_surface_get_stride, surface),
                       static_cast<int>(boxX),
                       static_cast<int>(boxY),
                       0,
                       0,
                       0,
                       0};
        const int w = static_cast<int>(boxW), h = static_cast<int>(boxH);
        // Inverted at first, so the first inked pixel sets the bounds; right and bottom lie one
        // past the ink. Ink in columns 2 to 4 gives left 2, right 5 and a width of 3. With no ink
        // the sizes stay 0, which makes the caller skip the place.
        int left = w, top = h, right = 0, bottom = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (reinterpret_cast<const std::uint32_t*>(k.data +
                                                           static_cast<std::ptrdiff_t>(y) * k.stride)[x]) {
                    left = std::min(left, x);
                    right = std::max(right, x + 1);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y + 1);
                }
        if (right > left) {
            k.inkX = left;
            k.inkY = top;
            k.inkW = right - left;
            k.inkH = bottom - top;
        }
        // A mask without ink is kept as well, so the next place with the same key doesn't fill and
        // scan it again.
        masks_.push_back(std::move(k));
        return &masks_.back();
    }

    cairo_t* cr_;
    State state_;
    std::vector<State> saved_;
    // A deque, because adding at its end leaves the addresses of earlier elements valid:
    // `fillAtOffsets` holds pointers to masks while it asks for further ones.
    std::deque<RepeatedMask> masks_;
};

// Cairo hands over the PNG piece by piece, in order; `closure` is the vector that collects them.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

std::optional<Pixels> renderPixels(Size size, double scale, const Image::Drawing& drawing,
                                   std::optional<Color> background) {
    // An empty picture or scale is refused before any surface is made, so callers get nothing
    // rather than an empty picture.
    if (size.width <= 0 || size.height <= 0 || scale <= 0) return std::nullopt;
    // A part of a pixel counts as a whole one, so the edge isn't cut off: 10.3 points at scale 2
    // are 20.6 pixels and give 21.
    int w = static_cast<int>(std::ceil(size.width * scale));
    int h = static_cast<int>(std::ceil(size.height * scale));
    // At the limit on both sides the pixels already take 1 GiB.
    if (w > 16384 || h > 16384) return std::nullopt;
    Pixels pixels;
    pixels.width = w;
    pixels.height = h;
    pixels.argb.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
    // Cairo draws straight into the vector: ARGB32 rows of 4 × w bytes are aligned as it needs.
    cairo_surface_t* surface =
        QV_CAIRO(cairo_image_surface_create_for_data, reinterpret_cast<unsigned char*>(pixels.argb.data()),
                 CAIRO_FORMAT_ARGB32, w, h, 4 * w);
    cairo_t* cr = QV_CAIRO(cairo_create, surface);
    QV_CAIRO(cairo_scale, cr, scale, scale);
    // The three steps together put a point at scale × (height - y) from the top. With a height of
    // 10 and scale 2, y = 0 lands at row edge 20 and y = 10 at 0. In another order the shift would
    // be counted in pixels or in the wrong direction.
    QV_CAIRO(cairo_translate, cr, 0, size.height);
    QV_CAIRO(cairo_scale, cr, 1, -1);
    if (background) {
        QV_CAIRO(cairo_set_source_rgba, cr, background->red, background->green, background->blue,
                 background->alpha);
        QV_CAIRO(cairo_paint, cr);
    }
    {
        // The inner scope ends the canvas and frees its sprites while the context still exists.
        CairoCanvas canvas(cr);
        // With no drawing given, the result is the background alone, or clear pixels.
        if (drawing) drawing(canvas);
    }
    QV_CAIRO(cairo_surface_flush, surface);
    // Errors stick to a Cairo context, and one made on a failed surface starts out with its error,
    // so a single check covers the whole rendering. It must come before the context is destroyed.
    const bool ok = QV_CAIRO(cairo_status, cr) == CAIRO_STATUS_SUCCESS;
    QV_CAIRO(cairo_destroy, cr);
    QV_CAIRO(cairo_surface_destroy, surface);
    if (!ok) return std::nullopt;
    return pixels;
}

std::optional<std::vector<std::uint8_t>> encodePNG(const Pixels& pixels) {
    // Cairo is given a bare pointer and trusts the dimensions, so a vector that doesn't match them
    // would be read past its end.
    if (pixels.width <= 0 || pixels.height <= 0 ||
        pixels.argb.size() !=
            static_cast<std::size_t>(pixels.width) * static_cast<std::size_t>(pixels.height))
        return std::nullopt;
    // Cairo only reads the pixels while it encodes them.
    auto* data = reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(pixels.argb.data()));
    cairo_surface_t* surface = QV_CAIRO(cairo_image_surface_create_for_data, data, CAIRO_FORMAT_ARGB32,
                                        pixels.width, pixels.height, 4 * pixels.width);
    std::vector<std::uint8_t> png;
    const bool ok =
        QV_CAIRO(cairo_surface_status, surface) == CAIRO_STATUS_SUCCESS &&
        QV_CAIRO(cairo_surface_write_to_png_stream, surface, appendBytes, &png) == CAIRO_STATUS_SUCCESS;
    QV_CAIRO(cairo_surface_destroy, surface);
    if (!ok) return std::nullopt;
    return png;
}

std::optional<Pixels> decodePNG(const std::vector<std::uint8_t>& png) {
    cairo_surface_t* surface = bitmapDecodePNG(png);
    std::optional<Pixels> out;
    if (QV_CAIRO(cairo_surface_status, surface) == CAIRO_STATUS_SUCCESS) {
        QV_CAIRO(cairo_surface_flush, surface);
        const bool opaque = QV_CAIRO(cairo_image_surface_get_format, surface) == CAIRO_FORMAT_RGB24;
        Pixels pixels;
        pixels.width = QV_CAIRO(cairo_image_surface_get_width, surface);
        pixels.height = QV_CAIRO(cairo_image_surface_get_height, surface);
        const unsigned char* data = QV_CAIRO(cairo_image_surface_get_data, surface);
        const int stride = QV_CAIRO(cairo_image_surface_get_stride, surface);
        pixels.argb.resize(static_cast<std::size_t>(pixels.width) * static_cast<std::size_t>(pixels.height));
        for (int y = 0; y < pixels.height; ++y) {
            std::uint32_t* row = pixels.argb.data() + static_cast<std::size_t>(y) * pixels.width;
            // Copied row by row because Cairo may pad its rows, while those of Pixels follow one
            // another without a gap.
            std::memcpy(row, data + static_cast<std::ptrdiff_t>(y) * stride,
                        4 * static_cast<std::size_t>(pixels.width));
            // Opaque pictures leave the alpha byte unset.
            if (opaque)
                for (int x = 0; x < pixels.width; ++x) row[x] |= 0xFF000000u;
        }
        out = std::move(pixels);
    }
    QV_CAIRO(cairo_surface_destroy, surface);
    return out;
}

std::optional<std::vector<std::uint8_t>> renderPNG(Size size, double scale, const Image::Drawing& drawing,
                                                   std::optional<Color> background) {
    auto pixels = renderPixels(size, scale, drawing, background);
    if (!pixels) return std::nullopt;
    return encodePNG(*pixels);
}

namespace {
// A view's drawing at its frame's size, its origin at the picture's corner.
Image::Drawing viewDrawing(const View& view) {
    const Rect f = view.frame();
    // The frame is copied but the view is held by reference, so the drawing has to run while the
    // view lives; both users below run it before they return. Moving by the negated frame origin
    // brings a view at (30, 40) to (0, 0).
    return [&view, f](Canvas& canvas) {
        canvas.translate(-f.x, -f.y);
        view.render(canvas);
    };
}
} // namespace

std::optional<Pixels> renderViewPixels(const View& view, double scale, std::optional<Color> background) {
    return renderPixels(view.frame().size(), scale, viewDrawing(view), background);
}

std::optional<std::vector<std::uint8_t>> renderViewPNG(const View& view, double scale,
                                                       std::optional<Color> background) {
    return renderPNG(view.frame().size(), scale, viewDrawing(view), background);
}

std::shared_ptr<Image> snapshot(const View& view, double scale) {
    Rect f = view.frame();
    // Where render() puts the view's origin: a flipped superview counts y from its top.
    double y = f.y;
    // In a flipped superview 100 high, a view at y = 10 with a height of 20 is drawn at 100 - 10 -
    // 20 = 70 from the bottom.
    if (const View* parent = view.superview(); parent && parent->isFlipped())
        y = parent->frame().height - f.y - f.height;
    auto png = renderPNG(f.size(), scale, [&view, f, y](Canvas& canvas) {
        canvas.translate(-f.x, -y);
        view.render(canvas);
    });
    // Null when the frame is empty or the rendering or encoding failed.
    if (!png) return nullptr;
    // The image's size stays that of the frame in points; a scale of 2 gives it more pixels, not a
    // larger size.
    return Image::fromPNGData(std::move(*png), f.size());
}

std::optional<std::uint32_t> pixelAt(const std::vector<std::uint8_t>& png, int x, int y) {
    cairo_surface_t* surface = bitmapDecodePNG(png);
    std::optional<std::uint32_t> out;
    // Row 0 is the picture's top row. Coordinates outside the picture give no value, as bad PNG
    // bytes do.
    if (QV_CAIRO(cairo_surface_status, surface) == CAIRO_STATUS_SUCCESS && x >= 0 && y >= 0 &&
        x < QV_CAIRO(cairo_image_surface_get_width, surface) &&
        y < QV_CAIRO(cairo_image_surface_get_height, surface)) {
        QV_CAIRO(cairo_surface_flush, surface);
        const unsigned char* row = QV_CAIRO(cairo_image_surface_get_data, surface) +
                                   y * QV_CAIRO(cairo_image_surface_get_stride, surface);
        std::uint32_t pixel = 0;
        // The bytes form one native 32-bit number with alpha in the top byte and the colours
        // premultiplied, as Cairo stores them.
        std::memcpy(&pixel, row + 4 * x, sizeof pixel);
        out = pixel;
    }
    QV_CAIRO(cairo_surface_destroy, surface);
    return out;
}

std::optional<std::pair<int, int>> pngSize(const std::vector<std::uint8_t>& png) {
    static constexpr unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The signature's 8 bytes, the first chunk's length and type of 4 each, then width and height
    // of 4 each make the 24 bytes needed. Nothing past them is looked at, so a size doesn't mean
    // that the picture can be decoded.
    if (png.size() < 24 || !std::equal(signature, signature + 8, png.begin())) return std::nullopt;
    // PNG stores numbers with the highest byte first: 00 00 01 00 is 256. Shifting the bytes gives
    // the same result whatever the machine's own byte order.
    auto be32 = [&](std::size_t at) {
        return static_cast<int>((std::uint32_t(png[at]) << 24) | (std::uint32_t(png[at + 1]) << 16) |
                                (std::uint32_t(png[at + 2]) << 8) | std::uint32_t(png[at + 3]));
    };
    return std::pair{be32(16), be32(20)};
}

bool writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The view borrows the caller's bytes, which is enough as the write ends before this returns.
    // Mode 0600 gives reading and writing to the file's owner alone.
    return system::writeFileAtomically(path, data, 0600);
}

} // namespace platform::ui::Bitmap
