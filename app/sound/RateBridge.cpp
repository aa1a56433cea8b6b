#include "app/sound/RateBridge.h"

#include "app/sound/LabError.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <soxr.h>

namespace quorvin::sound {

namespace {

constexpr const char* kCreationFailure = "无法创建系统采样率转换器，未接管音源";

bool usableRate(double rate) {
    return std::isfinite(rate) && rate >= RateBridge::kMinimumRate && rate <= RateBridge::kMaximumRate;
}

std::unique_ptr<float[]> zeroedPlane(std::size_t samples) {
    auto plane = std::unique_ptr<float[]>(new (std::nothrow) float[samples]());
    if (!plane) {
        throw LabError(kCreationFailure);
    }
    return plane;
}

}  // namespace

void RateBridge::SoxrDeleter::operator()(soxr* converter) const {
    soxr_delete(converter);
}

RateBridge::RateBridge(std::uint32_t blockFrames, double inputRate, double outputRate) : m_blockFrames(blockFrames) {
    if (!usableRate(inputRate) || !usableRate(outputRate)) {
        throw LabError(kCreationFailure);
    }
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);   // stays on the calling audio thread
    soxr_error_t error = nullptr;
    m_converter.reset(soxr_create(inputRate, outputRate, 2, &error, &io, &quality, &runtime));
    if (error != nullptr || !m_converter) {
        throw LabError(kCreationFailure);
    }
    if (blockFrames < 1 || blockFrames > kMaximumBlockFrames) {
        throw LabError(kCreationFailure);
    }
    m_outputLeft = zeroedPlane(blockFrames);
    m_outputRight = zeroedPlane(blockFrames);
    m_direct = std::fabs(inputRate - outputRate) < kDirectRateTolerance;
    m_left = zeroedPlane(kCapacityFrames);
    m_right = zeroedPlane(kCapacityFrames);
    if (!m_direct) {
        warmUp(outputRate);
    }
}

void RateBridge::warmUp(double outputRate) {
    // The converter grows its internal queues during its first seconds of work. Running two seconds
    // of silence through it here, on the creating thread, lets it reach its working size before the
    // audio thread uses it, so the audio thread never waits for memory. The FIFO planes are still
    // zero and nothing is consumed from them.
    const auto blocks = static_cast<int>(std::ceil(kWarmUpSeconds * outputRate / m_blockFrames));
    for (int block = 0; block < blocks; ++block) {
        if (convertBlock(m_blockFrames, false) == Conversion::failed) {
            throw LabError(kCreationFailure);
        }
    }
}

RateBridge::~RateBridge() = default;

bool RateBridge::write(AudioBufferList input) noexcept {
    const auto layout = stereoLayout(input);
    if (!layout) {
        return fail("输入缓冲布局不支持");
    }
    const std::uint32_t n = layout->frames;
    if (n > kCapacityFrames - m_count) {
        return fail("输入 FIFO 溢出");
    }
    m_inputFrames += n;
    for (std::uint32_t i = 0; i < n; ++i) {
        m_left[m_write] = layout->left[i * layout->stride];
        m_right[m_write] = layout->right[i * layout->stride];
        m_write = (m_write + 1) % kCapacityFrames;
    }
    m_count += n;
    return true;
}

bool RateBridge::render(AudioBufferList output, Processor& processor) noexcept {
    const auto layout = stereoLayout(output);
    if (!layout) {
        return fail("输出缓冲布局不支持");
    }
    // Copying frame for frame takes a block of any size: the graph may change its cycle while a
    // connection runs. Only the converter is made for one block size.
    if (!m_direct && layout->frames != m_blockFrames) {
        return fail("输出块大小变化");
    }
    return m_direct ? renderDirect(*layout, processor) : renderConverted(*layout, processor);
}

bool RateBridge::renderDirect(const StereoLayout& out, Processor& processor) noexcept {
    const std::uint32_t n = out.frames;
    if (m_count < n) {
        return fail("同速输入不足");
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        out.left[i * out.stride] = processor.process(0, m_left[m_read]);
        out.right[i * out.stride] = processor.process(1, m_right[m_read]);
        m_read = (m_read + 1) % kCapacityFrames;
    }
    m_count -= n;
    m_renderedFrames += n;
    return true;
}

bool RateBridge::convert(std::uint32_t inputFrames, std::uint32_t outputFrames, std::uint32_t outputOffset,
                         std::size_t& made, std::size_t* consumed) noexcept {
    const float* in[2] = {m_left.get() + m_read, m_right.get() + m_read};
    float* converted[2] = {m_outputLeft.get() + outputOffset, m_outputRight.get() + outputOffset};
    std::size_t taken = 0;
    made = 0;
    const bool ok = soxr_process(m_converter.get(), in, inputFrames, &taken, converted, outputFrames, &made) == nullptr;
    if (consumed != nullptr) {
        *consumed = taken;
    }
    return ok;
}

RateBridge::Conversion RateBridge::convertBlock(std::uint32_t n, bool fromQueue) noexcept {
    // The converter first hands out what it already holds and is given input only for what is still
    // missing. Feeding it a block's worth on every call would let it hoard a fraction of a frame per
    // block, so the queue would drain faster than the device fills it until the input ran out.
    std::uint32_t produced = 0;
    while (produced < n) {
        std::size_t made = 0;
        if (!convert(0, n - produced, produced, made)) {
            return Conversion::failed;
        }
        produced += static_cast<std::uint32_t>(made);
        if (produced == n) {
            break;
        }
        const std::uint32_t k =
            fromQueue ? std::min({m_count, kConverterRequestFrames, kCapacityFrames - m_read}) : kConverterRequestFrames;
        if (k < 1) {
            return Conversion::starved;
        }
        std::size_t consumed = 0;
        if (!convert(k, n - produced, produced, made, &consumed)) {
            return Conversion::failed;
        }
        if (fromQueue) {
            m_read = static_cast<std::uint32_t>((m_read + consumed) % kCapacityFrames);
            m_count -= static_cast<std::uint32_t>(consumed);
        }
        produced += static_cast<std::uint32_t>(made);
        if (consumed == 0 && made == 0) {
            return Conversion::incomplete;
        }
    }
    return Conversion::complete;
}

bool RateBridge::renderConverted(const StereoLayout& out, Processor& processor) noexcept {
    if (!m_primed) {
        if (m_count < kPreRollFrames) {
            return true;
        }
        m_primed = true;
    }
    const std::uint32_t n = out.frames;
    m_starved = false;
    switch (convertBlock(n, true)) {
        case Conversion::failed: return fail("系统转换失败");
        case Conversion::starved: m_starved = true; return fail("转换器输入耗尽");
        case Conversion::incomplete: return fail("转换输出不足");
        case Conversion::complete: break;
    }
    m_renderedFrames += n;
    for (std::uint32_t i = 0; i < n; ++i) {
        out.left[i * out.stride] = processor.process(0, m_outputLeft[i]);
        out.right[i * out.stride] = processor.process(1, m_outputRight[i]);
    }
    return true;
}

}  // namespace quorvin::sound
