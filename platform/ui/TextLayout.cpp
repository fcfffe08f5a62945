/*
 * Measures and draws single lines of text and icon glyphs with Pango over a private set of font
 * files. The free functions at the end reach one shared engine and report failure when it could
 * not be made. Measurements come from a cache of recently used lines, and the character boundaries
 * of a line are added to its entry when first asked for. Drawing lays the text out afresh each
 * time. The engine's public methods take the lock, and its private helpers expect it to be held
 * already.
 */
#include "platform/ui/TextLayout.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include "platform/loader/LazyLibrary.hpp"
#include "platform/loader/LibraryPaths.hpp"
#include "platform/text/Text.hpp"
#include "platform/ui/FontConfiguration.hpp"

namespace platform::ui::TextLayout {

namespace {

// The text libraries (Pango, its Cairo and fontconfig back ends), opened on first use; kept for the
// process's life, as the dynamic loader keeps them.
platform::loader::LazyLibrary& textLayoutLibrary() {
    static platform::loader::LazyLibrary library{QUORVEL_PANGO_LIBRARIES};
    return library;
}
#define QV_PANGO(name, ...) QV_LAZY_CALL(textLayoutLibrary(), name)(__VA_ARGS__)

// Pango counts 1024 units to the point, so 1536 units are 1.5 points.
double textLayoutPoints(int units) { return static_cast<double>(units) / PANGO_SCALE; }
// Rounds to the nearest 1/64, a step that a double holds exactly: 10.01 becomes 641/64 =
// 10.015625.
double textLayoutRounded(double v) { return std::round(v * 64.0) / 64.0; }

// A line's characters as the layout is given them: white space that would end a line becomes one
// space. `starts` gets the byte offset in the result where each character begins, then its size.
std::string textLayoutLine(std::string_view text, std::vector<std::size_t>* starts) {
    std::string out;
    out.reserve(text.size());
    // A CR LF pair is one character here and becomes one space, so offsets in the result can
    // differ from those in the input: "a\r\nb" becomes "a b" with starts 0, 1, 2 and 3.
    auto breaking = [](std::string_view c) {
        return c == "\t" || c == "\n" || c == "\v" || c == "\f" || c == "\r" || c == "\r\n" ||
               c == "\u0085" || c == "\u2028" || c == "\u2029";
    };
    for (std::string_view c : text::CharacterViews(text)) {
        if (starts) starts->push_back(out.size());
        if (breaking(c))
            out += ' ';
        else
            out += c;
    }
    // The closing entry makes n characters give n + 1 starts, and empty text give one.
    if (starts) starts->push_back(out.size());
    return out;
}

struct CacheKey {
    std::string text;
    Face face;
};
// A borrowed form of the key, so a lookup copies no text. The implicit conversion from CacheKey
// lets the hash and the comparison take stored keys and views alike, which makes both forms hash
// the same.
struct CacheKeyView {
    std::string_view text;
    Face face;
    CacheKeyView(const CacheKey& k) : text(k.text), face(k.face) {}
    CacheKeyView(std::string_view t, const Face& f) : text(t), face(f) {}
};
struct CacheHash {
    using is_transparent = void;
    std::size_t operator()(CacheKeyView k) const {
        std::size_t h = std::hash<std::string_view>{}(k.text);
        // The shifts and the constant mix the size into the text's hash, so the same text at
        // several sizes spreads out. Faces that still collide are told apart by CacheEqual.
        h ^= std::hash<double>{}(k.face.size) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h ^ (static_cast<std::size_t>(k.face.weight) << 3) ^
               (static_cast<std::size_t>(k.face.monospaced) << 13);
    }
};
struct CacheEqual {
    using is_transparent = void;
    bool operator()(CacheKeyView a, CacheKeyView b) const { return a.face == b.face && a.text == b.text; }
};

struct CachedLine {
    CacheKey key;
    Measure measure;
    // Empty until boundaries are asked for, since many callers may need the width alone.
    std::optional<std::vector<double>> boundaries;
};

// The fonts, the Pango context over them and the cached lines, behind one lock: Pango's objects are
// not to be used from two threads at once.
class TextLayoutEngine {
  public:
    // None when a font file is missing.
    static TextLayoutEngine* shared() {
        // The outcome of the first call is kept, including none: font files that appear later are
        // not noticed. The engine is not deleted.
        static TextLayoutEngine* engine = [] {
            return FontConfiguration::missingFiles().empty() ? new TextLayoutEngine() : nullptr;
        }();
        return engine;
    }

