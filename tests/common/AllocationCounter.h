#pragma once
// Counts the allocations a program makes, for the checks that a real-time path allocates nothing
// once it is set up. A program that includes this header also compiles AllocationCounter.cpp, which
// replaces the C allocator (glibc lets a program interpose it), so that allocations made through
// operator new and through C libraries such as the resampler count alike. Compare a count before
// and after the path; a sanitizer's allocator counts differently, so sanitizer builds leave such
// programs out.
#include <cstdint>

namespace quorvin::testing {

std::uint64_t processAllocations() noexcept;   // by every thread since the program started
std::uint64_t threadAllocations() noexcept;    // by the calling thread since it started

}  // namespace quorvin::testing
