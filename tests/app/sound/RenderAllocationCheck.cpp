// Counts every allocation of the process while the audio-thread paths run: the presentation, the
// rate bridge, the ring and the mailbox must not allocate once they are set up.
#include "app/sound/NativeAudioPresentation.h"
#include "app/sound/RateBridge.h"
#include "app/platform/audio/ring/CallbackMailbox.h"
#include "app/platform/audio/ring/StereoRing.h"
#include "tests/app/sound/StereoBlock.h"

#include <atomic>
#include <gtest/gtest.h>

// The C allocator is replaced (glibc lets a program interpose it), so that allocations of C
// libraries such as the resampler count as well as those of operator new, which allocates through it.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {
std::atomic<std::uint64_t> g_allocations{0};
void count() { g_allocations.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

extern "C" {
void* malloc(std::size_t size) {
    count();
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
    count();
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
    count();
    return __libc_realloc(p, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    count();
    return __libc_memalign(alignment, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    count();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    count();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return 12;   // ENOMEM
    *out = p;
    return 0;
}
void free(void* p) {
    __libc_free(p);
}
}

using namespace quorvin::sound;
using quorvin::sound::testing::Layout;
using quorvin::sound::testing::StereoBlock;

namespace {

std::uint64_t allocations() {
    return g_allocations.load(std::memory_order_relaxed);
}

}  // namespace

TEST(RenderAllocation, countsAllocationsAtAll) {
    const std::uint64_t before = allocations();
    static int* volatile sink = nullptr;
    sink = new int(3);
    delete sink;
    void* raw = malloc(16);
    free(raw);
    EXPECT_EQ(allocations(), before + 2) << "the counter must see allocations for the other checks to mean anything";
}

TEST(RenderAllocation, presentingASecondOfMusicAllocatesNothing) {
    NativeAudioPresentation presentation({-4.5f, 2, -3, 2500, 0.7f}, 48000);
    presentation.apply({-2, 1, -1, 6000, 0.3f});   // a hand-over pending for the audio thread
    presentation.music().fade(2.0);
    StereoBlock block(128, Layout::interleaved);
    const std::uint64_t before = allocations();
    bool ok = true;
    for (int i = 0; i < 375; ++i) {
        block.fill(0.25f);
        ok = presentation.present(block.list()) && ok;
    }
    EXPECT_EQ(allocations(), before);
    EXPECT_TRUE(ok);
}

TEST(RenderAllocation, rateBridgeRingAndMailboxAllocateNothingPerCycle) {
    RateBridge converting(128, 44100, 48000);
    RateBridge direct(128, 48000, 48000);
    Processor processor(true, 48000);
    StereoRing* ring = createStereoRing(4096);
    CallbackMailbox* mailbox = mailboxCreate();
    StereoBlock in(118, Layout::planar);
    StereoBlock block(128, Layout::planar);
    StereoBlock out(128, Layout::interleaved);
    in.fill(0.25f);
    block.fill(0.25f);
    // Reach the converter's pre-roll.
    for (int i = 0; i < 40; ++i) {
        converting.write(in.list());
        converting.render(out.list(), processor);
    }
    ASSERT_TRUE(converting.primed());

    const std::uint64_t before = allocations();
    bool ok = true;
    for (int i = 0; i < 375; ++i) {
        ok = converting.write(in.list()) && ok;
        ok = converting.write(in.list()) && ok;
        ok = converting.render(out.list(), processor) && ok;
        ok = direct.write(block.list()) && direct.render(out.list(), processor) && ok;
        ok = stereoRingWrite(ring, block.list()) && ok;
        stereoRingRead(ring, out.list());
        mailboxRecordStage(mailbox, 0, out.list());
    }
    EXPECT_EQ(allocations(), before);
    EXPECT_TRUE(ok) << converting.failure() << direct.failure();
    EXPECT_FALSE(stereoRingFaulted(ring));
    destroyStereoRing(ring);
    mailboxDestroy(mailbox);
}
