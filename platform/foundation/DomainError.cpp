/*
 * Builds the error's message and its user info from the same normalized object, so that what()
 * agrees with the description stored in it.
 */
#include "platform/foundation/DomainError.hpp"

#include <utility>

namespace platform::foundation {

namespace {

// Null becomes an empty object, so the lookup and later readers deal with objects alone; an array,
// string or number throws std::invalid_argument.
nlohmann::json userInfoObject(nlohmann::json userInfo) {
    if (userInfo.is_null()) return nlohmann::json::object();
    if (!userInfo.is_object()) throw std::invalid_argument("DomainError: user info must be an object");
    return userInfo;
}

std::string describeDomainError(const std::string& domain, int code, const nlohmann::json& userInfo) {
    auto it = userInfo.find(std::string(DomainError::localizedDescriptionKey));
    if (it != userInfo.end() && it->is_string()) return it->get<std::string>();
    return "The operation couldn\u2019t be completed. (" + domain + " error " + std::to_string(code) + ".)";
}

} // namespace

// The base is initialized first, while domain and userInfo are still whole; only afterwards are
// they moved into the members.
DomainError::DomainError(std::string domain, int code, nlohmann::json userInfo)
    : std::runtime_error(describeDomainError(domain, code, userInfoObject(userInfo))),
      domain_(std::move(domain)), code_(code), userInfo_(userInfoObject(std::move(userInfo))) {}

DomainError DomainError::withDescription(std::string domain, int code, const std::string& description) {
    return DomainError(std::move(domain), code, {{std::string(localizedDescriptionKey), description}});
}

} // namespace platform::foundation
