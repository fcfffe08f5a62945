/*
 * Builds keyboard layouts into a compact little-endian byte format and translates key presses
 * through it. The builder collects cells and dead-key rules, and build() lays them out behind a
 * fixed header as tables of offsets, writing placeholders first and patching them once the targets
 * are placed. Reading goes through a bounds-checked view whose failure flag stays set, so a caller
 * can do several reads and check once at the end. Translation picks a layer from the modifiers,
 * looks the key up, then combines it with the dead-key state the caller carries from one call to
 * the next.
 */
#include "platform/inputsources/KeyLayout.hpp"

#include <cstring>

#include "platform/text/Text.hpp"

namespace platform::inputsources {

namespace {

constexpr char kMagic[4] = {'Q', 'V', 'K', 'L'};
// Header fields by byte offset: 0 magic, 4 version, 6 layer count, 8 name, 12 map directory, 16
// map count, 18 dead-state count, 20 dead-state directory. Name and directories are 32-bit offsets
// from the start of the data. The writer and the view both rely on these positions, so change them
// together.
constexpr std::size_t kHeaderSize = 24;
constexpr std::size_t kTableEntries = kKeyCodeCount * kKeyLayerCount;

// Modifier state bits of the translation (the right-hand bits count as the left ones).
constexpr std::uint32_t kShiftBits = 0x02 | 0x20;
constexpr std::uint32_t kCapsBit = 0x04;
constexpr std::uint32_t kOptionBits = 0x08 | 0x40;
constexpr std::uint32_t kControlBits = 0x10 | 0x80;

constexpr std::uint16_t kKeyActionUp = 1;
constexpr std::uint16_t kKeyActionDisplay = 3;

std::size_t layerIndex(KeyLayer layer) { return static_cast<std::size_t>(layer); }

// --- writing

class Writer {
  public:
    std::vector<std::uint8_t> bytes;

    std::uint32_t offset() const { return static_cast<std::uint32_t>(bytes.size()); }
    void put16(std::uint16_t v) {
        bytes.push_back(static_cast<std::uint8_t>(v));
        bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    void put32(std::uint32_t v) {
        put16(static_cast<std::uint16_t>(v));
        put16(static_cast<std::uint16_t>(v >> 16));
    }
    // Overwrites a placeholder already written, so the four bytes at the position must exist.
    void patch32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    // Stored as a 16-bit count of UTF-16 units followed by the units, without a terminator.
    void putString(std::u16string_view s) {
        put16(static_cast<std::uint16_t>(s.size()));
        for (char16_t c : s) put16(static_cast<std::uint16_t>(c));
    }
    // Identical strings and outputs are stored once.
    std::uint32_t string(const std::u16string& s) {
        // The current end of the data is where a new string will start; for a known string the
        // insertion fails and the earlier offset is returned.
        auto [it, added] = strings_.try_emplace(s, offset());
        if (added) putString(s);
        return it->second;
    }
    // A record is the dead state followed by the string: a plain "a" is stored as 00 00 01 00 61
    // 00. Its offset can't be 0, because the header is there, so 0 in a table can mean "no
    // output".
    std::uint32_t output(std::uint16_t deadState, const std::u16string& text) {
        auto [it, added] = outputs_.try_emplace({deadState, text}, offset());
        if (added) {
            put16(deadState);
            putString(text);
        }
        return it->second;
    }

  private:
    std::map<std::u16string, std::uint32_t> strings_;
    std::map<std::pair<std::uint16_t, std::u16string>, std::uint32_t> outputs_;
};

// --- reading, with every access checked against the data's end

class View {
  public:
    // The size test comes first, so that the magic comparison stays inside the data.
    explicit View(const KeyLayoutData& data) : d_(data.data()), n_(data.size()) {
        if (n_ < kHeaderSize || std::memcmp(d_, kMagic, 4) != 0 || u16(4) != kKeyLayoutVersion ||
            u16(6) != kKeyLayerCount)
            ok_ = false;
    }
    bool ok() const { return ok_; }

