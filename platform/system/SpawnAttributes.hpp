#pragma once
// The attributes every program we start gets: no signal blocked and every signal at its default
// action, whatever this process blocks or ignores for its own signal handling (signal sources,
// SIGPIPE). Destroyed with the object.

#include <signal.h>
#include <spawn.h>

namespace platform::system {

class CleanSignalSpawnAttributes {
  public:
    // `extraFlags`: further POSIX_SPAWN_* flags (POSIX_SPAWN_SETSID).
    explicit CleanSignalSpawnAttributes(short extraFlags = 0) {
        posix_spawnattr_init(&attributes_);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setsigdefault(&attributes_, &all);
        posix_spawnattr_setflags(
            &attributes_, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extraFlags));
    }
    ~CleanSignalSpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    CleanSignalSpawnAttributes(const CleanSignalSpawnAttributes&) = delete;
    CleanSignalSpawnAttributes& operator=(const CleanSignalSpawnAttributes&) = delete;

    const posix_spawnattr_t* get() const { return &attributes_; }

  private:
    posix_spawnattr_t attributes_;
};

} // namespace platform::system
