import QtQuick
import Quorvin.Guide
import Quorvin.Interface

// The onboarding film at the requested film time, folded onto its 7.6 s loop; the poster until a
// frame stands on a requested time. Takes no clicks.
ExperienceFilmView {
    enabled: false
    Accessible.role: Accessible.Animation
    Accessible.name: Texts.localize("原创动画短片：Quorvin 向前奔跑，跃过小溪")
}
