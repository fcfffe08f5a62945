#pragma once
// Runs a cleanup when the scope ends, by return or by exception, so that it is written once.

#include <utility>

namespace platform::system {

template <class F> class ScopeExit {
  public:
    explicit ScopeExit(F cleanup) : cleanup_(std::move(cleanup)) {}
    ~ScopeExit() {
        if (armed_) cleanup_();
    }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

    // The work succeeded and keeps what it made: the cleanup does not run.
    void release() noexcept { armed_ = false; }

  private:
    F cleanup_;
    bool armed_ = true;
};

} // namespace platform::system
