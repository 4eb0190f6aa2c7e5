#pragma once
// Digests, HMAC, signature check and secure random numbers on OpenSSL's libcrypto.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace tav {

// Lower-case hex SHA-256 of a file, read in 1 MiB blocks; throws filesystem_error when unreadable.
std::string sha256_file(const std::filesystem::path& path);
std::string sha256_hex(std::string_view bytes);

// Incremental SHA-256 for data that arrives in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  // Lower-case hex of everything given so far; call once.
  std::string hex_digest();

 private:
  evp_md_ctx_st* ctx_;
};
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

std::string to_hex(const unsigned char* data, std::size_t size);

// Cryptographically secure random bytes; throws std::runtime_error when the source fails.
std::vector<unsigned char> random_bytes(std::size_t count);
std::string random_hex(std::size_t byte_count);
std::string uuid4();

// Base64url (RFC 4648 section 5) without padding; decoding accepts missing or present "=" padding
// and gives nothing for any other character or an impossible length.
std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

// A P-256 public key as its two 32-byte big-endian affine coordinates.
struct P256PublicKey {
  std::string x;
  std::string y;
};

// ECDSA over P-256 with SHA-256 of `message`. A signature of exactly 64 bytes is the raw pair
// r || s; any other length is taken as DER. False on any failure: invalid key, undecodable
// signature or mismatch.
bool ecdsa_p256_verify(const P256PublicKey& key, std::string_view message, std::string_view signature);

// Constant-time equality of two byte strings (length leaks, contents do not).
bool constant_time_equals(std::string_view a, std::string_view b);

}  // namespace tav
