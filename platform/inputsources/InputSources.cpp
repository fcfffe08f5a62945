/*
 * Forwards listing, selecting and current-source queries to the bound backend, and supplies the
 * keyboard-type-to-layout function itself when the backend says the system offers one.
 */
#include "platform/inputsources/InputSources.hpp"

#include "platform/inputsources/InputSourcesBackend.hpp"

namespace platform::inputsources {

namespace {

constexpr std::uint32_t kLayoutANSI = 0x414E5349; // 'ANSI'
constexpr std::uint32_t kLayoutISO = 0x49534F20;  // 'ISO '
constexpr std::uint32_t kLayoutJIS = 0x4A495320;  // 'JIS '

// Type 41 gives 'ISO ' and 42 gives 'JIS '; any other value, negative ones included, counts as
// ANSI.
std::uint32_t layoutType(std::int16_t keyboardType) {
    switch (keyboardType) {
    case kKeyboardISO: return kLayoutISO;
    case kKeyboardJIS: return kLayoutJIS;
    default: return kLayoutANSI;
    }
}

} // namespace

std::optional<std::vector<InputSourceRef>> createInputSourceList(const Filter* filter,
                                                                 bool includeAllInstalled) {
    return backend().list(filter, includeAllInstalled);
}

InputSourceRef copyCurrentKeyboardInputSource() { return backend().current(); }

InputSourceRef copyCurrentASCIICapableKeyboardLayoutInputSource() {
    return backend().currentASCIICapableLayout();
}

int selectInputSource(const InputSourceRef& source) { return backend().select(source); }

std::uint32_t getKbdType() { return backend().keyboardType(); }

// Callers must check for null before calling the result, as availability is decided by the backend
// at each lookup.
LayoutTypeFunction lookUpLayoutTypeFunction() {
    return backend().layoutTypeFunctionAvailable() ? &layoutType : nullptr;
}

} // namespace platform::inputsources
