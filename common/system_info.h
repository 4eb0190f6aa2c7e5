#pragma once
// What a support person asks first: which system the program runs on.
#include <string>

namespace tav {

// "Windows 10.0.19045" or "Linux 6.1.0-18-amd64 x86_64".
std::string system_description();

}  // namespace tav
