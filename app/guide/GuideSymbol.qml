import QtQuick
import Quorvin.Guide
import Quorvin.Interface

// One of the guide's symbols (or the menu's), drawn in `color` at `size` points.
Image {
    property string symbol
    property color color: MenuStyle.primary
    property real size: 15

    width: size
    height: size
    source: symbol.length > 0 && GuideTables.symbolSource(symbol).length > 0
            ? GuideTables.symbolSource(symbol) + "?color=" + encodeURIComponent(color.toString()) : ""
    sourceSize: Qt.size(Math.ceil(size * 2), Math.ceil(size * 2))
    fillMode: Image.PreserveAspectFit
    smooth: true
    Accessible.ignored: true
}
