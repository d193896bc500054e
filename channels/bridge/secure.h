#pragma once

// "bridge/secure": sealing and opening the module's key bytes with the
// current user's data protection.
namespace vantor::bridge::secure {

inline constexpr char kChannel[] = "bridge/secure";

inline constexpr char kProtect[] = "protect";
inline constexpr char kUnprotect[] = "unprotect";
// The bytes to seal or open; the reply is the other form of them.
inline constexpr char kDataKey[] = "data";

// Error codes: sealing failed; the bytes were read and do not open (only
// this one says the key itself is bad).
inline constexpr char kProtectFailed[] = "protect_failed";
inline constexpr char kUnreadable[] = "unreadable";

}  // namespace vantor::bridge::secure
