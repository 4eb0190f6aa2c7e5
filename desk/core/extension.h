#pragma once
#include <filesystem>

namespace tav {

// Checks every file that resource_manifest.json lists against its SHA-256; throws UserError.
void verify_bundled_extension(const std::filesystem::path& resource_dir);

// Verifies, then merges bundled_extension into <data_root>/extension/<version folder>: changed
// files are replaced through a temporary name, unchanged ones are left alone, extra ones stay.
void install_extension(const std::filesystem::path& resource_dir, const std::filesystem::path& data_root);

std::filesystem::path extension_root(const std::filesystem::path& data_root);

}  // namespace tav
