// The program's entry point. For now it records its launch in the log and exits; the start-up of the
// menu-bar application grows here.

#include <string>

#include <unistd.h>

#include "platform/foundation/Bundle.hpp"
#include "settings/AppSettings.hpp"
#include "settings/Log.hpp"

int main() {
    auto& bundle = platform::foundation::Bundle::main();
    quorvel::AppSettings::shared();
    quorvel::qvLog("запуск: Quorvel " + bundle.shortVersion() + " (" + bundle.buildStamp() + "), pid " +
                   std::to_string(::getpid()));
    quorvel::qvLogFlush();
    return 0;
}
