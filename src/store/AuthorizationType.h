#pragma once
// The sign-in state derived from the stored settings: a set of flags (AuthorizationType) and the plain
// status (AuthorizationStatus) the back end and the screens decide by.
#include <cstdint>
#include <initializer_list>

struct AuthorizationType {
    std::uint64_t rawValue = 0;

    constexpr AuthorizationType() = default;
    constexpr explicit AuthorizationType(std::uint64_t raw) : rawValue(raw) {}
    // The union of the members.
    constexpr AuthorizationType(std::initializer_list<AuthorizationType> members) {
        for (auto m : members) rawValue |= m.rawValue;
    }

    // No token stored: the empty set, so every value contains it.
    static const AuthorizationType Unauthorized;
    static const AuthorizationType Anonimous;  // an anonymous token
    static const AuthorizationType Mobile;     // signed in with a phone number and an SMS code
    static const AuthorizationType Facebook;   // signed in with a Facebook account
    static const AuthorizationType Flushed;    // a signed-in user's token was rejected and replaced

    constexpr bool contains(AuthorizationType member) const { return (rawValue & member.rawValue) == member.rawValue; }
    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr bool isSubsetOf(AuthorizationType other) const { return (rawValue & ~other.rawValue) == 0; }
    constexpr bool isSupersetOf(AuthorizationType other) const { return other.isSubsetOf(*this); }
    constexpr bool isDisjointWith(AuthorizationType other) const { return (rawValue & other.rawValue) == 0; }
    constexpr AuthorizationType unionWith(AuthorizationType other) const { return AuthorizationType(rawValue | other.rawValue); }
    constexpr AuthorizationType intersection(AuthorizationType other) const { return AuthorizationType(rawValue & other.rawValue); }
    constexpr AuthorizationType subtracting(AuthorizationType other) const { return AuthorizationType(rawValue & ~other.rawValue); }
    constexpr AuthorizationType operator|(AuthorizationType other) const { return unionWith(other); }
    constexpr AuthorizationType operator&(AuthorizationType other) const { return intersection(other); }
    constexpr bool operator==(const AuthorizationType&) const = default;
};

inline constexpr AuthorizationType AuthorizationType::Unauthorized(std::uint64_t{0});
inline constexpr AuthorizationType AuthorizationType::Anonimous(std::uint64_t{1});
inline constexpr AuthorizationType AuthorizationType::Mobile(std::uint64_t{2});
inline constexpr AuthorizationType AuthorizationType::Facebook(std::uint64_t{4});
inline constexpr AuthorizationType AuthorizationType::Flushed(std::uint64_t{8});

enum class AuthorizationStatus { Unauthorized, Anonimous, Authorized };
