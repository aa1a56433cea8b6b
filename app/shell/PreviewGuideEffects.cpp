/*
 * Adapts an audio controller of its own to the guide's effects interface. Calls are forwarded to
 * that controller, or to its cue engine for the volume, so the guide's sound state lives and dies
 * with the returned object.
 */
#include "app/shell/PreviewGuideEffects.h"

#include "app/controller/AudioController.h"
#include "app/platform/audio/CueEngine.h"

namespace quorvin::shell {

namespace {

class ControllerGuideEffects final : public guide::GuideEffects {
public:
    ControllerGuideEffects() {
        // Start from the production collaborators and replace one; this must happen before they
        // are moved into the controller.
        auto dependencies = controller::AudioController::Dependencies::production();
        // The preview follows no media application.
        dependencies.readMediaOwner = []() -> QCoro::Task<std::optional<handoff::MediaSourceObservation>> {
            co_return std::nullopt;
        };
        m_controller = std::make_unique<controller::AudioController>(false, true, true, std::move(dependencies));
    }

    bool persistSourcePreference() const override { return m_controller->persistSourcePreference(); }
    bool cueAudioPrepared() const override { return m_controller->cueAudioPrepared(); }
    void setCueOutputVolume(float volume) override { m_controller->cueEngine().setMainMixerVolume(volume); }
    void playCompletionCue(std::function<void(bool)> completion) override {
        // The callback is handed on unchanged, so its bool comes from the controller's playCue().
        m_controller->playCue(controller::Earcon::completion, std::move(completion));
    }
    void applySnapshot(sound::AudioSnapshot snapshot) override { m_controller->applySnapshot(snapshot); }
    void previewSnapshot(sound::AudioSnapshot snapshot) override { m_controller->previewSnapshot(snapshot); }
    void setPresentationParametersDidChange(std::function<void(const sound::SnapshotParameters&)> callback) override {
        // There is a single slot: setting another callback replaces the previous one.
        m_controller->presentationParametersDidChange = std::move(callback);
    }

private:
    std::unique_ptr<controller::AudioController> m_controller;
};

}  // namespace

std::unique_ptr<guide::GuideEffects> makePreviewGuideEffects() { return std::make_unique<ControllerGuideEffects>(); }

}  // namespace quorvin::shell