    Measure measure(std::string_view text, const Face& face) {
        std::lock_guard lock(m_);
        return line(text, face).measure;
    }

    std::vector<double> boundaries(std::string_view text, const Face& face) {
        std::lock_guard lock(m_);
        CachedLine& cached = line(text, face);
        // The reference stays good here because layBoundaries does not touch the list of lines.
        if (!cached.boundaries) cached.boundaries = layBoundaries(text, face);
        // Returned as a copy, because another thread may evict the entry once the lock is
        // released.
        return *cached.boundaries;
    }

    void show(cairo_t* cr, std::string_view text, const Face& face) {
        std::lock_guard lock(m_);
        PangoLayout* layout = lay(textLayoutLine(text, nullptr), descriptionFor(face));
        // Pango draws from the line's top, so the start moves up by the baseline: with a baseline
        // of 12 it is y = -12, which puts the text's baseline at the caller's y = 0.
        QV_PANGO(cairo_move_to, cr, 0, -textLayoutPoints(QV_PANGO(pango_layout_get_baseline, layout)));
        QV_PANGO(pango_cairo_show_layout, cr, layout);
        QV_PANGO(g_object_unref, layout);
    }

    void showIcon(cairo_t* cr, char32_t codePoint, double side) {
        std::lock_guard lock(m_);
        const std::string glyph = text::fromUtf32(std::u32string(1, codePoint));
        // This description is not put in descriptions_, so it is freed at the end of this method,
        // unlike those from descriptionFor.
        PangoFontDescription* description = QV_PANGO(pango_font_description_new);
        QV_PANGO(pango_font_description_set_family_static, description, FontConfiguration::iconFamily);
        QV_PANGO(pango_font_description_set_absolute_size, description, side * PANGO_SCALE);
        PangoLayout* layout = lay(glyph, description);
        // The icons are drawn on a square of one em, from the line's top.
        QV_PANGO(cairo_move_to, cr, 0, 0);
        QV_PANGO(pango_cairo_show_layout, cr, layout);
        QV_PANGO(g_object_unref, layout);
        QV_PANGO(pango_font_description_free, description);
    }

    std::size_t size() {
        std::lock_guard lock(m_);
        return lines_.size();
    }

  private:
    // The order matters: the fonts and rules go into the configuration before it becomes current,
    // and it becomes current before the font map is made.
    TextLayoutEngine() {
        // The process's fontconfig is this configuration alone: neither Pango's start nor Cairo
        // reads the machine's own configuration or fonts.
        FcConfig* config = QV_PANGO(FcConfigCreate);
        for (const auto& file : FontConfiguration::files())
            QV_PANGO(FcConfigAppFontAddFile, config, reinterpret_cast<const FcChar8*>(file.path));
        QV_PANGO(FcConfigParseAndLoadFromMemory, config,
                 reinterpret_cast<const FcChar8*>(FontConfiguration::rules()), FcTrue);
        QV_PANGO(FcConfigSetCurrent, config);
        // The FreeType kind of map is backed by fontconfig, which is what makes the cast to
        // PangoFcFontMap in the next step valid.
        PangoFontMap* map = QV_PANGO(pango_cairo_font_map_new_for_font_type, CAIRO_FONT_TYPE_FT);
        QV_PANGO(pango_fc_font_map_set_config, reinterpret_cast<PangoFcFontMap*>(map), config);
        context_ = QV_PANGO(pango_font_map_create_context, map);
        cairo_font_options_t* options = QV_PANGO(cairo_font_options_create);
        // With hinting and metric rounding off, and glyph positions left unrounded below, widths
        // keep their fractions and do not jump between sizes.
        QV_PANGO(cairo_font_options_set_hint_style, options, CAIRO_HINT_STYLE_NONE);
        QV_PANGO(cairo_font_options_set_hint_metrics, options, CAIRO_HINT_METRICS_OFF);
        QV_PANGO(cairo_font_options_set_antialias, options, CAIRO_ANTIALIAS_GRAY);
        QV_PANGO(pango_cairo_context_set_font_options, context_, options);
        QV_PANGO(cairo_font_options_destroy, options);
        QV_PANGO(pango_context_set_round_glyph_positions, context_, FALSE);
    }

