#pragma once
// Carries stereo sound from the capture side of a connection to its output side inside one audio
// callback, when the two sides may run at different rates. Input blocks are queued in a planar FIFO;
// each render produces exactly one output block, copied frame for frame when the rates match (a
// block of whatever size the cycle has) and resampled by libsoxr when they differ (a block of the
// bridge's block size); every produced sample passes through the recede processor.
// All memory is had at creation; after that only the owning callback touches the bridge.
#include "app/sound/Processor.h"
#include "app/platform/audio/ring/AudioBufferList.h"

#include <cstdint>
#include <memory>
#include <string_view>

struct soxr;

namespace quorvin::sound {

class RateBridge {
public:
    static constexpr std::uint32_t kCapacityFrames = 65536;
    static constexpr std::uint32_t kMaximumBlockFrames = 8192;
    static constexpr std::uint32_t kConverterRequestFrames = 8192;   // most frames per converter request
    static constexpr std::uint32_t kPreRollFrames = 4096;            // queued before the first conversion
    static constexpr double kMinimumRate = 8000;
    static constexpr double kMaximumRate = 192000;
    static constexpr double kDirectRateTolerance = 0.001;
    static constexpr double kWarmUpSeconds = 2.0;   // silence run through the converter at creation

    // Throws LabError "无法创建系统采样率转换器，未接管音源" when a rate lies outside 8000...192000 Hz,
    // the block size outside 1...8192 frames, or the converter or storage cannot be had.
    RateBridge(std::uint32_t blockFrames, double inputRate, double outputRate);
    ~RateBridge();
    RateBridge(const RateBridge&) = delete;
    RateBridge& operator=(const RateBridge&) = delete;

    // Queues one input block; false (nothing queued) for an unsupported layout or an overflow.
    bool write(AudioBufferList input) noexcept;
    // Fills one output block: of any size on the direct path, of the bridge's block size when
    // converting. True with the block untouched while the
    // converter's pre-roll is not reached (the caller has zeroed it); false on any failure.
    bool render(AudioBufferList output, Processor& processor) noexcept;

    std::uint32_t count() const { return m_count; }
    std::uint64_t inputFrames() const { return m_inputFrames; }
    std::uint64_t renderedFrames() const { return m_renderedFrames; }
    bool direct() const { return m_direct; }
    bool primed() const { return m_primed; }
    // Why the last call failed; empty until then. Never shown to the user.
    std::string_view failure() const { return m_failure; }

private:
    bool fail(std::string_view reason) noexcept {
        m_failure = reason;
        return false;
    }
    void warmUp(double outputRate);
    bool renderDirect(const StereoLayout& out, Processor& processor) noexcept;
    bool renderConverted(const StereoLayout& out, Processor& processor) noexcept;
    enum class Conversion { complete, starved, failed, incomplete };
    // Fills the converter's output planes with n frames; from the queue, or from silence while
    // warming up (the planes are still zero then and nothing is consumed).
    Conversion convertBlock(std::uint32_t n, bool fromQueue) noexcept;
    // One converter call from the FIFO's read position into the output planes at the offset.
    bool convert(std::uint32_t inputFrames, std::uint32_t outputFrames, std::uint32_t outputOffset, std::size_t& made,
                 std::size_t* consumed = nullptr) noexcept;

    struct SoxrDeleter {
        void operator()(soxr* converter) const;
    };

    std::uint32_t m_blockFrames;
    std::unique_ptr<soxr, SoxrDeleter> m_converter;
    std::unique_ptr<float[]> m_outputLeft, m_outputRight;   // converter output, one block
    std::unique_ptr<float[]> m_left, m_right;               // the FIFO planes
    std::uint32_t m_read = 0;
    std::uint32_t m_write = 0;
    std::uint32_t m_count = 0;
    bool m_primed = false;
    bool m_starved = false;
    bool m_direct = false;
    std::string_view m_failure;
    std::uint64_t m_inputFrames = 0;
    std::uint64_t m_renderedFrames = 0;
};

}  // namespace quorvin::sound