    std::uint16_t u16(std::size_t at) {
        // Compares the space left instead of adding to the position, which could overflow. With 24
        // bytes, position 23 leaves 1 and fails; position 25 is caught by the first test before
        // the subtraction could wrap.
        if (at > n_ || n_ - at < 2) return fail();
        return static_cast<std::uint16_t>(d_[at] | d_[at + 1] << 8);
    }
    std::uint32_t u32(std::size_t at) {
        if (at > n_ || n_ - at < 4) return fail();
        return static_cast<std::uint32_t>(u16(at)) | static_cast<std::uint32_t>(u16(at + 2)) << 16;
    }
    std::u16string string(std::size_t at) {
        std::uint16_t length = u16(at);
        // The whole length is checked before allocating, so a corrupt count can't ask for more
        // text than the data holds.
        if (!ok_ || n_ - (at + 2) < std::size_t(length) * 2) {
            fail();
            return {};
        }
        std::u16string s(length, u'\0');
        for (std::size_t i = 0; i < length; ++i) s[i] = static_cast<char16_t>(u16(at + 2 + 2 * i));
        return s;
    }

    struct Output {
        std::uint16_t deadState = 0;
        std::u16string text;
    };

    // The key's output in a layer on a keyboard type: that type's map first, then the common one.
    Output lookup(std::uint16_t keyCode, KeyLayer layer, std::uint32_t keyboardType) {
        std::uint32_t family = keyboardTypeFamily(keyboardType);
        std::uint32_t maps = u32(12);
        std::uint16_t mapCount = u16(16);
        std::uint32_t found = 0;
        // Pass 0 wants the family's map, pass 1 the common map, stored as type 0. The fallback is
        // per key and layer: a zero entry in the ISO map still finds the common output.
        for (std::uint32_t pass = 0; pass < 2 && ok_ && !found; ++pass) {
            std::uint32_t wanted = pass == 0 ? family : 0;
            for (std::uint16_t i = 0; i < mapCount && ok_; ++i) {
                if (u32(maps + 8u * i) != wanted) continue;
                std::uint32_t table = u32(maps + 8u * i + 4);
                // Tables run key by key with all layers of a key side by side, so key 2 in layer 1
                // is entry 2 * kKeyLayerCount + 1, four bytes each.
                found = u32(table + 4u * (std::size_t(keyCode) * kKeyLayerCount + layerIndex(layer)));
                break;
            }
        }
        if (!found || !ok_) return {};
        Output o;
        o.deadState = u16(found);
        o.text = string(found + 2);
        return o;
    }

    struct DeadState {
        bool exists = false;
        std::u16string terminator;
        std::uint32_t compositions = 0;
        std::uint16_t count = 0;
    };

    // Scans the 12-byte directory records: state, composition count, terminator offset,
    // compositions offset. An unknown state comes back with exists false, which translation treats
    // as nothing pending.
    DeadState deadState(std::uint16_t state) {
        std::uint16_t count = u16(18);
        std::uint32_t dir = u32(20);
        for (std::uint16_t i = 0; i < count && ok_; ++i) {
            std::size_t at = dir + 12u * i;
            if (u16(at) != state) continue;
            DeadState d;
            d.exists = true;
            d.count = u16(at + 2);
            d.terminator = string(u32(at + 4));
            d.compositions = u32(at + 8);
            return d;
        }
        return {};
    }

    // Each composition is a pair of string offsets, input then output. No match gives none, which
    // is distinct from a composition with empty output.
    std::optional<std::u16string> composed(const DeadState& d, const std::u16string& input) {
        for (std::uint16_t i = 0; i < d.count && ok_; ++i) {
            std::size_t at = d.compositions + 8u * i;
            if (string(u32(at)) == input) return string(u32(at + 4));
        }
        return std::nullopt;
    }

