/*
 * Builds the errors of the aligned-array utilities through one factory per kind, with overloads
 * that take a reason. Both forms of a factory set the same kind, so a handler that tests the kind
 * treats them alike and only the description differs.
 */
#include "Murmelix/ANEMemoryError.hpp"

namespace murmelix::ANEMemoryUtils {

namespace {

// What the system says of an error that has no description of its own: its type and case number.
std::string genericANEMemoryDescription(ANEMemoryErrorKind kind) {
    // The number is the enumerator's position: allocationFailed is 0, invalidShape 1 and
    // unsupportedDataType 2. Reordering the enum therefore changes the text.
    return "The operation couldn\u2019t be completed. (Murmelix.ANEMemoryUtils.ANEMemoryError error " +
           std::to_string(static_cast<int>(kind)) + ".)";
}

} // namespace

ANEMemoryError::ANEMemoryError(ANEMemoryErrorKind kind, const std::string& description)
    : KindedError(kind, description) {}

ANEMemoryError ANEMemoryError::allocationFailed() {
    return ANEMemoryError(ANEMemoryErrorKind::allocationFailed,
                          genericANEMemoryDescription(ANEMemoryErrorKind::allocationFailed));
}
ANEMemoryError ANEMemoryError::invalidShape() {
    return ANEMemoryError(ANEMemoryErrorKind::invalidShape,
                          genericANEMemoryDescription(ANEMemoryErrorKind::invalidShape));
}
ANEMemoryError ANEMemoryError::unsupportedDataType() {
    return ANEMemoryError(ANEMemoryErrorKind::unsupportedDataType,
                          genericANEMemoryDescription(ANEMemoryErrorKind::unsupportedDataType));
}
// The reason replaces the generic sentence entirely; it is not appended to it.
ANEMemoryError ANEMemoryError::invalidShape(const std::string& reason) {
    return ANEMemoryError(ANEMemoryErrorKind::invalidShape, reason);
}
ANEMemoryError ANEMemoryError::unsupportedDataType(const std::string& reason) {
    return ANEMemoryError(ANEMemoryErrorKind::unsupportedDataType, reason);
}

} // namespace murmelix::ANEMemoryUtils
