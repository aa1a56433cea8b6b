import QtQuick
import Quorvin.Guide

// Hands the menu view (guidance mode) the guide's view with this guide's flow and banner.
QtObject {
    id: host
    property QtObject flow
    property QtObject bannerModel
    property Item menu
    readonly property Component view: Component {
        OnboardingView {
            menu: host.menu
            flow: host.flow
            bannerModel: host.bannerModel
        }
    }
}