  private:
    // Returns 0 so that readers can fail in one expression. A zero alone proves nothing, since it
    // is also a valid value; check ok() before using results.
    std::uint16_t fail() {
        ok_ = false;
        return 0;
    }
    const std::uint8_t* d_;
    std::size_t n_;
    bool ok_ = true;
};

// Upper case of a lone lower-case letter ("ü" -> "Ü"; "ß" has no one-letter upper case and stays).
std::optional<std::u16string> capsOf(const std::u16string& base) {
    std::string utf8 = text::fromUtf16(base);
    auto scalars = text::toUtf32(utf8);
    if (scalars.size() != 1 || !text::isLowercase(scalars[0])) return std::nullopt;
    auto upper = text::toUtf32(text::uppercased(utf8));
    if (upper.size() != 1 || upper[0] == scalars[0]) return std::nullopt;
    return text::toUtf16(text::fromUtf32(upper));
}

} // namespace

// --- the builder

KeyLayoutBuilder::KeyLayoutBuilder(std::string name) : name_(std::move(name)) {}

// No type selects key 0, the common map. Given types are first reduced to their family, so
// unrecognised ones share the ANSI table.
KeyLayoutBuilder::Table& KeyLayoutBuilder::table(std::optional<std::uint32_t> keyboardType) {
    return tables_[keyboardType ? keyboardTypeFamily(*keyboardType) : 0];
}

// Replaces whatever the cell held, and ignores key codes out of range. An empty text still makes a
// cell, so in a type's own map it hides the common output instead of falling back to it.
KeyLayoutBuilder& KeyLayoutBuilder::output(std::uint16_t keyCode, KeyLayer layer, std::string_view text,
                                           std::optional<std::uint32_t> keyboardType) {
    if (keyCode < kKeyCodeCount)
        table(keyboardType)[keyCode][layerIndex(layer)] = Cell{text::toUtf16(text), 0};
    return *this;
}

// State 0 is refused because it marks an ordinary output in a record and "nothing pending" in the
// caller's state.
KeyLayoutBuilder& KeyLayoutBuilder::deadKey(std::uint16_t keyCode, KeyLayer layer, std::uint16_t state,
                                            std::optional<std::uint32_t> keyboardType) {
    if (keyCode < kKeyCodeCount && state != 0)
        table(keyboardType)[keyCode][layerIndex(layer)] = Cell{{}, state};
    return *this;
}

KeyLayoutBuilder& KeyLayoutBuilder::key(std::uint16_t keyCode, std::string_view base,
                                        std::string_view shifted, std::optional<std::uint32_t> keyboardType) {
    output(keyCode, KeyLayer::base, base, keyboardType);
    return output(keyCode, KeyLayer::shift, shifted, keyboardType);
}

KeyLayoutBuilder& KeyLayoutBuilder::optionKey(std::uint16_t keyCode, std::string_view option,
                                              std::string_view shiftOption,
                                              std::optional<std::uint32_t> keyboardType) {
    output(keyCode, KeyLayer::option, option, keyboardType);
    return output(keyCode, KeyLayer::shiftOption, shiftOption, keyboardType);
}

KeyLayoutBuilder& KeyLayoutBuilder::allLayers(std::uint16_t keyCode, std::string_view text) {
    for (std::size_t l = 0; l < kKeyLayerCount; ++l) output(keyCode, static_cast<KeyLayer>(l), text);
    return *this;
}

KeyLayoutBuilder& KeyLayoutBuilder::deadState(std::uint16_t state, std::string_view terminator) {
    if (state != 0) dead_[state].terminator = text::toUtf16(terminator);
    return *this;
}

// May come before or after deadState() for the same state, as either creates the entry. Composing
// the same input again replaces the earlier result.
KeyLayoutBuilder& KeyLayoutBuilder::compose(std::uint16_t state, std::string_view input,
                                            std::string_view output) {
    if (state != 0) dead_[state].compositions[text::toUtf16(input)] = text::toUtf16(output);
    return *this;
}

// Reads the text as alternating input and result: "aâeê" makes a give â and e give ê. Results must
// be single precomposed characters, since a separate combining mark would shift the pairs; an
// unpaired last character is ignored.
KeyLayoutBuilder& KeyLayoutBuilder::composePairs(std::uint16_t state, std::string_view pairs) {
    auto scalars = text::toUtf32(pairs);
    for (std::size_t i = 0; i + 1 < scalars.size(); i += 2)
        compose(state, text::fromUtf32(scalars.substr(i, 1)), text::fromUtf32(scalars.substr(i + 1, 1)));
    return *this;
}

KeyLayoutData KeyLayoutBuilder::build() const {
    Writer w;
    for (char c : kMagic) w.bytes.push_back(static_cast<std::uint8_t>(c));
    w.put16(kKeyLayoutVersion);
    w.put16(static_cast<std::uint16_t>(kKeyLayerCount));
    w.put32(0); // name
    w.put32(0); // maps
    w.put16(static_cast<std::uint16_t>(tables_.size()));
    w.put16(static_cast<std::uint16_t>(dead_.size()));
    w.put32(0); // dead states

    w.patch32(8, w.string(text::toUtf16(name_)));

    std::uint32_t maps = w.offset();
    w.patch32(12, maps);
    // The directory must be written in one run before any table, because the reader steps through
    // it 8 bytes at a time.
    for (auto& [type, t] : tables_) {
        w.put32(type);
        w.put32(0);
    }
    std::size_t index = 0;
    for (auto& [type, source] : tables_) {
        // Works on a copy, so the derived Caps Lock cells don't become part of the builder and a
        // later change to a base key is picked up by the next build.
        Table t = source;
        for (auto& layers : t) {
            auto& base = layers[layerIndex(KeyLayer::base)];
            auto& caps = layers[layerIndex(KeyLayer::caps)];
            // Only missing Caps Lock cells are derived: "a" gives "A", "1" stays "1", and a dead
            // key stays the same dead key. An explicit cell is left as set.
            if (!base || caps) continue;
            caps = *base;
            if (base->deadState == 0)
                if (auto upper = capsOf(base->text)) caps->text = *upper;
        }
        std::uint32_t tableAt = w.offset();
        w.patch32(maps + 8 * index + 4, tableAt);
        // Reserves the full table before any output record is added, since records are appended at
        // the end and would otherwise land among the entries.
        for (std::size_t i = 0; i < kTableEntries; ++i) w.put32(0);
        for (std::size_t k = 0; k < kKeyCodeCount; ++k)
            for (std::size_t l = 0; l < kKeyLayerCount; ++l)
                if (auto& cell = t[k][l])
                    w.patch32(tableAt + 4 * (k * kKeyLayerCount + l), w.output(cell->deadState, cell->text));
        ++index;
    }

    std::uint32_t dead = w.offset();
    w.patch32(20, dead);
    // Fixed-size records go first for the same reason; the two zeros become the terminator and
    // composition offsets below.
    for (auto& [state, d] : dead_) {
        w.put16(state);
        w.put16(static_cast<std::uint16_t>(d.compositions.size()));
        w.put32(0);
        w.put32(0);
    }
    index = 0;
    for (auto& [state, d] : dead_) {
        std::size_t at = dead + 12 * index++;
        w.patch32(at + 4, w.string(d.terminator));
        // Adding a string may append bytes, so all strings are placed and their offsets collected
        // before the pairs are written as one unbroken run.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
        for (auto& [input, output] : d.compositions) entries.emplace_back(w.string(input), w.string(output));
        w.patch32(at + 8, w.offset());
        for (auto [input, output] : entries) {
            w.put32(input);
            w.put32(output);
        }
    }
    return std::move(w.bytes);
}

std::optional<std::string> keyLayoutName(const KeyLayoutData& data) {
    View v(data);
    if (!v.ok()) return std::nullopt;
    auto name = v.string(v.u32(8));
    // The second check covers the name itself, whose offset or length may point past the end even
    // when the header is valid.
    if (!v.ok()) return std::nullopt;
    return text::fromUtf16(name);
}

// Never returns 0, which leaves that number free to mark the common map.
std::uint32_t keyboardTypeFamily(std::uint32_t keyboardType) {
    return keyboardType == kKeyboardISO || keyboardType == kKeyboardJIS ? keyboardType : kKeyboardANSI;
}

// --- translation

int keyTranslate(const KeyLayoutData& layout, std::uint16_t keyCode, std::uint16_t keyAction,
                 std::uint32_t modifierKeyState, std::uint32_t keyboardType, std::uint32_t options,
                 std::uint32_t& deadKeyState, std::size_t maxLength, std::u16string& out) {
    out.clear();
    View v(layout);
    if (!v.ok()) return kKeyLayoutInvalidStatus;
    // A release or an unknown key gives no text and leaves a pending dead key waiting for the next
    // press.
    if (keyAction == kKeyActionUp || keyCode >= kKeyCodeCount) return 0;
    bool noDeadKeys = (options & kTranslateNoDeadKeysMask) || keyAction == kKeyActionDisplay;

    View::Output key;
    if (modifierKeyState & kControlBits) {
        // Control makes the control character of a Latin letter and is never a dead key (shortcuts).
        key = v.lookup(keyCode, KeyLayer::base, keyboardType);
        if (key.deadState) key = {0, v.deadState(key.deadState).terminator};
        if (key.text.size() == 1) {
            char16_t c = key.text[0];
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
            // Letters map to 1 to 26: "c" becomes 2 + 1 = 3. Digits, punctuation and other scripts
            // pass through unchanged.
            if (c >= u'a' && c <= u'z') key.text = std::u16string(1, static_cast<char16_t>(c - u'a' + 1));
        }
    } else {
        bool shift = modifierKeyState & kShiftBits;
        bool option = modifierKeyState & kOptionBits;
        // Option outranks Shift alone and both outrank Caps Lock, so Shift with Caps Lock reads
        // the shift layer.
        KeyLayer layer = option                          ? (shift ? KeyLayer::shiftOption : KeyLayer::option)
                         : shift                         ? KeyLayer::shift
                         : (modifierKeyState & kCapsBit) ? KeyLayer::caps
                                                         : KeyLayer::base;
        key = v.lookup(keyCode, layer, keyboardType);
    }
    if (!v.ok()) return kKeyLayoutInvalidStatus;

    std::u16string result;
    View::DeadState pending;
    // Stored states are 16 bits wide; a larger value is treated as nothing pending, since
    // narrowing 0x10001 would wrongly select state 1.
    if (deadKeyState != 0 && !noDeadKeys && deadKeyState <= 0xFFFF)
        pending = v.deadState(static_cast<std::uint16_t>(deadKeyState));

    if (noDeadKeys) {
        // A dead key gives its accent at once, and the caller's state is neither used nor changed.
        result = key.deadState ? v.deadState(key.deadState).terminator : key.text;
    } else if (key.deadState) {
        if (!pending.exists) {
            // The first press gives empty text and only records the state. If the acute has the
            // terminator "´" and composes e to é, the next "e" gives "é".
            deadKeyState = key.deadState;
        } else if (key.deadState == deadKeyState) {
            // The same dead key twice: its accent on its own.
            result = pending.terminator;
            deadKeyState = 0;
        } else {
            // A different dead key releases the first accent and becomes the pending one itself.
            result = pending.terminator;
            deadKeyState = key.deadState;
        }
    } else if (pending.exists) {
        auto composed = v.composed(pending, key.text);
        // Without a composition both appear: acute then "x" gives "´x". The state is cleared
        // either way.
        result = composed ? *composed : pending.terminator + key.text;
        deadKeyState = 0;
    } else {
        result = key.text;
        deadKeyState = 0;
    }
    if (!v.ok()) return kKeyLayoutInvalidStatus;
    // Counts UTF-16 units; the cut-off text is lost and the status is still 0.
    if (result.size() > maxLength) result.resize(maxLength);
    out = std::move(result);
    return 0;
}

} // namespace platform::inputsources
