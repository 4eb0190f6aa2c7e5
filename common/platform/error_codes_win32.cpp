/*
 * Translates a handful of Win32 error codes carried in the system category into portable std::errc
 * values, and returns std::nullopt for codes from any other category and for every code not
 * listed.
 */
#include <windows.h>

#include <optional>
#include <system_error>

namespace tav {

// Win32 codes the runtime's own table leaves without a portable condition, or maps too coarsely.
std::optional<std::errc> native_condition(const std::error_code& code) {
  // Only system_category values are Win32 codes; a generic-category errno with the same number
  // means something else.
  if (code.category() != std::system_category()) return std::nullopt;
  switch (static_cast<DWORD>(code.value())) {
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      return std::errc::permission_denied;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return std::errc::no_such_file_or_directory;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return std::errc::no_space_on_device;
    case ERROR_WRITE_PROTECT:
      return std::errc::read_only_file_system;
    // Sharing and lock violations mean another process holds the file, so both are reported as
    // busy.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return std::errc::device_or_resource_busy;
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
      return std::errc::executable_format_error;
    case ERROR_FILENAME_EXCED_RANGE:
      return std::errc::filename_too_long;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return std::errc::file_exists;
    case ERROR_DIR_NOT_EMPTY:
      return std::errc::directory_not_empty;
    case ERROR_DIRECTORY:
      return std::errc::not_a_directory;
    default:
      return std::nullopt;
  }
}

}  // namespace tav
