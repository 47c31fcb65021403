/*
 * Wraps OpenSSL to make random tokens and UUIDs, digests, text encodings and password hashes. Raw
 * bytes travel in std::string and may contain zeros, so lengths come from size(). The random
 * helpers draw on randomBytes, and hashPassword and verifyPassword share pbkdf2 and a
 * self-describing text format. A failing OpenSSL random, digest or key-derivation call throws,
 * while malformed stored text makes verifyPassword return false.
 */
#include "crypto_util.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <regex>
#include <stdexcept>
#include <vector>

namespace demo {
namespace {

// Enough to make offline guessing slow while keeping a sign-in well under a
// tenth of a second on a development machine.
constexpr int kPasswordIterations = 60000;
constexpr std::size_t kSaltBytes = 16;
// Matches the SHA-256 output size. verifyPassword refuses stored digests of another length, so
// changing this would invalidate existing hashes.
constexpr std::size_t kDigestBytes = 32;

// Throws when the source fails, because returning the zero-filled buffer would yield predictable
// tokens and salts.
std::string randomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), static_cast<int>(count)) != 1) {
    throw std::runtime_error("random source failed");
  }
  return bytes;
}

// Returns an empty string for malformed input as well as for empty input. A 16-byte salt is 24
// characters ending in "==": the decoder reports 18 bytes, and dropping two for the padding gives
// 16 again.
std::string base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return {};
  std::vector<unsigned char> out(text.size() / 4 * 3 + 1);
  const int written = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(text.data()),
                                      static_cast<int>(text.size()));
  if (written < 0) return {};
  std::size_t length = static_cast<std::size_t>(written);
  // EVP_DecodeBlock counts padding bytes as data; drop them again.
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) --length;
  return std::string(reinterpret_cast<const char *>(out.data()), length);
}

// The iteration count is a parameter so that verification can repeat the count stored with a hash.
std::string pbkdf2(std::string_view password, std::string_view salt, int iterations) {
  std::string digest(kDigestBytes, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char *>(salt.data()), static_cast<int>(salt.size()),
                        iterations, EVP_sha256(), static_cast<int>(digest.size()),
                        reinterpret_cast<unsigned char *>(digest.data())) != 1) {
    throw std::runtime_error("password hashing failed");
  }
  return digest;
}

}  // namespace

std::string randomToken(std::size_t byteCount) { return base64UrlEncode(randomBytes(byteCount)); }

std::string randomHex(std::size_t byteCount) { return hexEncode(randomBytes(byteCount)); }

std::string randomUuid() {
  std::string bytes = randomBytes(16);
  // Puts version 4 in the high half of byte 6: 0xff becomes 0x4f.
  bytes[6] = static_cast<char>((static_cast<unsigned char>(bytes[6]) & 0x0f) | 0x40);
  // Sets the top two bits of byte 8 to binary 10, so its first hex digit is 8, 9, a or b, as
  // isCanonicalUuid expects.
  bytes[8] = static_cast<char>((static_cast<unsigned char>(bytes[8]) & 0x3f) | 0x80);
  const std::string hex = hexEncode(bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

std::string sha256Bytes(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("digest failed");
  }
  return std::string(reinterpret_cast<const char *>(digest.data()), length);
}

std::string sha256Hex(std::string_view data) { return hexEncode(sha256Bytes(data)); }

// SHAKE256 has extendable output, so a shorter result is a prefix of a longer one from the same
// seed. Anyone who knows the seed can reproduce the bytes.
std::string deterministicBytes(std::string_view seed, std::size_t count) {
  std::string bytes(count, '\0');
  if (count == 0) return bytes;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_shake256(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), seed.data(), seed.size()) != 1 ||
      EVP_DigestFinalXOF(context.get(), reinterpret_cast<unsigned char *>(bytes.data()), count) != 1) {
    throw std::runtime_error("cannot derive bytes");
  }
  return bytes;
}

std::string base64Encode(std::string_view data) {
  // Four characters per started group of three bytes, plus the NUL that EVP_EncodeBlock appends:
  // 32 bytes need 44 + 1. The returned count leaves the NUL out.
  std::vector<unsigned char> out(4 * ((data.size() + 2) / 3) + 1);
  const int written = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char *>(data.data()),
                                      static_cast<int>(data.size()));
  return std::string(reinterpret_cast<const char *>(out.data()), static_cast<std::size_t>(written));
}

std::string hexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type matters: a negative char would shift to a negative index for bytes from 0x80
  // up.
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0x0f]);
  }
  return out;
}

// Thirty-two bytes encode to 44 characters with one "=", so the result has 43.
std::string base64UrlEncode(std::string_view data) {
  std::string text = base64Encode(data);
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

// The iteration count and salt are stored in the text, so raising kPasswordIterations leaves older
// hashes verifiable.
std::string hashPassword(std::string_view password) {
  const std::string salt = randomBytes(kSaltBytes);
  return "pbkdf2_sha256$" + std::to_string(kPasswordIterations) + "$" + base64Encode(salt) + "$" +
         base64Encode(pbkdf2(password, salt, kPasswordIterations));
}

bool verifyPassword(std::string_view password, std::string_view stored) {
  static const std::regex kFormat(R"(^pbkdf2_sha256\$([0-9]{4,7})\$([A-Za-z0-9+/=]+)\$([A-Za-z0-9+/=]+)$)");
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_match(stored.begin(), stored.end(), match, kFormat)) return false;
  // The pattern allows four to seven digits, so the number fits an int and the work is bounded at
  // 9999999 rounds.
  const int iterations = std::stoi(match[1].str());
  const std::string salt = base64Decode(match[2].str());
  const std::string expected = base64Decode(match[3].str());
  if (salt.empty() || expected.size() != kDigestBytes) return false;
  const std::string actual = pbkdf2(password, salt, iterations);
  // Comparison time does not depend on where the digests differ. Both are kDigestBytes long by
  // now, so the read stays in bounds.
  return CRYPTO_memcmp(actual.data(), expected.data(), kDigestBytes) == 0;
}

bool isCanonicalUuid(std::string_view text) {
  static const std::regex kPattern("^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$",
                                   std::regex::icase);
  // Accepts versions 1 to 5 in either letter case. The length test spares the regex from running
  // on long input.
  return text.size() == 36 && std::regex_match(text.begin(), text.end(), kPattern);
}

void throwOpenSslError(const std::string &what) {
  // Takes the oldest queued error and removes it from the queue; zero means that nothing was
  // queued.
  const unsigned long code = ERR_get_error();
  char reason[256] = "";
  if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
  throw std::runtime_error(what + (code != 0 ? std::string(": ") + reason : std::string()));
}

}  // namespace demo
