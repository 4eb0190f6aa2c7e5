#include "common/zip_writer.h"

#include <zip.h>

#include <deque>
#include <system_error>

#include "common/paths.h"
#include "common/zip_reader.h"

namespace tav {

namespace fs = std::filesystem;

struct ZipWriter::Impl {
  fs::path path;
  zip_t* archive = nullptr;
  std::deque<std::string> contents;  // libzip reads them at close
};

namespace {

// A system failure keeps its errno, so the user reads it in Chinese; libzip's own text stays for
// the rest.
[[noreturn]] void fail(const zip_error_t* error, const fs::path& path) {
  if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0) {
    throw fs::filesystem_error(zip_error_strerror(const_cast<zip_error_t*>(error)), path,
                               std::error_code(zip_error_code_system(error), std::generic_category()));
  }
  throw ZipError(std::string(zip_error_strerror(const_cast<zip_error_t*>(error))) + ": " + path_text(path));
}

}  // namespace

ZipWriter::ZipWriter(const fs::path& archive) : impl_(std::make_unique<Impl>()) {
  impl_->path = archive;
  int code = 0;
  impl_->archive = zip_open(path_text(archive).c_str(), ZIP_CREATE | ZIP_EXCL, &code);
  if (impl_->archive) return;
  if (code == ZIP_ER_EXISTS)
    throw fs::filesystem_error("exists", archive, std::make_error_code(std::errc::file_exists));
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  // zip_open reports a system failure only later, at close; here it names the code alone.
  const std::string message = zip_error_strerror(&error);
  zip_error_fini(&error);
  throw ZipError(message + ": " + path_text(archive));
}

ZipWriter::~ZipWriter() {
  if (impl_->archive) zip_discard(impl_->archive);
}

void ZipWriter::add(const std::string& name, std::string content) {
  impl_->contents.push_back(std::move(content));
  const std::string& bytes = impl_->contents.back();
  zip_source_t* source = zip_source_buffer(impl_->archive, bytes.data(), bytes.size(), 0);
  if (!source) fail(zip_get_error(impl_->archive), impl_->path);
  const zip_int64_t index = zip_file_add(impl_->archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0) {
    zip_source_free(source);
    fail(zip_get_error(impl_->archive), impl_->path);
  }
}

void ZipWriter::close() {
  if (zip_close(impl_->archive) != 0) fail(zip_get_error(impl_->archive), impl_->path);  // the destructor discards
  impl_->archive = nullptr;
}

}  // namespace tav
