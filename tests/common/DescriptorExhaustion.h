#pragma once
// Runs this process out of file descriptors for as long as it lives: the soft RLIMIT_NOFILE drops
// to the lowest free descriptor, so the next accept (or any other new descriptor) fails with
// EMFILE, as it does in a program that has really used them all; the old limit comes back at the
// end. `spare` descriptors are left for the test's own clients, opened after it.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

// Present only where the undefined-behaviour sanitizer's runtime is linked in.
extern "C" void __ubsan_handle_dynamic_type_cache_miss() __attribute__((weak));

namespace quorvin::testing {

class DescriptorExhaustion {
public:
    // Why a process cannot be run out of descriptors here, or null. The undefined-behaviour
    // sanitizer checks a polymorphic object's type by probing memory through a pipe of its own; with
    // no descriptor left that probe fails, and it reports every object it meets first as invalid.
    static const char* unavailable() {
        return &__ubsan_handle_dynamic_type_cache_miss != nullptr
                   ? "the undefined-behaviour sanitizer needs descriptors of its own to check types"
                   : nullptr;
    }


    explicit DescriptorExhaustion(int spare = 0) {
        if (::getrlimit(RLIMIT_NOFILE, &m_saved) != 0) std::abort();
        const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (lowestFree < 0) std::abort();
        ::close(lowestFree);
        const rlimit exhausted{static_cast<rlim_t>(lowestFree + spare), m_saved.rlim_max};
        if (::setrlimit(RLIMIT_NOFILE, &exhausted) != 0) std::abort();
    }
    ~DescriptorExhaustion() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    DescriptorExhaustion(const DescriptorExhaustion&) = delete;
    DescriptorExhaustion& operator=(const DescriptorExhaustion&) = delete;

private:
    rlimit m_saved{};
};

// The processor time all threads of this process have used so far: a thread that spins on a
// failing call shows here, one that waits does not.
inline std::chrono::nanoseconds processCpuTime() {
    timespec used{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

}  // namespace quorvin::testing
