/*
 * Holds an OpenSSL P-256 key generated on construction and freed on destruction. It exposes the
 * public point as two 32-byte coordinates and the private key as PEM. It also produces ECDSA
 * signatures over SHA-256, either in DER or as raw r||s. `sign_raw` builds on `sign_der` by
 * parsing the DER signature and padding each integer to 32 bytes. Copying is deleted, so the key
 * is freed exactly once.
 */
#include "tests/unit/update/test_key.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdexcept>

namespace tav::testing {

struct TestKey::Impl {
  EVP_PKEY* key = nullptr;
};

TestKey::TestKey() : impl_(std::make_unique<Impl>()) {
  // A failed generation throws, so every other method can assume a key is present.
  impl_->key = EVP_EC_gen("P-256");
  if (!impl_->key) throw std::runtime_error("P-256 key generation failed");
}

TestKey::~TestKey() { EVP_PKEY_free(impl_->key); }

namespace {

// Reads one coordinate of the public point and left-pads it to 32 bytes. A coordinate whose top
// byte is zero, 31 significant bytes, gets one zero byte in front, so the width stays fixed.
std::string coordinate(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) throw std::runtime_error("no coordinate");
  std::string out(32, '\0');
  BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), 32);
  BN_free(bn);
  return out;
}

}  // namespace

P256PublicKey TestKey::public_key() const {
  return {coordinate(impl_->key, OSSL_PKEY_PARAM_EC_PUB_X), coordinate(impl_->key, OSSL_PKEY_PARAM_EC_PUB_Y)};
}

std::string TestKey::sign_der(std::string_view message) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::size_t length = 0;
  std::string out;
  // The first `EVP_DigestSign` call, with a null buffer, only reports a maximum length; the second
  // writes the signature.
  if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, impl_->key) == 1 &&
      EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(message.data()), message.size()) ==
          1) {
    out.resize(length);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(out.data()), &length,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    // DER signature length varies, so the string is shrunk to the length actually written.
    out.resize(length);
  }
  EVP_MD_CTX_free(ctx);
  // Any failure leaves out empty, and the context has already been freed on both paths before the
  // throw.
  if (out.empty()) throw std::runtime_error("signing failed");
  return out;
}

std::string TestKey::sign_raw(std::string_view message) const {
  const std::string der = sign_der(message);
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  // Parses the DER back into r and s; r fills the first 32 bytes and s the last 32, each
  // zero-padded on the left.
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  if (!sig) throw std::runtime_error("bad DER");
  std::string out(64, '\0');
  BN_bn2binpad(ECDSA_SIG_get0_r(sig), reinterpret_cast<unsigned char*>(out.data()), 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(sig), reinterpret_cast<unsigned char*>(out.data()) + 32, 32);
  ECDSA_SIG_free(sig);
  return out;
}

std::string TestKey::private_pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, impl_->key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  // The data pointer refers into the BIO's own buffer, so the bytes are copied into out before the
  // BIO is freed.
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

}  // namespace tav::testing
