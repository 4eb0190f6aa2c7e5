#pragma once
// A P-256 key pair made for one test, signing the way a release publisher would.
#include <memory>
#include <string>
#include <string_view>

#include "common/crypto.h"

namespace tav::testing {

class TestKey {
 public:
  TestKey();
  ~TestKey();
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;

  P256PublicKey public_key() const;
  std::string sign_der(std::string_view message) const;
  std::string sign_raw(std::string_view message) const;  // r || s, 32 bytes each
  std::string private_pem() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tav::testing
