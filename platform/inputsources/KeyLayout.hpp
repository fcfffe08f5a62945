#pragma once
// Key-layout data: our own byte format for a keyboard layout's tables, and a builder that makes it.
//
// A layout gives, per key code (0..127) and modifier layer, either characters (UTF-16) or a dead key
// that enters a dead-key state. Each dead-key state has a terminator (what it gives on its own) and
// a composition table from the next key's characters to the composed ones. A layout may give other
// output for a key on one keyboard type (ANSI, ISO, JIS); a key it doesn't give on a type is silent.
//
// Bytes, little-endian; every offset counts from the start of the data:
//   header   "QVKL", u16 version (1), u16 layer count (5), u32 name, u32 maps, u16 map count,
//            u16 dead-state count, u32 dead states
//   maps     per map: u32 keyboard type (0: every type), u32 table
//   table    128 keys x 5 layers of u32 output offsets (0: the key gives nothing in that layer here)
//   output   u16 dead-key state (0: characters), string
//   dead     per state: u16 state, u16 composition count, u32 terminator string, u32 compositions
//   compositions  per entry: u32 input string, u32 output string
//   string   u16 length, that many UTF-16 units
// Caps Lock outputs are stored, not derived at translation time: two layouts that type differently
// never share bytes, and the name is part of the data too.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/inputsources/InputSources.hpp"

namespace platform::inputsources {

enum class KeyLayer : std::uint8_t { base, shift, caps, option, shiftOption };
inline constexpr std::size_t kKeyLayerCount = 5;
inline constexpr std::size_t kKeyCodeCount = 128;

inline constexpr std::uint16_t kKeyLayoutVersion = 1;
// The status for data that is not a key layout (the system's parameter error).
inline constexpr int kKeyLayoutInvalidStatus = -50;

class KeyLayoutBuilder {
  public:
    // The name goes into the data; the tables use the source's last ID component ("RussianWin").
    explicit KeyLayoutBuilder(std::string name);

    // Texts are UTF-8. `keyboardType` limits the output to one keyboard type (kKeyboardISO, ...);
    // none means every type that has no output of its own for that key and layer.
    KeyLayoutBuilder& output(std::uint16_t keyCode, KeyLayer layer, std::string_view text,
                             std::optional<std::uint32_t> keyboardType = std::nullopt);
    KeyLayoutBuilder& deadKey(std::uint16_t keyCode, KeyLayer layer, std::uint16_t state,
                              std::optional<std::uint32_t> keyboardType = std::nullopt);
    // Base and Shift; Caps Lock follows at build time (the upper case of a lower-case letter, else
    // the base output) unless set with output(..., KeyLayer::caps, ...).
    KeyLayoutBuilder& key(std::uint16_t keyCode, std::string_view base, std::string_view shifted,
                          std::optional<std::uint32_t> keyboardType = std::nullopt);
    // Option and Shift+Option.
    KeyLayoutBuilder& optionKey(std::uint16_t keyCode, std::string_view option, std::string_view shiftOption,
                                std::optional<std::uint32_t> keyboardType = std::nullopt);
    // The same output in every layer (Return, the arrows, the keypad).
    KeyLayoutBuilder& allLayers(std::uint16_t keyCode, std::string_view text);

    // A dead-key state (1...): what it gives on its own, and what it makes of the next key's output.
    KeyLayoutBuilder& deadState(std::uint16_t state, std::string_view terminator);
    KeyLayoutBuilder& compose(std::uint16_t state, std::string_view input, std::string_view output);
    // Pairs of (input, output) characters, each one scalar: composePairs(state, "aáeé").
    KeyLayoutBuilder& composePairs(std::uint16_t state, std::string_view pairs);

    KeyLayoutData build() const;

  private:
    struct Cell {
        std::u16string text;
        std::uint16_t deadState = 0;
    };
    using Table = std::array<std::array<std::optional<Cell>, kKeyLayerCount>, kKeyCodeCount>;
    struct Dead {
        std::u16string terminator;
        std::map<std::u16string, std::u16string> compositions;
    };
    Table& table(std::optional<std::uint32_t> keyboardType);

    std::string name_;
    std::map<std::uint32_t, Table> tables_; // 0: every keyboard type
    std::map<std::uint16_t, Dead> dead_;
};

// The name stored in the data; none when the bytes are not a layout.
std::optional<std::string> keyLayoutName(const KeyLayoutData& data);

// The keyboard type whose tables a type uses: ISO and JIS as they are, anything else ANSI.
std::uint32_t keyboardTypeFamily(std::uint32_t keyboardType);

} // namespace platform::inputsources
