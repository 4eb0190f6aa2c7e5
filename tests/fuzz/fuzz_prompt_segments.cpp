// Prompt segmenting: episodes from a folder name, lines, segment and count markers.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

#include "desk/core/user_error.h"
#include "desk/projects/segments.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string folder = input.ConsumeRandomLengthString(64);
  const std::string prompt = input.ConsumeRemainingBytesAsString();

  const std::vector<long long> episodes = tav::episodes_from_group_name(folder);
  // An episode list from a folder name longer than 201 entries aborts the run.
  if (episodes.size() > 201) std::abort();
  (void)tav::split_prompt_lines(prompt);
  // A UserError counts as a refusal. Any other exception escapes to the fuzzer as a failure.
  try {
    const tav::PromptSegments found = tav::segments_from_prompt(prompt, folder);
    for (std::size_t i = 1; i < found.segments.size(); ++i) {
      // Segments must come in non-decreasing global_segment order. Equal neighbours pass.
      if (found.segments[i - 1].global_segment > found.segments[i].global_segment) std::abort();
    }
    for (const tav::Segment& s : found.segments) {
      // Every segment found must carry a label.
      if (s.label.empty()) std::abort();
      (void)tav::segment_json(s).dump();
    }
  } catch (const tav::UserError&) {
  }
  return 0;
}
