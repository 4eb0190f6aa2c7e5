#pragma once
// The few places where the bridge differs per platform.

namespace tav::bridge {

// Standard input and output as raw bytes; a closed output must not kill the process.
void prepare_stdio();

}  // namespace tav::bridge
