/*
 * Thin wrappers over OpenSSL's libcrypto: SHA-256 of bytes, files and streamed pieces,
 * HMAC-SHA-256, secure random bytes and UUIDs, unpadded base64url, and ECDSA P-256 verification.
 * Every digest comes back as lower-case hex through to_hex. Verification builds a checked EVP_PKEY
 * from the raw x and y coordinates, turns a 64-byte r||s signature into DER, and clears OpenSSL's
 * error queue before it returns.
 */
#include "common/crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace tav {

// Each byte becomes two digits, high nibble first, so 0xAB gives "ab" and the output is twice the
// input length.
std::string to_hex(const unsigned char* data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 0x0F];
  }
  return out;
}

std::string sha256_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // An ifstream failure need not set errno, so ENOENT is used when it is zero.
    throw std::filesystem::filesystem_error("cannot read", path,
                                            std::error_code(errno ? errno : ENOENT, std::generic_category()));
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 unavailable");
  std::vector<char> block(1048576);
  // The last read stops short of a full block and sets eof, so gcount decides how much is hashed:
  // a 2.5 MiB file is hashed as 1, 1 and 0.5 MiB.
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const std::streamsize got = in.gcount();
    if (got > 0) EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(got));
  }
  // Reaching the end of the file also leaves the stream failed; only badbit marks a real read
  // error.
  if (in.bad()) {
    throw std::filesystem::filesystem_error("cannot read", path, std::error_code(EIO, std::generic_category()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  return to_hex(digest, length);
}

std::string sha256_hex(std::string_view bytes) {
  // Fetched once: looking the algorithm up by name on every call cost as much as hashing a prompt.
  // (No context kept per thread: MinGW's runtime crashed running such destructors at thread exit.)
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  if (sha256 == nullptr || EVP_Digest(bytes.data(), bytes.size(), digest, nullptr, sha256, nullptr) != 1) {
    throw std::runtime_error("SHA-256 unavailable");
  }
  return to_hex(digest, sizeof digest);
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  // A throwing constructor runs no destructor, so the context is freed here before the throw.
  if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx_);
    throw std::runtime_error("SHA-256 unavailable");
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()); }

// The digest is finalized without reinitializing the context, so this belongs after the last
// update and is called once.
std::string Sha256::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx_, digest, &length);
  return to_hex(digest, length);
}

std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), digest, &length);
  return to_hex(digest, length);
}

std::vector<unsigned char> random_bytes(std::size_t count) {
  std::vector<unsigned char> out(count);
  // A count of zero returns an empty vector without calling the random source.
  if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
    throw std::runtime_error("secure random source failed");
  }
  return out;
}

std::string random_hex(std::size_t byte_count) {
  const auto bytes = random_bytes(byte_count);
  return to_hex(bytes.data(), bytes.size());
}

std::string uuid4() {
  auto b = random_bytes(16);
  // Sets the version nibble to 4 and the top two variant bits to 10, as random (version 4) UUIDs
  // require; the 32 hex digits are then grouped 8-4-4-4-12.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  const std::string h = to_hex(b.data(), b.size());
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

std::string base64url_encode(std::string_view bytes) {
  // EVP_EncodeBlock writes four characters for each started group of three bytes plus a closing
  // NUL. So 5 bytes need 8 characters in a 9-byte buffer, and the returned 8 trims the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (auto& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // Once padding is gone, a remainder of 1 cannot occur: one leftover character holds only 6 bits,
  // less than a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string standard(text);
  for (auto& c : standard) {
    if (c == '-') {
      c = '+';
    } else if (c == '_') {
      c = '/';
    } else if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
      return std::nullopt;
    }
  }
  // EVP_DecodeBlock needs whole groups of four, so the '=' padding is put back; 7 characters get
  // one.
  const std::size_t padding = (4 - standard.size() % 4) % 4;
  standard.append(padding, '=');
  std::string out(standard.size() / 4 * 3, '\0');
  const int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(standard.data()), static_cast<int>(standard.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts a zero byte for each '=' it decoded, and these are subtracted: 8
  // characters with one pad give n = 6, so 5 bytes are kept.
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

PkeyPtr p256_public_key(const P256PublicKey& key) {
  PkeyPtr none(nullptr, &EVP_PKEY_free);
  if (key.x.size() != 32 || key.y.size() != 32) return none;
  std::string point = "\x04" + key.x + key.y;  // uncompressed point encoding
  char group[] = "prime256v1";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                         OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
                         OSSL_PARAM_construct_end()};
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr),
                                                                  &EVP_PKEY_CTX_free);
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    return none;
  }
  PkeyPtr pkey(raw, &EVP_PKEY_free);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> check(EVP_PKEY_CTX_new_from_pkey(nullptr, raw, nullptr),
                                                                    &EVP_PKEY_CTX_free);
  // The public check rejects a point that is not a valid key for the group before any signature is
  // checked against it.
  if (!check || EVP_PKEY_public_check(check.get()) != 1) return none;
  return pkey;
}

// r || s (32 bytes each, big-endian) as the DER SEQUENCE of two INTEGERs.
std::string der_from_raw(std::string_view raw) {
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), &ECDSA_SIG_free);
  if (!sig) return {};
  BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), 32, nullptr);
  BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()) + 32, 32, nullptr);
  // ECDSA_SIG_set0 takes r and s only when it succeeds, so on failure they are freed here. The
  // empty result then makes the caller report a mismatch.
  if (!r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return {};
  }
  unsigned char* der = nullptr;
  const int n = i2d_ECDSA_SIG(sig.get(), &der);
  if (n <= 0) return {};
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  return out;
}

bool verify_der(EVP_PKEY* key, std::string_view message, std::string_view der) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace

bool ecdsa_p256_verify(const P256PublicKey& key, std::string_view message, std::string_view signature) {
  bool ok = false;
  if (PkeyPtr pkey = p256_public_key(key)) {
    // Only the length decides the format, so a DER signature of exactly 64 bytes would be read as
    // raw r||s.
    const std::string der = signature.size() == 64 ? der_from_raw(signature) : std::string(signature);
    ok = !der.empty() && verify_der(pkey.get(), message, der);
  }
  // A refused signature leaves entries in OpenSSL's per-thread queue; later calls must not see them.
  ERR_clear_error();
  return ok;
}

bool constant_time_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Two empty views count as equal without calling CRYPTO_memcmp, whose pointers could then be
  // null.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tav
