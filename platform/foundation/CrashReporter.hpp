#pragma once
// The simulated machine's crash reporter. A process of the program that dies from a fatal signal
// leaves a report in the user's diagnostic reports folder, in the system's two-part form: a header
// line of JSON, then the body's JSON with the faulting thread's frames.
//
// The dying process only hands over what it alone knows: a handler installed at its start writes
// the signal, the faulting address and the raw return addresses into a descriptor opened before,
// then lets the signal end it. The one who waits for it (its parent) names the frames and writes
// the report, outside the dying process.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/system/ChildProcess.hpp"

namespace platform::foundation::CrashReporter {

// "DiagnosticReports" in the user's Logs folder, where the reports are written and read.
std::filesystem::path reportsFolder();

// SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT.
bool isFatalSignal(int signo);
// The system's exception type for a fatal signal ("EXC_BAD_ACCESS", "EXC_CRASH", …); none for
// another signal.
std::optional<std::string> exceptionType(int signo);
// "SIGSEGV" and the like; none for a signal not reported.
std::optional<std::string> signalName(int signo);

// Installs the handler of every fatal signal in this process (SA_RESETHAND, SA_ONSTACK, on an
// alternate stack of its own), writing to `framesFd`, which stays open for it. Once per process, at
// its start; false when the stack or a handler could not be set.
bool installHandler(int framesFd);

// A copy of this process (forked, so the parent can name its addresses as its own) that installs
// the handler, runs `body` and exits 0 when that returns. The parent waits for it in real time, a
// few seconds at most (a copy that lingers is killed), and writes its report when a fatal signal
// ended it, stamped `deathTime()` as read when its end was seen.
struct HelperRun {
    int pid = -1;
    std::optional<system::ChildTermination> termination; // none when it could not be started
    std::optional<std::filesystem::path> report;         // set when a report was written
    std::string error;                                   // why it could not be started
};
HelperRun runHelper(const std::function<void()>& body, const std::function<double()>& deathTime);

// The faults a helper can die from.
enum class Fault { segv, abort, bus, ill };
std::optional<Fault> faultNamed(const std::string& name); // "segv", "abort", "bus", "ill"
// Dies from the fault; never returns.
[[noreturn]] void commitFault(Fault fault);

// The report of process `pid`, ended by `signo` at `when` (seconds since 1970), with the frames the
// handler wrote into `framesFd` (read from its start). Its name is "Quorvel-" + the local time as
// "yyyy-MM-dd-HHmmss" + ".ips", with "-1", "-2", … before ".ips" when that name is taken; its
// modification date is `when`. None when the signal is not fatal or the file could not be written.
std::optional<std::filesystem::path> writeReport(int framesFd, int pid, int signo, double when);

} // namespace platform::foundation::CrashReporter
