#pragma once
// The owners of the record lists (accounts, videos, jobs, projects, scheduler settings) let
// tests seed and inspect their records through tav::testing::RecordSeam, which only the test
// support defines. Production code asks the owners through their views and operations.

namespace tav::testing {
struct RecordSeam;
}  // namespace tav::testing
