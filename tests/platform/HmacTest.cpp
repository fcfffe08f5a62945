/*
 * Checks keyed hashing, password-based key derivation and constant-time comparison against fixed
 * answers and boundary inputs. Text goes in as byte spans through one helper. Results come back as
 * optionals, so the tests check that a value is there before they turn it into lowercase hex and
 * compare.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto/Hmac.hpp"
#include "platform/crypto/Sha256.hpp"

namespace platform::crypto {
namespace {

// The span borrows the characters and leaves out the terminating NUL. The tests pass string
// literals, which outlive each call; a temporary std::string would have to live until the call
// returns.
std::span<const std::uint8_t> bytesOf(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(HmacTest, HmacSha256KnownVector) {
    auto mac = hmacSha256(bytesOf("Jefe"), bytesOf("what do ya want for nothing?"));
    ASSERT_TRUE(mac);
    EXPECT_EQ(lowerHex(*mac), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_TRUE(hmacSha256({}, {})) << "an empty key and message are valid";
}

TEST(HmacTest, Pbkdf2KnownVectors) {
    struct Case {
        std::string_view password, salt;
        std::uint32_t iterations;
        std::size_t length;
        std::string_view hex;
    };
    const Case cases[] = {
        {"password", "salt", 1, 32, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
        {"password", "salt", 2, 32, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
        {"password", "salt", 4096, 32, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
        // Longer than one block of the hash.
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 40,
         "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
    };
    // The last case asks for 40 bytes while one SHA-256 output is 32, so the key takes one full
    // block and the first 8 bytes of a second, giving 80 hex digits.
    for (const auto& c : cases) {
        auto key = pbkdf2HmacSha256(bytesOf(c.password), bytesOf(c.salt), c.iterations, c.length);
        // The assertion stops the test before an empty result is dereferenced on the next line.
        ASSERT_TRUE(key) << c.iterations;
        EXPECT_EQ(lowerHex(*key), c.hex) << c.password << " " << c.iterations;
    }
}

TEST(HmacTest, Pbkdf2RefusesWhatItCannotDerive) {
    EXPECT_FALSE(pbkdf2HmacSha256(bytesOf("password"), bytesOf("salt"), 0, 32)) << "no rounds";
    EXPECT_FALSE(pbkdf2HmacSha256(bytesOf("password"), bytesOf("salt"), 0xFFFFFFFFu, 32))
        << "more rounds than the library counts";
    EXPECT_FALSE(pbkdf2HmacSha256(bytesOf("password"), bytesOf("salt"), 1, 0)) << "nothing to derive";
    EXPECT_TRUE(pbkdf2HmacSha256({}, bytesOf("salt"), 1, 32)) << "an empty password is a password";
}

TEST(HmacTest, ConstantTimeEqualComparesSizeAndBytes) {
    const std::vector<std::uint8_t> a{1, 2, 3}, same{1, 2, 3}, last{1, 2, 4}, shorter{1, 2};
    EXPECT_TRUE(constantTimeEqual(a, same));
    EXPECT_FALSE(constantTimeEqual(a, last));
    // The shorter vector is a prefix of the first, so this fails on size and not on a differing
    // byte.
    EXPECT_FALSE(constantTimeEqual(a, shorter));
    EXPECT_TRUE(constantTimeEqual({}, {}));
}

} // namespace
} // namespace platform::crypto
