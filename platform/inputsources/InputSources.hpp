#pragma once
// Text input sources: keyboard layouts and input methods with their properties, listing, selecting,
// the current source, the keyboard type, and key translation through a layout's key-layout data.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::inputsources {

// A layout's key-layout data: our own byte format (see KeyLayout.hpp); equal bytes, equal layout.
using KeyLayoutData = std::vector<std::uint8_t>;

inline constexpr const char* kCategoryKeyboardInputSource = "TISCategoryKeyboardInputSource";
inline constexpr const char* kCategoryPaletteInputSource = "TISCategoryPaletteInputSource";

// The distributed notifications the system posts on a change.
inline constexpr const char* kSelectedKeyboardInputSourceChanged =
    "com.apple.Carbon.TISNotifySelectedKeyboardInputSourceChanged";
inline constexpr const char* kEnabledKeyboardInputSourcesChanged =
    "com.apple.Carbon.TISNotifyEnabledKeyboardInputSourcesChanged";

// The properties of one source as the system reports them; a property the source lacks is none.
struct InputSourceProperties {
    std::optional<std::string> inputSourceID;
    std::optional<std::string> category;
    std::optional<bool> isSelectCapable;
    std::optional<bool> isEnabled;
    std::optional<bool> isASCIICapable;
    std::optional<std::vector<std::string>> languages;
    std::optional<std::string> localizedName;
    std::shared_ptr<const KeyLayoutData> unicodeKeyLayoutData; // null when the source has none
    std::optional<std::string> inputModeID;
    std::optional<std::string> bundleID;
};

// A reference to a source: a snapshot of its properties at the time it was handed out.
class InputSource {
  public:
    explicit InputSource(InputSourceProperties p) : p_(std::move(p)) {}
    const std::optional<std::string>& inputSourceID() const { return p_.inputSourceID; }
    const std::optional<std::string>& category() const { return p_.category; }
    const std::optional<bool>& isSelectCapable() const { return p_.isSelectCapable; }
    const std::optional<bool>& isEnabled() const { return p_.isEnabled; }
    const std::optional<bool>& isASCIICapable() const { return p_.isASCIICapable; }
    const std::optional<std::vector<std::string>>& languages() const { return p_.languages; }
    const std::optional<std::string>& localizedName() const { return p_.localizedName; }
    const std::shared_ptr<const KeyLayoutData>& unicodeKeyLayoutData() const {
        return p_.unicodeKeyLayoutData;
    }
    const std::optional<std::string>& inputModeID() const { return p_.inputModeID; }
    const std::optional<std::string>& bundleID() const { return p_.bundleID; }

  private:
    InputSourceProperties p_;
};

using InputSourceRef = std::shared_ptr<const InputSource>;

struct Filter {
    std::optional<std::string> category;
    std::optional<std::string> inputSourceID;
};

// Sources matching the filter (none: all), enabled ones only unless `includeAllInstalled`. None when
// the system gives no list.
std::optional<std::vector<InputSourceRef>> createInputSourceList(const Filter* filter,
                                                                 bool includeAllInstalled);
InputSourceRef copyCurrentKeyboardInputSource();
InputSourceRef copyCurrentASCIICapableKeyboardLayoutInputSource();
// 0 when the system accepted; a non-zero status (for example -50) when it refused.
int selectInputSource(const InputSourceRef& source);

// The physical keyboard's type, as the key translation takes it.
inline constexpr std::uint32_t kKeyboardANSI = 40;
inline constexpr std::uint32_t kKeyboardISO = 41;
inline constexpr std::uint32_t kKeyboardJIS = 42;
std::uint32_t getKbdType();

// The private function that names a keyboard type's physical layout ('ANSI' 0x414E5349, 'ISO '
// 0x49534F20, 'JIS ' 0x4A495320), looked up at run time; none when the system doesn't offer it.
using LayoutTypeFunction = std::uint32_t (*)(std::int16_t keyboardType);
LayoutTypeFunction lookUpLayoutTypeFunction();

// Key translation: the characters a key gives with the modifier state (Shift 0x02, Caps Lock 0x04,
// Option 0x08, Control 0x10), processing dead keys through the caller's state unless `noDeadKeys`
// is set in the options. Returns 0, or a non-zero status when the data is not a layout.
inline constexpr std::uint16_t kKeyActionDown = 0;
inline constexpr std::uint32_t kTranslateNoDeadKeysMask = 1;
int keyTranslate(const KeyLayoutData& layout, std::uint16_t keyCode, std::uint16_t keyAction,
                 std::uint32_t modifierKeyState, std::uint32_t keyboardType, std::uint32_t options,
                 std::uint32_t& deadKeyState, std::size_t maxLength, std::u16string& out);

} // namespace platform::inputsources
