#pragma once
// The one owner of the process's state. Each piece of state is a slot keyed by its type, made on
// first use and destroyed by reset(), newest first. What the stand-ins keep beyond the slots (the
// preferences, the simulated machine, the shell objects) each stand-in puts back itself, through a
// hook it registers here from its own file; the context runs the hooks and knows nothing of them.
// Tests and the scenario player reset the whole process with reset() and nothing else; the scenario
// player ends the program's process and starts another on the same machine with endProcess(), or
// kills it with killProcess().

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class ProcessContext {
  public:
    // The process's context; never destroyed, so state outlives the exit handlers that read it.
    static ProcessContext& current();

    // The slot of T, made (default-constructed) on first use. A lookup after the first is one
    // atomic load: cheap enough for every key event.
    template <class T> T& get() {
        const std::size_t i = index<T>();
        if (void* p = slots_[i].load(std::memory_order_acquire)) return *static_cast<T*>(p);
        return *static_cast<T*>(make(
            i,
            [](void*) {
                auto* t = new T();
                return Owned{t, [](void* q) { delete static_cast<T*>(q); }};
            },
            nullptr));
    }

    // The same for a slot whose object is made by `make` (a `new T(...)` with its collaborators).
    template <class T, class Make> T& get(Make maker) {
        const std::size_t i = index<T>();
        if (void* p = slots_[i].load(std::memory_order_acquire)) return *static_cast<T*>(p);
        return *static_cast<T*>(make(
            i,
            [](void* m) {
                T* t = (*static_cast<Make*>(m))();
                return Owned{t, [](void* q) { delete static_cast<T*>(q); }};
            },
            &maker));
    }

    // The machine behind a facade of the stand-in layer: the backend interface T that the facade
    // owns, implemented by the simulated machine and bound once by the program's main (or a test's
    // or runner's) before anything asks for it. Bindings are the machine's wiring: a reset keeps
    // them.
    template <class T> void bind(T& backend) {
        bindings_[index<T>()].store(&backend, std::memory_order_release);
    }
    // The bound backend; a facade asked before its machine was bound stops the program, naming what
    // was missing (`what`: the interface's name).
    template <class T> T& bound(const char* what) {
        if (void* p = bindings_[index<T>()].load(std::memory_order_acquire)) return *static_cast<T*>(p);
        unbound(what);
    }
    template <class T> bool isBound() const {
        return bindings_[index<T>()].load(std::memory_order_acquire) != nullptr;
    }

    // Destroys T's slot alone, so that its next use makes it afresh (a test's restart of one piece).
    // T may be incomplete here.
    template <class T> void drop() { dropIndex(index<T>()); }

    // Whether T's slot exists now (tests).
    template <class T> bool has() const {
        return slots_[index<T>()].load(std::memory_order_acquire) != nullptr;
    }

    // Destroys every slot, newest first, and gives the stand-ins a fresh simulated machine: no
    // pending jobs, virtual time at its start, then every reset hook (empty preferences, a fresh
    // desktop, no observers, no status items, menus, windows or alerts).
    void reset();

    // The process ends (a quit) and the next start is a new process on the same machine: every
    // pending job and every slot goes as in reset(), and with them what the stand-ins keep of this
    // process (the observers of its notification centres, its status items and open menus, the
    // application object's delegate, main menu and exit handler, its activation and Dock tile);
    // unsaved preferences are written. The machine stays: virtual time goes on from where it was,
    // and the desktop, the preferences, the files and the record of alerts shown are kept. What the
    // stand-ins keep in slots (an installed runtime, a log sink, the preferred languages, the
    // environment's overrides) goes too: whoever set them sets them again. Virtual time, outside
    // any job.
    void endProcess();

    // The process dies as on kill -9: the kill hooks run first, before anything of the process goes
    // (the file layer gives up its open writers without finishing them), then every pending job and
    // slot goes as at endProcess(), and the end hooks run with killed() answering true, so that
    // nothing more is written for the process (unsaved preferences are dropped, not saved). What the
    // process had not handed to its files is lost; the machine stays as at endProcess(). Virtual
    // time, outside any job.
    void killProcess();
    // True while killProcess() ends the process: an end hook that would save something does not.
    bool killed() const { return killing_.load(std::memory_order_acquire); }

    // The order the hooks run in: by stage, then in the order they were registered. A fresh desktop
    // writes the system's own preferences, so preferences come first on a reset; at a process end
    // unsaved preferences are written before the shell objects go, and the desktop forgets the
    // process last.
    enum class ResetStage { preferences = 1, machine, shell, bundle, alerts, windows };
    enum class EndStage { preferences = 1, shell, machine, windows };
    using Hook = void (*)();
    // Registered once by a stand-in, usually from a namespace-scope initialiser in its own file;
    // answers true so that the initialiser has a value.
    static bool onReset(ResetStage stage, Hook hook);
    static bool onEndProcess(EndStage stage, Hook hook);
    // Run first at a kill, in the order registered, while every slot is still there.
    static bool onKill(Hook hook);

    // The number of slots that exist now.
    std::size_t size() const;

    static constexpr std::size_t capacity = 256;

    ProcessContext(const ProcessContext&) = delete;
    ProcessContext& operator=(const ProcessContext&) = delete;

  private:
    ProcessContext() = default;

    struct Owned {
        void* object;
        void (*destroy)(void*);
    };
    using Maker = Owned (*)(void* context);

    static std::size_t nextIndex();
    template <class T> static std::size_t index() {
        static const std::size_t i = nextIndex();
        return i;
    }
    void* make(std::size_t index, Maker maker, void* context);
    void dropIndex(std::size_t index);
    void destroySlots();
    // Drops the pending jobs and destroys the slots until neither is left.
    void endJobsAndSlots();
    void runHooks(const std::vector<std::pair<int, Hook>>& hooks);
    [[noreturn]] static void unbound(const char* what);

    std::array<std::atomic<void*>, capacity> slots_{};
    std::array<std::atomic<void*>, capacity> bindings_{};
    // Made in this order (a slot counts once its constructor returned, so what it used is older).
    std::vector<std::pair<std::size_t, Owned>> order_;
    std::vector<std::pair<int, Hook>> resetHooks_, endHooks_, killHooks_;
    std::atomic<bool> killing_{false};
    mutable std::recursive_mutex m_;
};

} // namespace platform
