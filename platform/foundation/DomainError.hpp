#pragma once
// An error as the system's frameworks report one: a domain, a code within it, and user info whose
// "NSLocalizedDescription" entry, when present, is the description shown to people. Header-only, so
// the platform library's unity batches stay as they are.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace platform::foundation {

class DomainError : public std::runtime_error {
  public:
    static constexpr std::string_view cocoaErrorDomain = "NSCocoaErrorDomain";
    static constexpr std::string_view posixErrorDomain = "NSPOSIXErrorDomain";
    static constexpr std::string_view localizedDescriptionKey = "NSLocalizedDescription";
    // The path a file error is about (the real key's value, as with the description's key).
    static constexpr std::string_view filePathErrorKey = "NSFilePath";
    // Codes of the Cocoa domain that the model loader and the file manager report.
    static constexpr int fileNoSuchFileError = 4;
    static constexpr int fileReadCorruptFileError = 259;
    static constexpr int fileWriteUnknownError = 512;
    static constexpr int fileWriteNoPermissionError = 513;
    static constexpr int fileWriteFileExistsError = 516;

    // userInfo is a JSON object (null counts as empty).
    DomainError(std::string domain, int code, nlohmann::json userInfo = nlohmann::json::object())
        : std::runtime_error(describe(domain, code, asObject(userInfo))), domain_(std::move(domain)),
          code_(code), userInfo_(asObject(std::move(userInfo))) {}
    // The same with the description stored under "NSLocalizedDescription".
    static DomainError withDescription(std::string domain, int code, const std::string& description) {
        return DomainError(std::move(domain), code, {{std::string(localizedDescriptionKey), description}});
    }

    // A Cocoa-domain file error about `path`, with the description shown to people.
    static DomainError cocoaFileError(int code, const std::filesystem::path& path,
                                      const std::string& description) {
        return DomainError(std::string(cocoaErrorDomain), code,
                           {{std::string(filePathErrorKey), path.string()},
                            {std::string(localizedDescriptionKey), description}});
    }

    const std::string& domain() const { return domain_; }
    int code() const { return code_; }
    const nlohmann::json& userInfo() const { return userInfo_; }
    // The user info's description, else "The operation couldn’t be completed. (DOMAIN error CODE.)".
    std::string localizedDescription() const { return what(); }

  private:
    static nlohmann::json asObject(nlohmann::json userInfo) {
        if (userInfo.is_null()) return nlohmann::json::object();
        if (!userInfo.is_object()) throw std::invalid_argument("DomainError: user info must be an object");
        return userInfo;
    }
    static std::string describe(const std::string& domain, int code, const nlohmann::json& userInfo) {
        auto it = userInfo.find(std::string(localizedDescriptionKey));
        if (it != userInfo.end() && it->is_string()) return it->get<std::string>();
        return "The operation couldn\u2019t be completed. (" + domain + " error " + std::to_string(code) +
               ".)";
    }

    std::string domain_;
    int code_;
    nlohmann::json userInfo_;
};

} // namespace platform::foundation
