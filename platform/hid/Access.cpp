/*
 * Forwards both permission calls to the backend bound to the current process context.
 */
#include "platform/hid/Access.hpp"

#include "platform/hid/HidBackend.hpp"

namespace platform::hid {

AccessType checkListenEventAccess() { return backend().listenEventAccess(); }

bool requestListenEventAccess() { return backend().requestListenEventAccess(); }

} // namespace platform::hid
