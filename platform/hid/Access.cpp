#include "platform/hid/Access.hpp"

#include "platform/sim/Desktop.hpp"

namespace platform::hid {

AccessType checkListenEventAccess() {
    switch (sim::Desktop::current().inputMonitoring()) {
    case sim::AccessState::granted: return AccessType::granted;
    case sim::AccessState::denied: return AccessType::denied;
    case sim::AccessState::undetermined: return AccessType::unknown;
    }
    return AccessType::unknown;
}

bool requestListenEventAccess() {
    return sim::Desktop::current().answerInputMonitoringRequest() == sim::AccessState::granted;
}

} // namespace platform::hid
