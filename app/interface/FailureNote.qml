import QtQuick
import Quorvin.Interface

// Why a change made with the control above did not take, in red under it; it takes no room while
// there is nothing to say. `source` is the owner's sentence, translated here.
Text {
    property string source
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    visible: source.length > 0
    text: source.length > 0 ? Texts.localize(source) : ""
    // A file's path has no spaces to break at, and may be wider than the menu.
    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
    font.pixelSize: 12
    color: MenuStyle.red
}
