/*
 * Catches fatal signals, passes the raw stack through a file descriptor and turns it into a JSON
 * crash report. installHandler runs in the process that may crash and prepares everything
 * crashHandler needs; the handler writes one fixed-size record and lets the signal end the
 * process. writeReport, called after the death, reads the record, names its frames and writes the
 * file. runHelper goes the whole way: it forks, installs the handler in the child, runs the body,
 * waits and reports. Naming relies on the dead process being a fork without an exec, so that an
 * address means the same in both.
 */
#include "platform/foundation/CrashReporter.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <nlohmann/json.hpp>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/FileLocations.hpp"

namespace platform::foundation::CrashReporter {

namespace {

constexpr std::uint32_t recordMagic = 0x51435246; // "QCRF"
// backtrace() lists the innermost call first, so a deeper stack loses its outermost callers.
constexpr std::size_t maxFrames = 64;

// What the handler hands over: fixed size, written with one write().
struct FrameRecord {
    // Zero until the handler fills the record, which lets readRecord refuse one that was not
    // written by it.
    std::uint32_t magic = 0;
    std::int32_t signo = 0;
    std::uint64_t faultAddress = 0; // the interrupted instruction
    std::uint32_t count = 0;
    // Fills the gap before the pointers: 4 + 4 + 8 + 4 + 4 = 24 bytes, a multiple of 8, so the
    // record has no hidden padding on a 64-bit system.
    std::uint32_t reserved = 0;
    std::array<void*, maxFrames> frames{};
};

// exceptionType and signalName must know each signal listed here, or writeReport gives no report
// for it.
constexpr std::array fatalSignals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT};

// The handler's state, set up before any signal can come: no allocation happens in the handler.
int handlerFd = -1;
// Static, so the handler doesn't have to find room for it on its stack.
FrameRecord handlerRecord;
// After a stack overflow the normal stack has no room for a handler, so it runs on this block.
// sigaltstack works per thread: it serves the thread that called installHandler.
alignas(16) std::array<unsigned char, 64 * 1024> alternateStack;

// Runs at an arbitrary point of a broken program, perhaps with the heap's lock held, so it fills
// the static record and calls write() rather than anything that would allocate or format. Naming
// the frames is left to the reading process.
void crashHandler(int signo, siginfo_t*, void* context) {
    const int saved = errno;
    handlerRecord.magic = recordMagic;
    handlerRecord.signo = signo;
#if defined(__x86_64__)
    // The program counter at the fault. nameFrames searches the stack for this value to skip the
    // handler's own frames.
    handlerRecord.faultAddress = std::uint64_t(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    handlerRecord.faultAddress = std::uint64_t(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#else
    (void)context;
#endif
    const int count = ::backtrace(handlerRecord.frames.data(), int(maxFrames));
    handlerRecord.count = count > 0 ? std::uint32_t(count) : 0;
    if (handlerFd >= 0) {
        const auto* at = reinterpret_cast<const char*>(&handlerRecord);
        std::size_t left = sizeof handlerRecord;
        // Goes on after a short write or an interruption. On another error it gives up, and
        // readRecord then refuses the incomplete record.
        while (left > 0) {
            const ssize_t written = ::write(handlerFd, at, left);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) break;
            at += written;
            left -= std::size_t(written);
        }
    }
    errno = saved;
    // The handler is gone (SA_RESETHAND): the signal, raised again or the fault repeated on return,
    // now ends the process with its default action.
    ::raise(signo);
}

// A name that isn't a mangled C++ one, such as "main", makes the demangler fail and is returned
// unchanged. The demangler's buffer comes from malloc, hence free(), which accepts null too.
std::string demangled(const char* name) {
    int status = 0;
    char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string text = status == 0 && plain ? plain : name;
    std::free(plain);
    return text;
}

std::string timeText(double when, const char* format) {
    // floor() rather than a plain cast, which would round times before 1970 towards zero: -0.5
    // belongs to second -1.
    const auto seconds = static_cast<std::time_t>(std::floor(when));
    std::tm local{};
    ::localtime_r(&seconds, &local);
    std::array<char, 64> text{};
    const std::size_t length = std::strftime(text.data(), text.size(), format, &local);
    return std::string(text.data(), length);
}

// "2026-12-27 10:15:00.00 +0100": the header's form.
std::string reportTimestamp(double when) {
    const auto seconds = std::floor(when);
    // Cut, not rounded: 10.257 gives 25. A fraction just below 1 can reach 100 when multiplied,
    // and min() keeps that to two digits.
    const int hundredths = std::min(99, int((when - seconds) * 100));
    const auto whole = static_cast<std::time_t>(seconds);
    std::tm local{};
    ::localtime_r(&whole, &local);
    // In minutes, with the sign written separately: -12600 s is -210 minutes and prints as
    // "-0330".
    const long offset = local.tm_gmtoff / 60;
    std::array<char, 48> tail{};
    std::snprintf(tail.data(), tail.size(), ".%02d %c%02ld%02ld", hundredths, offset < 0 ? '-' : '+',
                  std::labs(offset) / 60, std::labs(offset) % 60);
    return timeText(when, "%Y-%m-%d %H:%M:%S") + tail.data();
}

// The function symbols of one image, read from its file's symbol table (the dynamic one carries
// only what is exported).
class ImageSymbols {
  public:
    // A file that can't be opened, mapped or understood leaves the object without symbols, and
    // find() then answers none; there is no error to check.
    explicit ImageSymbols(const std::filesystem::path& file) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat info {};
        if (::fstat(fd, &info) == 0 && info.st_size > off_t(sizeof(Elf64_Ehdr))) {
            void* mapped = ::mmap(nullptr, std::size_t(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (mapped != MAP_FAILED) {
                // The mapping stays valid after the descriptor is closed, so it is the one
                // resource the destructor has to release.
                base_ = static_cast<const unsigned char*>(mapped);
                size_ = std::size_t(info.st_size);
            }
        }
        ::close(fd);
        if (base_) index();
    }
    ~ImageSymbols() {
        if (base_) ::munmap(const_cast<unsigned char*>(base_), size_);
    }
    // A copy would unmap the same memory a second time.
    ImageSymbols(const ImageSymbols&) = delete;
    ImageSymbols& operator=(const ImageSymbols&) = delete;

    // The function holding `vaddr` and its start; none outside every function.
    std::optional<std::pair<std::string, std::uint64_t>> find(std::uint64_t vaddr) const {
        // symbols_ is null when index() found no usable table, and the loop then doesn't start.
        for (const auto* symbol = symbols_; symbol && symbol < symbols_ + count_; ++symbol) {
            // A value of 0 marks a function that this image merely imports.
            if (ELF64_ST_TYPE(symbol->st_info) != STT_FUNC || symbol->st_value == 0) continue;
            // A function at 0x1000 of size 0x20 holds 0x1000 to 0x101f. One of size 0 counts as
            // one byte, so it matches at its very start.
            if (vaddr < symbol->st_value ||
                vaddr >= symbol->st_value + std::max<std::uint64_t>(symbol->st_size, 1))
                continue;
            if (symbol->st_name >= namesSize_) return std::nullopt;
            const char* name = names_ + symbol->st_name;
            // The name is read up to its terminator, so one must exist before the end of the
            // string table; otherwise the read would run past it.
            if (!std::memchr(name, 0, namesSize_ - symbol->st_name)) return std::nullopt;
            return std::pair{std::string(name), std::uint64_t(symbol->st_value)};
        }
        return std::nullopt;
    }

  private:
    bool inside(std::uint64_t offset, std::uint64_t length) const {
        // Subtracting avoids the overflow that offset + length could have. With a size of 100,
        // offset 90 and length 20 fail because 20 > 10.
        return offset <= size_ && length <= size_ - offset;
    }
    // Finds the symbol table and its names inside the mapping. The offsets come from the file, so
    // each range is checked with inside() before a pointer is made from it.
    void index() {
        const auto* header = reinterpret_cast<const Elf64_Ehdr*>(base_);
        // The entry size must equal the struct's, because the section headers are indexed below as
        // a plain array.
        if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64 ||
            header->e_shentsize != sizeof(Elf64_Shdr) ||
            !inside(header->e_shoff, std::uint64_t(header->e_shnum) * sizeof(Elf64_Shdr)))
            return;
        const auto* sections = reinterpret_cast<const Elf64_Shdr*>(base_ + header->e_shoff);
        // The full table is tried first; a stripped file lacks it, and the dynamic one then
        // serves.
        for (int wanted : {SHT_SYMTAB, SHT_DYNSYM}) {
            for (std::size_t i = 0; i < header->e_shnum; ++i) {
                const auto& section = sections[i];
                if (section.sh_type != Elf64_Word(wanted) || section.sh_link >= header->e_shnum) continue;
                // A symbol table's sh_link is the index of the section with its names, checked
                // against the section count just above.
                const auto& strings = sections[section.sh_link];
                if (!inside(section.sh_offset, section.sh_size) ||
                    !inside(strings.sh_offset, strings.sh_size))
                    continue;
                symbols_ = reinterpret_cast<const Elf64_Sym*>(base_ + section.sh_offset);
                // Division drops an incomplete entry at the end of the section.
                count_ = section.sh_size / sizeof(Elf64_Sym);
                names_ = reinterpret_cast<const char*>(base_ + strings.sh_offset);
                namesSize_ = strings.sh_size;
                return;
            }
        }
    }

    const unsigned char* base_ = nullptr;
    std::size_t size_ = 0;
    const Elf64_Sym* symbols_ = nullptr;
    std::size_t count_ = 0;
    const char* names_ = nullptr;
    std::size_t namesSize_ = 0;
};

// A frame's imageIndex is a position in images, so the two arrays belong together and their order
// must be kept.
struct NamedFrames {
    nlohmann::json frames = nlohmann::json::array();
    nlohmann::json images = nlohmann::json::array();
};

// Names the frames of a forked copy: its images lie where ours do.
NamedFrames nameFrames(const FrameRecord& record) {
    NamedFrames named;
    // The count comes from the record, so it is limited to the array's size before it is used as a
    // bound.
    const std::size_t count = std::min<std::size_t>(record.count, maxFrames);
    // The first frames are the handler's and the signal trampoline's: start at the interrupted one.
    std::size_t first = count > 2 ? 2 : 0;
    // An exact match with the interrupted address wins; the guess above stands when there is none,
    // for instance where the handler has no program counter to store.
    for (std::size_t i = 0; i < count; ++i)
        if (std::uint64_t(reinterpret_cast<std::uintptr_t>(record.frames[i])) == record.faultAddress) {
            first = i;
            break;
        }
    std::vector<std::string> imageNames;
    std::vector<std::unique_ptr<ImageSymbols>> imageSymbols;
    for (std::size_t i = first; i < count; ++i) {
        const auto address = reinterpret_cast<std::uintptr_t>(record.frames[i]);
        // A return address points past its call: look up the call itself.
        const std::uintptr_t lookup = i == first ? address : address - 1;
        Dl_info info{};
        link_map* map = nullptr;
        nlohmann::json frame = nlohmann::json::object();
        if (::dladdr1(reinterpret_cast<void*>(lookup), &info, reinterpret_cast<void**>(&map),
                      RTLD_DL_LINKMAP) != 0 &&
            info.dli_fname && map) {
            // The file name only: a full path could name the user's home.
            const std::string image = std::filesystem::path(info.dli_fname).filename().string();
            std::size_t index = 0;
            while (index < imageNames.size() && imageNames[index] != image) ++index;
            // Names, JSON entries and symbol tables grow together, so one index serves them and an
            // image's file is mapped once, not again for each frame.
            if (index == imageNames.size()) {
                imageNames.push_back(image);
                named.images.push_back({{"name", image}});
                // The program itself has no name in its link map.
                const bool program = !map->l_name || !*map->l_name;
                imageSymbols.push_back(std::make_unique<ImageSymbols>(
                    program ? std::filesystem::path("/proc/self/exe") : map->l_name));
            }
            frame["imageIndex"] = index;
            frame["imageOffset"] = address - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
            // Symbols hold link-time addresses, so the load offset is taken off. With an image at
            // 0x5000 and a return address of 0x5234, the lookup is for 0x233; if the function
            // starts at 0x200, symbolLocation is 0x34, counted from the unshifted address.
            if (auto symbol = imageSymbols[index]->find(lookup - map->l_addr)) {
                frame["symbol"] = demangled(symbol->first.c_str());
                frame["symbolLocation"] = address - map->l_addr - symbol->second;
            } else if (info.dli_sname && info.dli_saddr) {
                // The file gave no name, so the dynamic linker's nearest exported symbol is used.
                frame["symbol"] = demangled(info.dli_sname);
                frame["symbolLocation"] = address - reinterpret_cast<std::uintptr_t>(info.dli_saddr);
            }
        } else {
            // No loaded image holds the address, so it is written raw and the frame has no
            // imageIndex.
            frame["imageOffset"] = address;
        }
        named.frames.push_back(std::move(frame));
    }
    return named;
}

std::optional<FrameRecord> readRecord(int framesFd) {
    FrameRecord record;
    std::size_t have = 0;
    auto* into = reinterpret_cast<char*>(&record);
    while (have < sizeof record) {
        // pread() names its own offset. A forked child shares the file position with its parent,
        // so after the handler's write a plain read() would begin at the end.
        const ssize_t got = ::pread(framesFd, into + have, sizeof record - have, off_t(have));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        have += std::size_t(got);
    }
    // A process that died before or during the handler's write leaves too few bytes, which counts
    // as no record.
    if (have != sizeof record || record.magic != recordMagic) return std::nullopt;
    return record;
}

// A new file of the folder: the name, or with a counter when it is taken.
std::pair<int, std::filesystem::path> createReportFile(const std::string& stem) {
    const auto folder = reportsFolder();
    std::error_code error;
    // The error is not looked at, because a missing folder makes the open() below fail.
    std::filesystem::create_directories(folder, error);
    for (int counter = 0; counter < 1000; ++counter) {
        auto path = folder / (counter == 0 ? stem + ".ips" : stem + "-" + std::to_string(counter) + ".ips");
        // O_EXCL makes checking and creating one step, so two processes can't take the same name.
        // The names tried are stem.ips, stem-1.ips and so on up to stem-999.ips, readable by the
        // owner alone.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return {fd, path};
        // Another name helps when this one is taken, but not against a full disk or a missing
        // permission.
        if (errno != EEXIST) break;
    }
    return {-1, {}};
}

// False can leave part of the text in the file; writeReport then deletes it.
bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += std::size_t(written);
    }
    return true;
}

} // namespace

