#pragma once
#include <string>
#include <vector>

namespace tav::updater {

// The whole program: parse, wait, install. Returns the exit status (0 done, 1 failed with the
// error file written, 2 command line incomplete or malformed).
int run_updater(const std::vector<std::string>& arguments);

}  // namespace tav::updater
