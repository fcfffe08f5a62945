#include "layout/LayoutData.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "layout/ExtraWords.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/system/Files.hpp"
#include "platform/system/SystemLog.hpp"
#include "platform/text/Text.hpp"

namespace quorvel {

namespace {

using Json = nlohmann::json;

// Reads a JSON object of numbers, or an array of strings, straight into the container, without
// building a document first. False for anything else.
template <class Sink> class Reader : public nlohmann::json_sax<Json> {
  public:
    explicit Reader(Sink sink, bool wantObject) : sink_(std::move(sink)), wantObject_(wantObject) {}
    bool null() override { return fail(); }
    bool boolean(bool) override { return fail(); }
    bool number_integer(number_integer_t v) override { return number(static_cast<double>(v)); }
    bool number_unsigned(number_unsigned_t v) override { return number(static_cast<double>(v)); }
    bool number_float(number_float_t v, const string_t&) override { return number(v); }
    bool string(string_t& s) override {
        if (wantObject_ || depth_ != 1) return fail();
        sink_(std::move(s), 0.0);
        return true;
    }
    bool binary(binary_t&) override { return fail(); }
    bool start_object(std::size_t) override {
        if (!wantObject_ || depth_ != 0) return fail();
        ++depth_;
        return true;
    }
    bool key(string_t& k) override {
        key_ = std::move(k);
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        if (wantObject_ || depth_ != 0) return fail();
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return fail();
    }
    bool failed() const { return failed_; }

  private:
    bool number(double v) {
        if (!wantObject_ || depth_ != 1) return fail();
        sink_(std::move(key_), v);
        return true;
    }
    bool fail() {
        failed_ = true;
        return false;
    }
    Sink sink_;
    bool wantObject_;
    int depth_ = 0;
    std::string key_;
    bool failed_ = false;
};

std::optional<std::string> readAll(const std::string& name) {
    auto path = LayoutData::dataURL(name);
    if (!path) return std::nullopt;
    return LayoutData::readDataFile(*path);
}

// A file that is missing, unreadable or of another shape leaves the table empty.
bool loadTable(const std::string& name, TrigramTable& table) {
    auto data = readAll(name);
    return data && LayoutData::parseTable(*data, table);
}

bool loadWords(const std::string& name, WordList& words) {
    auto data = readAll(name);
    return data && LayoutData::parseWords(*data, words);
}

// One character to lower case when it is a single scalar whose lower case is simple to know; false
// sends the word to the general path.
bool simpleLower(char32_t c, char32_t& out) {
    if (c < 0x80) {
        out = (c >= 'A' && c <= 'Z') ? c + 32 : c;
        return true;
    }
    if (c >= 0x410 && c <= 0x42F) return out = c + 0x20, true; // А-Я
    if (c >= 0x400 && c <= 0x40F) return out = c + 0x50, true; // Ѐ-Џ (Ё)
    if (c >= 0x430 && c <= 0x45F) return out = c, true;        // а-я, ѐ-џ
    return false;
}

void appendUtf8(char*& p, char32_t c) {
    if (c < 0x80) {
        *p++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *p++ = static_cast<char>(0xC0 | (c >> 6));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *p++ = static_cast<char>(0xE0 | (c >> 12));
        *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one UTF-8 scalar; false for anything the fast path does not take.
bool nextScalar(std::string_view s, std::size_t& i, char32_t& c) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        c = b;
        ++i;
        return true;
    }
    if ((b & 0xE0) == 0xC0 && i + 1 < s.size()) {
        c = (static_cast<char32_t>(b & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
        i += 2;
        return true;
    }
    return false;
}

double scoreGeneral(std::string_view word, const TrigramTable& table) {
    auto chars = platform::text::characters(std::string(" ").append(platform::text::lowercased(word)) + " ");
    std::size_t n = chars.size();
    if (n < 3) return -std::numeric_limits<double>::infinity();
    double sum = 0;
    for (std::size_t i = 0; i + 3 <= n; ++i) {
        auto it = table.find(chars[i] + chars[i + 1] + chars[i + 2]);
        sum += it == table.end() ? LayoutData::missingTrigram : it->second;
    }
    return sum / static_cast<double>(n - 2);
}

} // namespace

std::optional<std::string> LayoutData::readDataFile(const std::filesystem::path& path, std::size_t maxBytes) {
    // The bundle's files may be links (an installed or a development tree); what they name must be a file.
    auto read = platform::system::readOutsideFile(path, maxBytes, platform::system::Links::follow);
    return std::move(read.data);
}

namespace {

// Parses into a fresh container and hands it over only when the whole text was right.
template <class Container, class Sink>
bool parseInto(std::string_view json, Container& out, Container fresh, Sink sink, bool table) {
    try {
        auto add = [&](std::string&& k, double v) { sink(fresh, std::move(k), v); };
        Reader<decltype(add)> reader(add, table);
        bool ok = Json::sax_parse(json, &reader) && !reader.failed();
        if (ok) out = std::move(fresh);
        return ok;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

bool LayoutData::parseTable(std::string_view json, TrigramTable& table) {
    return parseInto(
        json, table, TrigramTable{},
        [](TrigramTable& t, std::string&& k, double v) { t.insert_or_assign(std::move(k), v); }, true);
}

bool LayoutData::parseWords(std::string_view json, WordList& words) {
    WordList fresh;
    // Buckets for twice a word per comma, and room for the built-in sets load() merges in: the set
    // is made once, never rehashed, and at half load its inserts and lookups walk short buckets.
    constexpr std::size_t mergedRoom = 1024;
    fresh.reserve(static_cast<std::size_t>(std::count(json.begin(), json.end(), ',')) * 2 + mergedRoom);
    return parseInto(
        json, words, std::move(fresh), [](WordList& w, std::string&& s, double) { w.insert(std::move(s)); },
        false);
}

std::optional<std::filesystem::path> LayoutData::dataURL(const std::string& name) {
    if (const char* dir = std::getenv("QUORVEL_DATA_DIR"); dir && *dir) {
        std::filesystem::path p = std::filesystem::path(dir) / (name + ".json");
        std::error_code ec;
        if (std::filesystem::exists(p, ec)) return p;
    }
    auto p = platform::foundation::Bundle::main().resource(name, "json");
    std::error_code ec;
    if (std::filesystem::exists(p, ec)) return p;
    return std::nullopt;
}

LayoutData LayoutData::load() {
    using platform::system::systemLog;
    LayoutData d;
    if (!loadTable("trigrams_ru", d.trigramsRu_)) systemLog("Quorvel: failed to load trigrams_ru.json");
    if (!loadTable("trigrams_en", d.trigramsEn_)) systemLog("Quorvel: failed to load trigrams_en.json");
    if (!loadWords("words_ru", d.wordsRu_))
        systemLog(std::string("Quorvel: failed to load ") + "words_ru" + ".json");
    for (const WordSet* set :
         {&ExtraWords::ru(), &ExtraWords::ruDev(), &ExtraWords::ruAbbr(), &ExtraWords::ruShort(),
          &ExtraWords::ruCommonForms(), &ExtraWords::ruLoanNames()})
        d.wordsRu_.insert(set->begin(), set->end());
    if (!loadWords("words_en", d.wordsEn_))
        systemLog(std::string("Quorvel: failed to load ") + "words_en" + ".json");
    d.wordsEn_.insert(ExtraWords::en().begin(), ExtraWords::en().end());
    d.isLoaded_ = !d.trigramsRu_.empty() && !d.wordsEn_.empty();
    systemLog("Quorvel: LayoutData loaded=" + std::string(d.isLoaded_ ? "true" : "false") + " ru-tri=" +
              std::to_string(d.trigramsRu_.size()) + " en-tri=" + std::to_string(d.trigramsEn_.size()) +
              " ru-w=" + std::to_string(d.wordsRu_.size()) + " en-w=" + std::to_string(d.wordsEn_.size()));
    return d;
}

// Held by the process context and loaded once under a lock of its own, so that a slow load holds
// up no other state.
struct LayoutData::Shared {
    std::mutex lock;
    std::shared_ptr<const LayoutData> data;
    std::atomic<const LayoutData*> loaded{nullptr};
};

const LayoutData& LayoutData::shared() {
    auto& s = platform::ProcessContext::current().get<Shared>();
    if (auto* d = s.loaded.load(std::memory_order_acquire)) return *d;
    std::lock_guard lock(s.lock);
    if (!s.data) {
        s.data = std::make_shared<const LayoutData>(load());
        s.loaded.store(s.data.get(), std::memory_order_release);
    }
    return *s.data;
}

void LayoutData::adopt(std::shared_ptr<const LayoutData> data) {
    if (!data) return;
    auto& s = platform::ProcessContext::current().get<Shared>();
    std::lock_guard lock(s.lock);
    if (s.data) return;
    s.data = std::move(data);
    s.loaded.store(s.data.get(), std::memory_order_release);
}

double LayoutData::plausibility(std::string_view word, bool cyrillic) const {
    const TrigramTable& table = cyrillic ? trigramsRu_ : trigramsEn_;
    if (word.empty()) return -std::numeric_limits<double>::infinity();
    // Words of plain letters (every scalar its own character, with a simple lower case) take a path
    // without allocation: the detector scores words on every key.
    std::array<char32_t, 64> scalars;
    std::size_t n = 0;
    scalars[n++] = U' ';
    for (std::size_t i = 0; i < word.size();) {
        char32_t c, lower;
        if (n + 2 > scalars.size() || !nextScalar(word, i, c) || !simpleLower(c, lower))
            return scoreGeneral(word, table);
        scalars[n++] = lower;
    }
    scalars[n++] = U' ';
    double sum = 0;
    char key[12];
    for (std::size_t i = 0; i + 3 <= n; ++i) {
        char* p = key;
        for (std::size_t k = 0; k < 3; ++k) appendUtf8(p, scalars[i + k]);
        auto it = table.find(std::string_view(key, static_cast<std::size_t>(p - key)));
        sum += it == table.end() ? missingTrigram : it->second;
    }
    return sum / static_cast<double>(n - 2);
}

} // namespace quorvel