std::filesystem::path reportsFolder() { return foundation::FileLocations::logs() / "DiagnosticReports"; }

// runHelper reports the deaths listed here. SIGKILL, which it sends to a hung child, is not among
// them.
bool isFatalSignal(int signo) {
    for (int fatal : fatalSignals)
        if (fatal == signo) return true;
    return false;
}

// Gives the Mach exception name that goes with the signal, or none for a signal outside the
// handled set, which writeReport takes as nothing to report.
std::optional<std::string> exceptionType(int signo) {
    switch (signo) {
    case SIGSEGV:
    case SIGBUS: return "EXC_BAD_ACCESS";
    case SIGILL: return "EXC_BAD_INSTRUCTION";
    case SIGFPE: return "EXC_ARITHMETIC";
    case SIGTRAP: return "EXC_BREAKPOINT";
    case SIGABRT: return "EXC_CRASH";
    default: return std::nullopt;
    }
}

std::optional<std::string> signalName(int signo) {
    switch (signo) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGTRAP: return "SIGTRAP";
    case SIGABRT: return "SIGABRT";
    default: return std::nullopt;
    }
}

bool installHandler(int framesFd) {
    // The unwinder loads its library on first use, which the handler must not have to do.
    std::array<void*, 4> prime{};
    (void)::backtrace(prime.data(), int(prime.size()));
    // The stack and the descriptor are set before the first sigaction(), since from then on the
    // handler can run at any moment.
    stack_t stack{};
    stack.ss_sp = alternateStack.data();
    stack.ss_size = alternateStack.size();
    if (::sigaltstack(&stack, nullptr) != 0) return false;
    handlerFd = framesFd;
    struct sigaction action {};
    action.sa_sigaction = crashHandler;
    // SA_SIGINFO passes the context with the program counter, SA_ONSTACK selects the alternate
    // stack, and SA_RESETHAND restores the default action on entry, so the signal raised again
    // kills the process instead of calling the handler again.
    action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    for (int signo : fatalSignals) {
        if (::sigaction(signo, &action, nullptr) != 0) return false;
        sigaddset(&unblocked, signo);
    }
    // A blocked fault would end the process without the handler.
    return ::pthread_sigmask(SIG_UNBLOCK, &unblocked, nullptr) == 0;
}

