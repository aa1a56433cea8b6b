/*
 * Runs one selected source through a muting tap, a private aggregate device and a single I/O
 * procedure that writes processed sound straight to the real output. start() releases earlier
 * resources, then connect() builds tap, aggregate, rate bridge, callback and supervision timer in
 * that order; a throw on the way leads back into stop(). The callback publishes counters and its
 * failure flag through a mailbox, and tick() reads them to report measurements or end the session.
 * stop() tears down in dependency order and records whether the system confirmed it, which decides
 * whether a later start() is allowed.
 */
#include "app/sound/TapSession.h"

#include "app/language/Localize.h"
#include "app/sound/AudioInspection.h"
#include "app/sound/AudioSystemPropertySource.h"
#include "app/sound/LabError.h"
#include "app/sound/RenderMetrics.h"
#include "app/sound/RouteTiming.h"
#include "app/sound/SessionSupport.h"
#include "app/platform/audio/ring/AudioBufferList.h"
#include "app/support/Uuid.h"

#include <cmath>
#include <cstdio>

namespace quorvin::sound {

using namespace platform::audio;

// What one run looked like when it started, kept so that each tick can compare the present state
// with it. The session is held weakly because the session owns the timer whose closure owns this
// context; a strong pointer would form a cycle and keep the session alive.
struct TapSession::Supervision {
    std::weak_ptr<LabAudioSession> session;
    std::shared_ptr<AudioCallbackResources> resources;
    Source source;
    ObjectId device = 0;
    std::optional<ObjectId> output;
    std::string uid;
    StreamFormat inputFormat;
    StreamFormat outputFormat;
    std::uint64_t lastCallbacks = 0;
    double lastProgress = 0;
};

TapSession::TapSession(SessionEnvironment environment) : m_env(std::move(environment)) {}

// After an explicit stop() nothing is held any more, so this second call returns early.
TapSession::~TapSession() { stop(); }

std::optional<AudioAdmissionPolicy::SignalCounters> TapSession::rawSignalCounters() const {
    // Counters exist only between connect() creating the resources and stop() marking the mailbox
    // released. Stage 0 is the tapped input, recorded before any processing.
    if (!m_resources || mailboxReleased(m_resources->mailbox())) return std::nullopt;
    return signalCounters(mailboxStageSnapshot(m_resources->mailbox(), 0));
}

// A running session composes the text from live counters; afterwards the text that stop() stored
// is returned.
std::string TapSession::lastMeasurement() const { return m_resources ? measurementText() : m_lastMeasurement; }

// Requires m_resources to be set, so callers check it first.
std::string TapSession::measurementText() const {
    const auto render = mailboxRenderSnapshot(m_resources->mailbox());
    std::string head = "时间戳尚不可用";
    // With no timed callback the mean would divide by zero, so the placeholder text stays.
    // Otherwise nanoseconds become milliseconds: 12,345,678 ns is shown as 12.3.
    if (render.timed > 0) {
        auto milliseconds = [](double nanoseconds) {
            char text[32];
            std::snprintf(text, sizeof text, "%.1f", nanoseconds / 1e6);
            return std::string(text);
        };
        head = language::composeText("时戳差 %.1f ms · 均值 %.1f · 范围 %.1f–%.1f",
                                     {milliseconds(double(render.latestNS)),
                                      milliseconds(double(render.totalNS) / double(render.timed)),
                                      milliseconds(double(render.minNS)), milliseconds(double(render.maxNS))});
    }
    return language::composeText("%@\n回调 %lld · 输出 %lld 帧 · FIFO %lld 帧（不含转换器内部缓冲）\n%@",
                                 {head, std::to_string(render.callbacks), std::to_string(render.frames),
                                  std::to_string(render.queuedFrames), stageStatisticsText(m_resources->mailbox())});
}

void TapSession::start(const Source& source, bool enabled, std::optional<ObjectId> output) {
    stop();
    // stop() changes the flag only when it has something to release. After an unconfirmed release
    // the handles are already cleared, so the flag stays false and this object refuses further
    // starts.
    if (!m_lastStopConfirmed) throw LabError(kReleaseUnconfirmedRefusal);
    try {
        connect(source, enabled, output);
    } catch (...) {
        // connect() stores each handle in a member as soon as it exists, so this releases exactly
        // what was built before the throw.
        stop();
        throw;
    }
}

void TapSession::connect(const Source& source, bool enabled, std::optional<ObjectId> output) {
    AudioSystem& system = *m_env.system;
    const AudioSystemPropertySource properties(system);
    // Without an explicit output the current default device is used. The supervision keeps the
    // optional itself, since only a session without a chosen output has to end when the default
    // changes.
    const ObjectId device = output ? *output : readUInt32Property(properties, kSystemObject, fourCharCode("dOut"));
    const std::string routeText = sourceOutputRouteText(system, source.id, device);
    // The hardware's buffer size before anything is created, needed below to notice whether the
    // aggregate's setting reaches the device.
    const std::uint32_t sizeBefore = readUInt32Property(properties, device, fourCharCode("fsiz"));
    const std::string uid = readObjectProperty(properties, device, fourCharCode("uid "));
    singleStreamFormat(system, device, Scope::output);

    TapDescription tap;
    tap.uuid = support::uuidString();
    tap.name = kTapName;
    tap.processes = {source.id};
    tap.deviceUID = uid;
    tap.stream = 0;
    tap.exclusive = false;
    tap.isPrivate = true;
    // The source goes quiet on its own route while it is tapped; otherwise it would be heard
    // twice, once directly and once through this session.
    tap.muteBehavior = TapMuteBehavior::mutedWhenTapped;
    const auto createdTap = system.createProcessTap(tap);
    if (!createdTap.ok()) throw osStatusError("创建进程音频 Tap（请检查系统音频权限）", createdTap.status);
    m_tap = createdTap.value;

    const auto tapFormat = system.tapFormat(m_tap);
    if (!tapFormat.ok()) throw osStatusError(kPropertyReadOperation, tapFormat.status);
    const auto& tf = tapFormat.value;
    // The I/O procedure and the bridge work on stereo 32-bit float, so any other tap format is
    // refused before the aggregate is made.
    if (tf.formatId != kFormatLinearPCM || !(tf.formatFlags & kFormatFlagIsFloat) || tf.bitsPerChannel != 32 ||
        tf.channelsPerFrame != 2)
        throw LabError("原型仅支持 Float32 双声道；未接管此音源");

    AggregateDescription aggregate;
    aggregate.name = kAggregateName;
    aggregate.uid = support::uuidString();
    aggregate.isPrivate = true;
    // The real output is both clock master and only sub-device, so input and output run in one
    // callback on that device's clock.
    aggregate.masterUID = uid;
    aggregate.subdeviceUIDs = {uid};
    aggregate.taps = {{tap.uuid, driftCompensation}};
    const auto createdAggregate = system.createAggregateDevice(aggregate);
    if (!createdAggregate.ok()) throw osStatusError("创建私有音频设备", createdAggregate.status);
    m_device = createdAggregate.value;

    // The size is requested on the private aggregate but checked on the physical device. If that
    // went from 1024 to 256 frames, both values are remembered and the throw makes stop() put 1024
    // back.
    if (requestedFrames) {
        if (const Status status = system.setBufferFrameSize(m_device, *requestedFrames); status != 0)
            throw osStatusError("设置实验缓冲", status);
        const std::uint32_t sizeNow = readUInt32Property(properties, device, fourCharCode("fsiz"));
        if (sizeNow != sizeBefore) {
            m_bufferRestore = BufferRestore{device, sizeBefore, sizeNow};
            throw LabError("此设备将私有缓冲设置联动到硬件，已停止实验并尝试恢复原值");
        }
    }

    const StreamFormat inputFormat = singleStreamFormat(system, m_device, Scope::input);
    const StreamFormat outputFormat = singleStreamFormat(system, m_device, Scope::output);
    if (!isStereoFloat32(inputFormat, outputFormat))
        throw LabError(language::composeText("不支持此流布局；输入 %@ Hz / 输出 %@ Hz。未开始接管",
                                             {decimalText(inputFormat.sampleRate), decimalText(outputFormat.sampleRate)}));
    // Read after any request, so this is the size actually reported by the aggregate. The bridge
    // is built for it, and the callback compares its first cycles with it.
    const std::uint32_t blockFrames = readUInt32Property(properties, m_device, fourCharCode("fsiz"));
    m_bridge = std::make_shared<RateBridge>(blockFrames, inputFormat.sampleRate, outputFormat.sampleRate);
    m_resources = AudioCallbackResources::create();
    // The enabled state is set before the procedure is registered, so the first cycle already sees
    // it.
    mailboxSetEnabled(m_resources->mailbox(), enabled);
    auto metrics = std::make_shared<RenderMetrics>(1.0);  // host times are nanoseconds here

    m_routeTiming = nlohmann::json{{"physical", sound::routeTiming(system, device)},
                                   {"aggregate", sound::routeTiming(system, m_device)},
                                   {"tapRate", tf.sampleRate},
                                   {"sourceOutputRoute", routeText}};
    // Picks only the wording of the summary here: 48000 to 48000 Hz reads as direct, 44100 to
    // 48000 Hz as resampled.
    const bool direct = std::abs(inputFormat.sampleRate - outputFormat.sampleRate) < 0.001;
    m_formatSummary = language::composeText(direct ? "%lld → %lld Hz · 同速直通 · %lld 帧" : "%lld → %lld Hz · 系统重采样 · %lld 帧",
                                            {std::to_string(std::int64_t(inputFormat.sampleRate)),
                                             std::to_string(std::int64_t(outputFormat.sampleRate)),
                                             std::to_string(blockFrames)});
    auto processor = std::make_shared<Processor>(enabled, outputFormat.sampleRate);
    std::shared_ptr<AudioBufferPresentation> presentation;
    if (makePresentation) presentation = makePresentation(blockFrames, outputFormat.sampleRate);
    m_processor = processor;

    CallbackMailbox* mailbox = m_resources->mailbox();
    // With a block size requested, the graph may still run a few cycles at its previous quantum
    // before the request takes hold. Those cycles are played as silence and neither counted nor
    // judged; from the first cycle at the session's block size on, every cycle is. Should the size
    // never arrive, no cycle counts and the supervision's callback-silence limit ends the session.
    // Later cycles of another size are the graph changing its cycle (a client with another latency
    // came or went): the direct path carries them, the converter fails on them.
    IOBody body = [mailbox, processor, bridge = m_bridge, presentation, metrics, probeIn = probeInput,
                   probeOut = probeOutput, inputRate = inputFormat.sampleRate, outputRate = outputFormat.sampleRate,
                   blockFrames, settled = !requestedFrames.has_value()](const AudioTimeStamp&, AudioBufferList input,
                                                                         const AudioTimeStamp& inputTime, AudioBufferList output,
                                                                         const AudioTimeStamp& outputTime) mutable {
        // A layout that cannot be read also ends the waiting, and the cycle goes on to the normal
        // path.
        if (!settled) {
            if (const auto layout = stereoLayout(output); layout && layout->frames != blockFrames) {
                silenceBuffers(output);
                return;
            }
            settled = true;
        }
        mailboxRecordStage(mailbox, 0, input);
        // Output starts as silence, so the early return below plays nothing from an old buffer.
        silenceBuffers(output);
        // A failure is latched: once set, later cycles stay silent and skip the bridge. The
        // failing cycle itself still publishes the flag, which is how tick() learns of it.
        if (processor->failed) {
            mailboxRecordStage(mailbox, 2, output);
            return;
        }
        if (probeIn) probeIn(input, inputTime, inputRate);
        // With a presentation present the processor is kept disabled whatever the mailbox says;
        // otherwise the mailbox switch takes effect at the next cycle.
        processor->setEnabled(!presentation && mailboxEnabled(mailbox));
        // The bridge's total is cumulative, so the difference gives this cycle's frames: 4096
        // before and 5120 after counts 1024. Stage 1 is recorded only when that is above zero, and
        // before the presentation alters the output; stage 2 is the final output.
        const std::uint64_t renderedBefore = bridge->renderedFrames();
        // A failed write skips the render, and either failure marks the processor as failed.
        const bool rendered = bridge->write(input) && bridge->render(output, *processor);
        processor->failed = !rendered;
        const std::uint64_t renderedNow = bridge->renderedFrames();
        if (renderedNow > renderedBefore) mailboxRecordStage(mailbox, 1, output);
        if (presentation && !processor->failed) processor->failed = !presentation->present(output);
        mailboxRecordStage(mailbox, 2, output);
        if (probeOut) probeOut(output, outputTime, outputRate);
        metrics->snapshot.callbacks += 1;
        metrics->snapshot.frames += renderedNow - renderedBefore;
        metrics->snapshot.queuedFrames = bridge->count();
        metrics->snapshot.failed = processor->failed;
        metrics->measureLatency(inputTime, outputTime);
        metrics->publish(mailbox);
    };
    const auto proc = system.createIOProc(m_device, AudioCallbackResources::guarded(m_resources, std::move(body)));
    if (!proc.ok()) throw osStatusError("注册实时处理", proc.status);
    // Stored before the device is started, so that a failed start still has its procedure
    // destroyed by stop().
    m_callback = proc.value;
    if (const Status status = system.startDevice(m_device, *m_callback); status != 0)
        throw osStatusError("开始音频处理", status);

    m_request = AudioBindingDiagnosticRequest{source.id, source.pid, source.startTime, m_tap, tap.uuid, device, uid, m_device};

    auto context = std::make_shared<Supervision>();
    // weak_from_this() needs the session to be owned by a shared_ptr; without one the pointer is
    // empty and the timer does nothing.
    context->session = weak_from_this();
    context->resources = m_resources;
    context->source = source;
    context->device = device;
    context->output = output;
    context->uid = uid;
    context->inputFormat = inputFormat;
    context->outputFormat = outputFormat;
    // The silence limit counts from here, so a device that never calls back is also caught.
    context->lastProgress = m_env.clock();
    m_timer = m_env.timers(kSupervisionIntervalSeconds, [context] {
        const auto session = context->session.lock();
        if (!session) return;
        static_cast<TapSession&>(*session).tick(*context);
    });
}

void TapSession::tick(Supervision& context) {
    // Ignores a tick belonging to an earlier run, whose resources differ from the current ones, or
    // one arriving after the release began.
    if (context.resources != m_resources || mailboxReleased(context.resources->mailbox())) return;
    AudioSystem& system = *m_env.system;
    if (sourceHasExited(system, context.source)) {
        stop();
        notify(onFailure, language::composeText("音源已退出，%@。请重新选择音源。", {stopWord()}));
        return;
    }

    // All readings are taken before stop(), which clears m_device; the note below still needs
    // them.
    const auto currentDefault = system.defaultOutputDevice();
    const auto currentUID = system.deviceUID(context.device);
    const auto inputRate = singleStreamRate(system, m_device, Scope::input);
    const auto outputRate = singleStreamRate(system, m_device, Scope::output);
    // Any failed reading counts as a change. The rates come from the aggregate and are compared
    // exactly with those the bridge was built for.
    const bool routeChanged = (!context.output && (!currentDefault.ok() || currentDefault.value != context.device)) ||
                              !currentUID.ok() || currentUID.value != context.uid || !inputRate ||
                              *inputRate != context.inputFormat.sampleRate || !outputRate ||
                              *outputRate != context.outputFormat.sampleRate;
    if (routeChanged) {
        stop();
        // stop() has just written its own final text, so the note is added to that and not to the
        // live one.
        m_lastMeasurement = routeChangeNote(m_lastMeasurement, context.device, currentDefault, context.inputFormat.sampleRate,
                                            inputRate, context.outputFormat.sampleRate, outputRate);
        reportRouteChange(*this, language::composeText("输出设备或格式已变化，%@；再次开始会自动适配新设备", {stopWord()}));
        return;
    }

    const auto render = mailboxRenderSnapshot(context.resources->mailbox());
    if (render.failed) {
        // stop() must come before the message, because both the stop word and the last measurement
        // are set by it.
        stop();
        notify(onFailure, language::composeText("音频缓冲异常，%@。%@", {stopWord(), m_lastMeasurement}));
        return;
    }
    const double now = m_env.clock();
    // Progress means a changed callback count, not audible sound; a source playing silence keeps
    // the session alive.
    if (render.callbacks != context.lastCallbacks) {
        context.lastCallbacks = render.callbacks;
        context.lastProgress = now;
    }
    // Strictly greater: with the last progress at 10.0 s, a tick at 13.0 s passes and one at 13.25
    // s stops the session.
    if (now - context.lastProgress > kCallbackSilenceSeconds) {
        stop();
        notify(onFailure, language::composeText("超过 3 秒没有音频回调，%@。callbacks=%@ · 输入 %@／输出 %@ Hz · 设备 %@",
                                        {stopWord(), std::to_string(render.callbacks),
                                         decimalText(context.inputFormat.sampleRate),
                                         decimalText(context.outputFormat.sampleRate), std::to_string(context.device)}));
        return;
    }
    notify(onMeasurement, measurementText());
}

void TapSession::stop() {
    m_request.reset();
    // With nothing held, the last measurement and the confirmation flag of the previous stop are
    // kept.
    if (!m_timer && !m_device && !m_tap && !m_resources && !m_bufferRestore) return;
    // Marked first, so that counter readers and ticks treat the run as over while the teardown
    // proceeds.
    if (m_resources) mailboxMarkReleased(m_resources->mailbox());
    m_timer.reset();
    AudioSystem& system = *m_env.system;
    m_lastStopConfirmed = true;
    std::vector<std::string> notes;
    std::optional<std::string> callbackNote;  // the procedure's statuses, which may say its exit is unconfirmed
    bool callbackConfirmed = true;
    // Users go before what they use: the device stops before its procedure is destroyed, the
    // procedure goes before the aggregate, and the aggregate before the tap it lists. A failing
    // step does not halt the rest; its status goes into the note.
    if (m_device) {
        if (m_callback) {
            const Status s = system.stopDevice(m_device, *m_callback);
            const Status d = system.destroyIOProc(m_device, *m_callback);
            callbackConfirmed = s == 0 && d == 0;
            callbackNote = stopStatusText(s, d);
        }
        const Status a = system.destroyAggregateDevice(m_device);
        m_lastStopConfirmed = a == 0;
        notes.push_back("DestroyAggregate=" + std::to_string(a));
    }
    m_callback.reset();
    m_device = 0;
    if (m_tap) {
        const Status t = system.destroyProcessTap(m_tap);
        m_lastStopConfirmed = m_lastStopConfirmed && t == 0;
        notes.push_back("DestroyTap=" + std::to_string(t));
    }
    // One nonzero status is enough to leave the stop unconfirmed, for example a failed tap
    // destruction after three successful steps.
    m_lastStopConfirmed = m_lastStopConfirmed && callbackConfirmed;
    m_tap = 0;
    // The old size is written back only if the device still has the value this session caused. If
    // it was 1024, became 256 and now reads 512, someone else has changed it and it is left alone.
    if (m_bufferRestore) {
        const auto current = system.bufferFrameSize(m_bufferRestore->device);
        if (current.ok() && current.value == m_bufferRestore->applied)
            system.setBufferFrameSize(m_bufferRestore->device, m_bufferRestore->original);
        m_bufferRestore.reset();
    }
    // The procedure's note is a text of its own, so that it reads in the interface's language; a
    // procedure is only registered on an aggregate, whose note follows.
    const std::string measurement = m_resources ? measurementText() : m_lastMeasurement;
    m_lastMeasurement = callbackNote ? language::composeText("%@\n处理回调 %@ · %@", {measurement, *callbackNote, joinedNotes(notes)})
                                     : measurement + "\n" + joinedNotes(notes);
    if (!m_lastStopConfirmed) m_lastMeasurement = language::composeText(kReleaseUnconfirmedNote, {m_lastMeasurement});
    // Dropped last, because the final measurement above is still read from the mailbox.
    m_resources.reset();
    m_bridge.reset();
    m_processor.reset();
}

}  // namespace quorvin::sound
