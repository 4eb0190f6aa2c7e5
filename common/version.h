#pragma once
// The one version of every program. TAVRINE_VERSION is defined by the build from
// project(VERSION) in the top CMakeLists.txt: change the version there and nowhere else.
// The texts are macros so that other string literals can embed them at compile time.

#ifndef TAVRINE_VERSION
#error "TAVRINE_VERSION comes from the build (project VERSION in CMakeLists.txt)"
#endif

// The product as the user reads it, e.g. in "… 没有运行".
#define TAVRINE_PRODUCT_LABEL "Tavrine工作台 V" TAVRINE_VERSION

namespace tav {

inline constexpr const char* VERSION = TAVRINE_VERSION;
// What /health answers and what the bridge requires of the desk it talks to.
inline constexpr const char* VERSION_LABEL = "V" TAVRINE_VERSION;

}  // namespace tav
