#pragma once
// Digests, HMAC, signature check and secure random numbers on OpenSSL's libcrypto.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

// Lower-case hex SHA-256 of a file, read in 1 MiB blocks; throws filesystem_error when unreadable.
std::string sha256_file(const std::filesystem::path& path);
std::string sha256_hex(std::string_view bytes);
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

std::string to_hex(const unsigned char* data, std::size_t size);

// Cryptographically secure random bytes; throws std::runtime_error when the source fails.
std::vector<unsigned char> random_bytes(std::size_t count);
std::string random_hex(std::size_t byte_count);
std::string uuid4();

// Constant-time equality of two byte strings (length leaks, contents do not).
bool constant_time_equals(std::string_view a, std::string_view b);

}  // namespace tav
