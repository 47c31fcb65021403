#pragma once

#include <string>
#include <string_view>

// Small wrappers over OpenSSL for the service's secrets: random tokens,
// digests and salted password hashes. Nothing here stores a secret in clear.
namespace demo {

// `byteCount` random bytes from the OpenSSL CSPRNG, URL-safe Base64 without padding.
std::string randomToken(std::size_t byteCount = 32);
// Random lower-case hexadecimal text of `byteCount` bytes.
std::string randomHex(std::size_t byteCount);
// A random RFC 4122 version-4 UUID in canonical lower-case form.
std::string randomUuid();

std::string sha256Hex(std::string_view data);
// The 32 raw bytes of the SHA-256 digest of `data`.
std::string sha256Bytes(std::string_view data);
// `count` bytes that look random but depend only on `seed` (SHAKE256 output);
// the same seed always gives the same bytes.
std::string deterministicBytes(std::string_view seed, std::size_t count);
std::string base64Encode(std::string_view data);
// Lower-case hexadecimal text of `bytes`.
std::string hexEncode(std::string_view bytes);
std::string base64UrlEncode(std::string_view data);

// "pbkdf2_sha256$<iterations>$<salt b64>$<digest b64>"; a fresh salt per call.
std::string hashPassword(std::string_view password);
// Constant-time check of `password` against a value made by hashPassword;
// false for any malformed stored value.
bool verifyPassword(std::string_view password, std::string_view stored);

bool isCanonicalUuid(std::string_view text);

// Throws std::runtime_error: `what`, then the reason of the last OpenSSL
// error queued on this thread, if any.
[[noreturn]] void throwOpenSslError(const std::string &what);

}  // namespace demo
