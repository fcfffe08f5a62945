#pragma once
// The base of every error the speech package throws. Each component derives its own class with a
// kind enumeration; what() is the kind's fixed English description.

#include <stdexcept>
#include <string>

namespace murmelix {

class Error : public std::runtime_error {
  public:
    explicit Error(const std::string& description) : std::runtime_error(description) {}
    // The fixed English description of the error (what()).
    std::string description() const { return what(); }
};

// An error of one component: its kind enumeration travels with it, so callers can switch on it.
template <typename Kind> class KindedError : public Error {
  public:
    KindedError(Kind kind, const std::string& description) : Error(description), kind_(kind) {}
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

} // namespace murmelix
