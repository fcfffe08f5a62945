/*
 * Checks that DomainError keeps its domain, code and JSON user info, and how it derives its text:
 * a string stored under NSLocalizedDescription is used as it is, otherwise a sentence is built
 * from the domain and the code.
 */
#include <gtest/gtest.h>

#include "platform/foundation/DomainError.hpp"

namespace platform::foundation {
namespace {

TEST(DomainErrorTest, DomainCodeAndUserInfoTravelWithTheError) {
    DomainError error("HTTP", 404, {{"NSErrorFailingURLKey", "https://example.com/x"}, {"retry", false}});
    EXPECT_EQ(error.domain(), "HTTP");
    EXPECT_EQ(error.code(), 404);
    EXPECT_EQ(error.userInfo()["NSErrorFailingURLKey"], "https://example.com/x");
    EXPECT_EQ(error.userInfo()["retry"], false);
    EXPECT_EQ(error.localizedDescription(), "The operation couldn\u2019t be completed. (HTTP error 404.)");
    EXPECT_EQ(std::string(error.what()), error.localizedDescription());
}

TEST(DomainErrorTest, TheUserInfoDescriptionWins) {
    auto error = DomainError::withDescription(std::string(DomainError::cocoaErrorDomain),
                                              DomainError::fileReadCorruptFileError, "The model is damaged.");
    EXPECT_EQ(error.domain(), "NSCocoaErrorDomain");
    EXPECT_EQ(error.code(), 259);
    EXPECT_EQ(error.localizedDescription(), "The model is damaged.");
    EXPECT_EQ(error.userInfo()["NSLocalizedDescription"], "The model is damaged.");

    // A description that is not text is not one.
    DomainError odd("NSCocoaErrorDomain", DomainError::fileNoSuchFileError, {{"NSLocalizedDescription", 7}});
    // The stored value is the number 7, so the built sentence is used, with the constant's value 4
    // as its code.
    EXPECT_EQ(odd.localizedDescription(),
              "The operation couldn\u2019t be completed. (NSCocoaErrorDomain error 4.)");
}

TEST(DomainErrorTest, UserInfoIsAnObject) {
    // A null becomes an object, so callers can look up keys without a test first; an array is
    // refused with an exception.
    EXPECT_TRUE(DomainError("HTTP", 500, nullptr).userInfo().is_object());
    EXPECT_THROW(DomainError("HTTP", 500, nlohmann::json::array({1, 2})), std::invalid_argument);
    try {
        throw DomainError("HTTP", 503);
    } catch (const std::exception& e) {
        // Caught through the base class, what() must still give the full text.
        EXPECT_STREQ(e.what(), "The operation couldn\u2019t be completed. (HTTP error 503.)");
    }
}

} // namespace
} // namespace platform::foundation
