#pragma once
// The Input Monitoring permission (listen-event access).

namespace platform::hid {

enum class AccessType { granted, denied, unknown };

AccessType checkListenEventAccess();
// Shows the system's prompt when the user has not decided; true when access is granted.
bool requestListenEventAccess();

} // namespace platform::hid