    // The list owns the returned description. It may be freed by a later call for a new face, so
    // use it at once and do not keep it.
    PangoFontDescription* descriptionFor(const Face& face) {
        for (const auto& [f, d] : descriptions_)
            if (f == face) return d;
        PangoFontDescription* d = QV_PANGO(pango_font_description_new);
        QV_PANGO(pango_font_description_set_family_static, d,
                 face.monospaced ? FontConfiguration::monospacedFamily : FontConfiguration::textFamily);
        // The face's weight is passed as Pango's own number, where 400 is normal and 700 is bold.
        QV_PANGO(pango_font_description_set_weight, d, static_cast<PangoWeight>(face.weight));
        QV_PANGO(pango_font_description_set_absolute_size, d, face.size * PANGO_SCALE);
        // A few sizes and weights serve every window; the list stays short.
        if (descriptions_.size() >= 64) {
            // The list holds bare pointers, so the description is freed before its entry goes. The
            // entry added first is dropped, however recently it was used; layouts already made
            // hold their own copy.
            QV_PANGO(pango_font_description_free, descriptions_.front().second);
            descriptions_.erase(descriptions_.begin());
        }
        descriptions_.emplace_back(face, d);
        return d;
    }

    // A new layout of one line; the caller unrefs it.
    PangoLayout* lay(const std::string& line, PangoFontDescription* description) {
        PangoLayout* layout = QV_PANGO(pango_layout_new, context_);
        QV_PANGO(pango_layout_set_font_description, layout, description);
        // The length is given in bytes, so the text may hold any character without being cut at a
        // terminator.
        QV_PANGO(pango_layout_set_text, layout, line.data(), static_cast<int>(line.size()));
        return layout;
    }

    // Finds or measures a line and moves it to the front, so the back holds the least recently
    // used one. The reference is good only while the lock is held.
    CachedLine& line(std::string_view text, const Face& face) {
        if (auto it = index_.find(CacheKeyView(text, face)); it != index_.end()) {
            // Splicing relinks the node without moving it, so the iterator stored in index_ stays
            // valid.
            lines_.splice(lines_.begin(), lines_, it->second);
            return *it->second;
        }
        if (lines_.size() >= cacheCapacity) {
            // The index entry goes first, because its key is read from the node that is removed
            // next.
            index_.erase(index_.find(CacheKeyView(lines_.back().key)));
            lines_.pop_back();
        }
        PangoLayout* layout = lay(textLayoutLine(text, nullptr), descriptionFor(face));
        PangoRectangle ink{}, logical{};
        QV_PANGO(pango_layout_get_extents, layout, &ink, &logical);
        const double baseline = textLayoutPoints(QV_PANGO(pango_layout_get_baseline, layout));
        QV_PANGO(g_object_unref, layout);
        Measure measure;
        measure.width = textLayoutRounded(textLayoutPoints(logical.width));
        // Text without ink, such as spaces, keeps the default ink box. Otherwise y is turned from
        // down-from-the-top to up-from-the-baseline: baseline 12, ink top 3 and height 11 give 12
        // - 14 = -2, a descender reaching 2 below.
        if (ink.width > 0 && ink.height > 0)
            measure.ink = {textLayoutRounded(textLayoutPoints(ink.x)),
                           textLayoutRounded(baseline - textLayoutPoints(ink.y + ink.height)),
                           textLayoutRounded(textLayoutPoints(ink.width)),
                           textLayoutRounded(textLayoutPoints(ink.height))};
        // The key keeps the text as given, not as laid out, so "a\tb" and "a b" take two entries.
        // The node must be in the list before the index can point to it.
        lines_.push_front({CacheKey{std::string(text), face}, measure, {}});
        index_.emplace(lines_.front().key, lines_.begin());
        return lines_.front();
    }

