#include "platform/inputsources/InputSources.hpp"

#include "platform/sim/Desktop.hpp"
#include "platform/sim/InputSourceSystem.hpp"

namespace platform::inputsources {

namespace {

constexpr std::uint32_t kLayoutANSI = 0x414E5349; // 'ANSI'
constexpr std::uint32_t kLayoutISO = 0x49534F20;  // 'ISO '
constexpr std::uint32_t kLayoutJIS = 0x4A495320;  // 'JIS '

std::uint32_t layoutType(std::int16_t keyboardType) {
    switch (keyboardType) {
    case kKeyboardISO: return kLayoutISO;
    case kKeyboardJIS: return kLayoutJIS;
    default: return kLayoutANSI;
    }
}

sim::InputSourceSystem& system() { return sim::Desktop::current().inputSources(); }

} // namespace

std::optional<std::vector<InputSourceRef>> createInputSourceList(const Filter* filter,
                                                                 bool includeAllInstalled) {
    return system().list(filter, includeAllInstalled);
}

InputSourceRef copyCurrentKeyboardInputSource() { return system().current(); }

InputSourceRef copyCurrentASCIICapableKeyboardLayoutInputSource() {
    return system().currentASCIICapableLayout();
}

int selectInputSource(const InputSourceRef& source) { return system().select(source); }

std::uint32_t getKbdType() { return system().keyboardType(); }

LayoutTypeFunction lookUpLayoutTypeFunction() {
    return system().layoutTypeFunctionAvailable() ? &layoutType : nullptr;
}

} // namespace platform::inputsources
