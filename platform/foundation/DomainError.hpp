#pragma once
// An error as the system's frameworks report one: a domain, a code within it, and user info whose
// "NSLocalizedDescription" entry, when present, is the description shown to people.

#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform::foundation {

class DomainError : public std::runtime_error {
  public:
    static constexpr std::string_view cocoaErrorDomain = "NSCocoaErrorDomain";
    static constexpr std::string_view localizedDescriptionKey = "NSLocalizedDescription";
    // Codes of the Cocoa domain that the model loader reports.
    static constexpr int fileNoSuchFileError = 4;
    static constexpr int fileReadCorruptFileError = 259;

    // userInfo is a JSON object (null counts as empty).
    DomainError(std::string domain, int code, nlohmann::json userInfo = nlohmann::json::object());
    // The same with the description stored under "NSLocalizedDescription".
    static DomainError withDescription(std::string domain, int code, const std::string& description);

    const std::string& domain() const { return domain_; }
    int code() const { return code_; }
    const nlohmann::json& userInfo() const { return userInfo_; }
    // The user info's description, else "The operation couldn’t be completed. (DOMAIN error CODE.)".
    std::string localizedDescription() const { return what(); }

  private:
    std::string domain_;
    int code_;
    nlohmann::json userInfo_;
};

} // namespace platform::foundation
