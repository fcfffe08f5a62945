#pragma once
// Numbers printed as the system prints them in text: a double in its shortest form that reads back
// to the same value, with ".0" on whole numbers ("48000.0", "0.3333333333333333", "1e-05", "inf").

#include <string>

namespace platform::foundation {

std::string describe(double value);

} // namespace platform::foundation
