/*
 * Converts the segmenter's model between its in-memory tables and three little-endian byte
 * strings. Loading reads all three files before any is parsed, and the parsing constructor checks
 * each size before it reads values, since the byte helpers do no bounds checks. Both constructors
 * bring the emission keys to NFC, which lookups by normalized character depend on. Encoding is the
 * reverse path, and sorts the emission entries because the hash map has no order of its own.
 */
#include "Murmelix/MandarinJiebaHmmTables.hpp"

#include <algorithm>
#include <bit>
#include <iterator>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "Murmelix/StoreFileReader.hpp"
#include "platform/text/Text.hpp"

namespace murmelix {

// Named, since in a unity batch every file's anonymous namespace is one.
namespace jieba_tables_file {

// Four bytes of code point followed by four 4-byte floats, one for each state.
constexpr std::size_t entryBytes = 20;

// The caller must ensure that p + 3 is inside the bytes. Each char goes through uint8_t first,
// since a signed char of 0x80 or more would otherwise spread its sign over the higher bits. The
// bytes 48 8C 00 00 give 0x8C48 on any host byte order.
std::uint32_t readU32(std::string_view bytes, std::size_t p) {
    return std::uint32_t{static_cast<std::uint8_t>(bytes[p])} |
           std::uint32_t{static_cast<std::uint8_t>(bytes[p + 1])} << 8 |
           std::uint32_t{static_cast<std::uint8_t>(bytes[p + 2])} << 16 |
           std::uint32_t{static_cast<std::uint8_t>(bytes[p + 3])} << 24;
}

// The bits are reinterpreted as a float, and the widening to double that follows is exact.
double readFloat(std::string_view bytes, std::size_t p) { return std::bit_cast<float>(readU32(bytes, p)); }

void appendU32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// Narrowing can round a value that was set in memory as a double, while one that came from a file
// gets its four bytes back.
void appendFloat(std::string& out, double value) {
    appendU32(out, std::bit_cast<std::uint32_t>(static_cast<float>(value)));
}

// Needs 16 readable bytes from p, in the state order B, M, E, S.
MandarinJiebaHmmTables::Scores readScores(std::string_view bytes, std::size_t p) {
    return {readFloat(bytes, p), readFloat(bytes, p + 4), readFloat(bytes, p + 8), readFloat(bytes, p + 12)};
}

} // namespace jieba_tables_file

MandarinJiebaHmmTables::LoadError MandarinJiebaHmmTables::LoadError::truncated(const std::string& payload) {
    // The two sizes have no meaning for this kind and are left at zero.
    return LoadError(LoadErrorKind::truncated, payload, 0, 0, "Jieba HMM table " + payload + " is truncated");
}

MandarinJiebaHmmTables::LoadError MandarinJiebaHmmTables::LoadError::wrongSize(const std::string& name,
                                                                               std::int64_t expected,
                                                                               std::int64_t actual) {
    return LoadError(
        LoadErrorKind::wrongSize, name, expected, actual,
        fmt::format("Jieba HMM table {} has size {} bytes, expected {}", name, actual, expected));
}

MandarinJiebaHmmTables MandarinJiebaHmmTables::load(const std::filesystem::path& directory) {
    const auto read = [&directory](std::string_view name) {
        return readStoreFile(directory / name, maxFileBytes, platform::system::Links::follow);
    };
    // These strings must outlive the constructor call below, which takes views of them and copies
    // the values out.
    const std::string start = read(startFileName);
    const std::string trans = read(transFileName);
    const std::string emit = read(emitFileName);
    return MandarinJiebaHmmTables(start, trans, emit);
}

MandarinJiebaHmmTables::MandarinJiebaHmmTables(std::string_view startData, std::string_view transData,
                                               std::string_view emitData) {
    using namespace jieba_tables_file;
    if (startData.size() != 16)
        throw LoadError::wrongSize("start", 16, static_cast<std::int64_t>(startData.size()));
    start_ = readScores(startData, 0);
    if (transData.size() != 64)
        throw LoadError::wrongSize("trans", 64, static_cast<std::int64_t>(transData.size()));
    // Row p holds the scores for leaving state p, so the step from E (2) to S (3) is the float at
    // byte 16 * 2 + 4 * 3 = 44.
    for (std::size_t p = 0; p < 4; ++p) trans_[p] = readScores(transData, 16 * p);
    // A whole number of entries keeps the last read of the loop inside the data. Empty data passes
    // and gives a table without rows.
    if (emitData.size() % entryBytes != 0)
        throw LoadError::truncated(fmt::format("emit (size not a multiple of {})", entryBytes));
    emit_.reserve(emitData.size() / entryBytes);
    std::string character;
    for (std::size_t p = 0; p < emitData.size(); p += entryBytes) {
        const std::uint32_t codePoint = readU32(emitData, p);
        // Surrogates and values above 0x10FFFF are not Unicode scalars and have no UTF-8 form, so
        // they are refused before the conversion.
        if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            throw LoadError::truncated(fmt::format("emit codepoint U+{:X}", codePoint));
        character = platform::text::fromUtf32(std::u32string(1, static_cast<char32_t>(codePoint)));
        // Most characters are in NFC already; compatibility ideographs are not, and join their
        // unified form's row.
        if (!platform::text::isNfc(character)) character = platform::text::nfc(character);
        emit_.insert_or_assign(character, readScores(emitData, p + 4));
    }
}

MandarinJiebaHmmTables::MandarinJiebaHmmTables(const Scores& start, const Transitions& trans, Emissions emit)
    : start_(start), trans_(trans) {
    // Keys to be changed are taken out first and put back after the scan, because inserting during
    // it could rehash the map and invalidate the iterator. It also leaves the keys already in NFC
    // in place, so that they win.
    std::vector<Emissions::node_type> unnormalized;
    for (auto it = emit.begin(); it != emit.end();) {
        if (platform::text::isNfc(it->first)) {
            ++it;
            continue;
        }
        // Taken before extract, which invalidates the iterator to the removed element.
        auto next = std::next(it);
        unnormalized.push_back(emit.extract(it));
        it = next;
    }
    for (Emissions::node_type& node : unnormalized) {
        node.key() = platform::text::nfc(node.key());
        // Inserting a node whose key is already present changes nothing, and the node is dropped
        // with the vector.
        emit.insert(std::move(node));
    }
    emit_ = std::move(emit);
}

MandarinJiebaHmmTables::Encoded MandarinJiebaHmmTables::encoded() const {
    using namespace jieba_tables_file;
    Encoded out;
    for (const double value : start_) appendFloat(out.start, value);
    for (const Scores& row : trans_)
        for (const double value : row) appendFloat(out.trans, value);

    // Points into emit_, which does not change during this const call, so no key or row is copied.
    struct Entry {
        char32_t codePoint;
        const std::string* key;
        const Scores* scores;
    };
    std::vector<Entry> entries;
    entries.reserve(emit_.size());
    for (const auto& [key, scores] : emit_) {
        std::size_t i = 0;
        // The file has room for one scalar per entry, so only the first of a longer key is
        // written; an empty key is written as zero.
        const char32_t first = key.empty() ? U'\0' : platform::text::decodeScalar(key, i);
        entries.push_back({first, &key, &scores});
    }
    // Keys sharing a first scalar (a base and its decomposition) are ordered by their bytes, so the
    // output does not depend on the map's order.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.codePoint != b.codePoint ? a.codePoint < b.codePoint : *a.key < *b.key;
    });
    out.emit.reserve(entries.size() * entryBytes);
    for (const Entry& entry : entries) {
        // The same layout as the parsing constructor reads: the code point, then the scores in
        // state order.
        appendU32(out.emit, static_cast<std::uint32_t>(entry.codePoint));
        for (const double value : *entry.scores) appendFloat(out.emit, value);
    }
    return out;
}

} // namespace murmelix