    // Gives the x position of each character's start and of the line's end. Clusters are gathered
    // from the layout, put in byte order, then walked along with the character starts.
    std::vector<double> layBoundaries(std::string_view text, const Face& face) {
        std::vector<std::size_t> starts;
        const std::string shown = textLayoutLine(text, &starts);
        PangoLayout* layout = lay(shown, descriptionFor(face));
        // Each cluster's byte range and logical extent; a character boundary inside a cluster (a
        // ligature) lies in proportion to its bytes.
        struct Cluster {
            int index;
            double x, width;
        };
        std::vector<Cluster> clusters;
        PangoLayoutIter* iter = QV_PANGO(pango_layout_get_iter, layout);
        do {
            PangoRectangle logical{};
            QV_PANGO(pango_layout_iter_get_cluster_extents, iter, nullptr, &logical);
            clusters.push_back({QV_PANGO(pango_layout_iter_get_index, iter), textLayoutPoints(logical.x),
                                textLayoutPoints(logical.width)});
        } while (QV_PANGO(pango_layout_iter_next_cluster, iter));
        QV_PANGO(pango_layout_iter_free, iter);
        PangoRectangle logical{};
        QV_PANGO(pango_layout_get_extents, layout, nullptr, &logical);
        QV_PANGO(g_object_unref, layout);
        // Pango visits clusters in visual order, so right-to-left text arrives with falling byte
        // indexes; the walk below needs them rising.
        std::sort(clusters.begin(), clusters.end(),
                  [](const Cluster& a, const Cluster& b) { return a.index < b.index; });
        const double whole = textLayoutPoints(logical.width);
        std::vector<double> out;
        out.reserve(starts.size());
        // Starts and clusters both rise, so k only moves forward and one pass is enough.
        std::size_t k = 0;
        for (std::size_t start : starts) {
            // Takes the closing entry, and for empty text the sole one, so the cluster lookup
            // below is not reached without clusters.
            if (start >= shown.size()) {
                out.push_back(whole);
                continue;
            }
            while (k + 1 < clusters.size() && static_cast<std::size_t>(clusters[k + 1].index) <= start) ++k;
            const Cluster& c = clusters[k];
            // A cluster ends where the next one begins, and the last one at the end of the text.
            const std::size_t end =
                k + 1 < clusters.size() ? static_cast<std::size_t>(clusters[k + 1].index) : shown.size();
            const std::size_t from = static_cast<std::size_t>(std::max(c.index, 0));
            // For an "fi" ligature on bytes 4 to 6, at x 10 and 8 wide, the "i" starts at byte 5:
            // share 0.5, x 14. The min keeps the unsigned subtraction from wrapping when a start
            // lies before the cluster.
            const double share = end > from ? static_cast<double>(start - std::min(start, from)) /
                                                  static_cast<double>(end - from)
                                            : 0;
            out.push_back(c.x + c.width * share);
        }
        // The line's start is x = 0 whatever its first cluster reports.
        if (!out.empty()) out.front() = 0;
        return out;
    }

    std::mutex m_;
    PangoContext* context_ = nullptr;
    // Oldest first; owns the descriptions.
    std::vector<std::pair<Face, PangoFontDescription*>> descriptions_;
    std::list<CachedLine> lines_;
    // Must hold exactly one entry per node of lines_; list iterators stay valid while other nodes
    // come and go.
    std::unordered_map<CacheKey, std::list<CachedLine>::iterator, CacheHash, CacheEqual> index_;
};

} // namespace

bool available() { return TextLayoutEngine::shared() != nullptr; }

// No value means that the engine is missing, which differs from a measured width of zero.
std::optional<Measure> measure(std::string_view text, const Face& face) {
    auto* engine = TextLayoutEngine::shared();
    if (!engine) return std::nullopt;
    return engine->measure(text, face);
}

std::optional<std::vector<double>> boundaries(std::string_view text, const Face& face) {
    auto* engine = TextLayoutEngine::shared();
    if (!engine) return std::nullopt;
    return engine->boundaries(text, face);
}

// False means nothing was drawn, so the caller can draw the text another way.
bool show(cairo_t* cr, std::string_view text, const Face& face) {
    auto* engine = TextLayoutEngine::shared();
    if (!engine) return false;
    engine->show(cr, text, face);
    return true;
}

bool showIcon(cairo_t* cr, char32_t codePoint, double side) {
    auto* engine = TextLayoutEngine::shared();
    if (!engine) return false;
    engine->showIcon(cr, codePoint, side);
    return true;
}

// Asking for the count also sets up the engine if nothing has used it yet.
std::size_t cachedCount() {
    auto* engine = TextLayoutEngine::shared();
    return engine ? engine->size() : 0;
}

} // namespace platform::ui::TextLayout
