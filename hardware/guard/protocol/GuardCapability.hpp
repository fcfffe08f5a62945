#pragma once
// The resources a guard helper holds, as a set over an 8-bit raw value, and the helper's record of
// what it holds now.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "hardware/guard/protocol/GuardProtocol.hpp"

namespace quorvel {

// A set of resources; each member is itself a one-element set.
struct ResourceGuardCapability {
    std::uint8_t rawValue = 0;

    constexpr ResourceGuardCapability() = default;
    constexpr explicit ResourceGuardCapability(std::uint8_t raw) : rawValue(raw) {}
    constexpr ResourceGuardCapability(std::initializer_list<ResourceGuardCapability> members) {
        for (auto m : members) rawValue |= m.rawValue;
    }

    static const ResourceGuardCapability globe; // 1: the Globe key's system action
    static const ResourceGuardCapability slap;  // 2: the accelerometer

    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr bool contains(ResourceGuardCapability member) const {
        return (rawValue & member.rawValue) == member.rawValue;
    }

    // `union` is a keyword here.
    constexpr ResourceGuardCapability unionWith(ResourceGuardCapability other) const {
        return ResourceGuardCapability(std::uint8_t(rawValue | other.rawValue));
    }
    constexpr ResourceGuardCapability intersection(ResourceGuardCapability other) const {
        return ResourceGuardCapability(std::uint8_t(rawValue & other.rawValue));
    }
    constexpr ResourceGuardCapability symmetricDifference(ResourceGuardCapability other) const {
        return ResourceGuardCapability(std::uint8_t(rawValue ^ other.rawValue));
    }
    constexpr ResourceGuardCapability subtracting(ResourceGuardCapability other) const {
        return ResourceGuardCapability(std::uint8_t(rawValue & ~other.rawValue));
    }

    constexpr void formUnion(ResourceGuardCapability other) { *this = unionWith(other); }
    constexpr void formIntersection(ResourceGuardCapability other) { *this = intersection(other); }
    constexpr void formSymmetricDifference(ResourceGuardCapability other) {
        *this = symmetricDifference(other);
    }
    constexpr void subtract(ResourceGuardCapability other) { *this = subtracting(other); }

    // Whether the member was new, and the member as it is in the set afterwards.
    constexpr std::pair<bool, ResourceGuardCapability> insert(ResourceGuardCapability member) {
        if (contains(member)) return {false, member};
        formUnion(member);
        return {true, member};
    }
    // What of the member was in the set; none when nothing was.
    constexpr std::optional<ResourceGuardCapability> remove(ResourceGuardCapability member) {
        const auto removed = intersection(member);
        subtract(member);
        if (removed.isEmpty()) return std::nullopt;
        return removed;
    }
    // Inserts the member; what of it was already there, none when nothing was.
    constexpr std::optional<ResourceGuardCapability> update(ResourceGuardCapability member) {
        const auto present = intersection(member);
        formUnion(member);
        if (present.isEmpty()) return std::nullopt;
        return present;
    }

    constexpr bool isSubset(ResourceGuardCapability other) const { return subtracting(other).isEmpty(); }
    constexpr bool isSuperset(ResourceGuardCapability other) const { return other.isSubset(*this); }
    constexpr bool isDisjoint(ResourceGuardCapability other) const { return intersection(other).isEmpty(); }

    friend constexpr bool operator==(ResourceGuardCapability, ResourceGuardCapability) = default;
};

inline constexpr ResourceGuardCapability ResourceGuardCapability::globe{std::uint8_t{1}};
inline constexpr ResourceGuardCapability ResourceGuardCapability::slap{std::uint8_t{2}};

// What a helper holds now. Changed only by acquired, released and apply.
struct ResourceGuardCapabilityState {
    ResourceGuardCapability capabilities;

    void acquired(ResourceGuardCapability acquiredCapabilities);
    // Removes them only when the clean-up succeeded and at least one of them is held, so a failed
    // give-back keeps the resource on the list of what must still be restored.
    void released(ResourceGuardCapability releasedCapabilities, bool cleanupSucceeded);
    // The bookkeeping of one handled request.
    void apply(ResourceGuardMessage message, bool cleanupSucceeded);
    // What to restore after the application died, in order: the accelerometer, then the Globe key.
    std::vector<ResourceGuardCapability> crashCleanupOrder() const;

    friend bool operator==(const ResourceGuardCapabilityState&,
                           const ResourceGuardCapabilityState&) = default;
};

} // namespace quorvel
