#pragma once
// The program tests start in place of the desk (tests/stand_in): it leaves "<argument count>|
// <working folder>" and a line end in launched.txt beside itself.
#include <filesystem>

namespace tav::testing {

std::filesystem::path stand_in_program();
// Where the stand-in installed as `program` leaves its line.
std::filesystem::path stand_in_marker(const std::filesystem::path& program);

}  // namespace tav::testing
