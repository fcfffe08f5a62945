#pragma once
// The live hardware services: the guard helper, the Globe key's reconcile, and Caps Lock's remap,
// light and real state. Each program that can start the application installs them before its
// start; what a test put there first stays.

namespace quorvel {

void installHardwareServices();

} // namespace quorvel