std::optional<Fault> faultNamed(const std::string& name) {
    if (name == "segv") return Fault::segv;
    if (name == "abort") return Fault::abort;
    if (name == "bus") return Fault::bus;
    if (name == "ill") return Fault::ill;
    return std::nullopt;
}

// Kept out of the sanitizers' reach: the fault itself is the point.
__attribute__((no_sanitize("address", "undefined"), noinline)) void commitFault(Fault fault) {
    // A case that outlives its own fault goes on to the raise after the switch, and _exit()
    // follows if that returns too, so the caller does not get control back.
    switch (fault) {
    case Fault::segv: {
        // An unmapped page near address zero; not a null pointer, which a checker would stop first.
        volatile std::uintptr_t address = 16;
        *reinterpret_cast<volatile int*>(address) = 1;
        break;
    }
    case Fault::abort: std::abort();
    case Fault::bus: {
        // A page mapped beyond the end of an empty file.
        const int fd = ::memfd_create("quorvel-bus", MFD_CLOEXEC);
        // Mapping an empty file succeeds, and reading the page is what brings SIGBUS. The raise
        // below covers a failed mapping.
        auto* page = static_cast<volatile char*>(::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
        if (page != MAP_FAILED) (void)page[0];
        ::raise(SIGBUS);
        break;
    }
    case Fault::ill: __builtin_trap();
    }
    ::raise(SIGSEGV);
    ::_exit(70);
}

std::optional<std::filesystem::path> writeReport(int framesFd, int pid, int signo, double when) {
    const auto type = exceptionType(signo);
    const auto name = signalName(signo);
    // Checked before a file is created, so a signal without a name leaves nothing behind.
    if (!type || !name) return std::nullopt;
    NamedFrames named;
    // Without a record, or with one for another signal, the report is still written, with empty
    // frame and image lists.
    if (auto record = readRecord(framesFd); record && record->signo == signo) named = nameFrames(*record);

    const std::string timestamp = reportTimestamp(when);
    const nlohmann::json header{{"app_version", foundation::Bundle::main().shortVersion()},
                                {"bug_type", "309"},
                                {"pid", pid},
                                {"timestamp", timestamp}};
    const nlohmann::json body{{"pid", pid},
                              {"captureTime", timestamp},
                              {"exception", {{"type", *type}, {"signal", *name}}},
                              {"termination", {{"namespace", "SIGNAL"}, {"code", signo}}},
                              {"faultingThread", 0},
                              {"threads", nlohmann::json::array({{{"frames", named.frames}}})},
                              {"usedImages", named.images}};

    auto [fd, path] = createReportFile("Quorvel-" + timeText(when, "%Y-%m-%d-%H%M%S"));
    if (fd < 0) return std::nullopt;
    // Two JSON texts in one file: the header on a single line, then the indented body. A reader
    // can split them at the first newline.
    bool written = writeAll(fd, header.dump() + "\n" + body.dump(2) + "\n");
    // The file is dated with the death, not the writing: 12.25 becomes 12 s and 250,000,000 ns.
    // This must come after the write, which would change the modification time again.
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(std::floor(when));
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>((when - std::floor(when)) * 1e9);
    // The call stands before "&& written", here and for close(), so it is made even when an
    // earlier step failed and the descriptor is not leaked.
    written = ::futimens(fd, times) == 0 && written;
    written = ::close(fd) == 0 && written;
    // A report is kept whole or not at all.
    if (!written) {
        std::error_code error;
        std::filesystem::remove(path, error);
        return std::nullopt;
    }
    return path;
}

// Runs the body in a forked child and tells how it ended. An error is set when the descriptor or
// the fork fails; a report is tried when a fatal signal ended the child.
HelperRun runHelper(const std::function<void()>& body, const std::function<double()>& deathTime) {
    HelperRun run;
    // An unnamed file in memory: the child inherits it through the fork, and what its handler
    // wrote can still be read after its death. Close-on-exec doesn't affect a fork.
    const int framesFd = ::memfd_create("quorvel-crash-frames", MFD_CLOEXEC);
    if (framesFd < 0) {
        run.error = std::strerror(errno);
        return run;
    }
    // Before the fork, so that the copy's handler finds the unwinder loaded.
    std::array<void*, 4> prime{};
    (void)::backtrace(prime.data(), int(prime.size()));
    const pid_t pid = ::fork();
    if (pid < 0) {
        run.error = std::strerror(errno);
        ::close(framesFd);
        return run;
    }
    // The child leaves through _exit(), so exit handlers, static destructors and stdio buffers
    // copied from the parent don't run or get flushed a second time. A handler that can't be
    // installed shows as exit code 71.
    if (pid == 0) {
        if (!installHandler(framesFd)) ::_exit(71);
        if (body) body();
        ::_exit(0);
    }
    run.pid = pid;
    int status = 0;
    pid_t waited = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // WNOHANG gives 0 while the child runs, so this polls every 2 ms for up to ten seconds. The
    // steady clock keeps a change of the system time from moving the deadline.
    while ((waited = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (waited == 0) {
        ::kill(pid, SIGKILL);
        // Reaps the killed child so that it doesn't stay a zombie. The result is a death by
        // SIGKILL, for which no report is written.
        while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
    }
    if (waited == pid) {
        if (WIFSIGNALED(status))
            run.termination =
                system::ChildTermination{system::ChildTermination::Kind::signaled, WTERMSIG(status)};
        else if (WIFEXITED(status))
            run.termination =
                system::ChildTermination{system::ChildTermination::Kind::exited, WEXITSTATUS(status)};
        else
            run.termination = system::ChildTermination{};
    } else {
        // waitpid() failed, so the way of ending is unknown. A value is stored all the same,
        // because the check below dereferences termination.
        run.termination = system::ChildTermination{};
    }
    // The record is read once the child is gone, so its handler can't still be writing. Without a
    // deathTime function the report is dated 0, the start of 1970.
    if (run.termination->kind == system::ChildTermination::Kind::signaled &&
        isFatalSignal(run.termination->code))
        run.report = writeReport(framesFd, pid, run.termination->code, deathTime ? deathTime() : 0);
    ::close(framesFd);
    return run;
}

} // namespace platform::foundation::CrashReporter
