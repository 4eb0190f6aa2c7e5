/*
 * Locates the built tavrine_stand_in program in the build's binary folder, and the launched.txt
 * marker it leaves beside itself wherever it was copied.
 */
#include "tests/support/stand_in_program.h"

#include "common/process.h"

#ifndef TAVRINE_BIN_DIR
#error "TAVRINE_BIN_DIR must name the built programs"
#endif

namespace tav::testing {

std::filesystem::path stand_in_program() {
  return std::filesystem::path(TAVRINE_BIN_DIR) / program_file_name("tavrine_stand_in");
}

std::filesystem::path stand_in_marker(const std::filesystem::path& program) {
  return program.parent_path() / "launched.txt";
}

}  // namespace tav::testing
