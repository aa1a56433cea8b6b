import QtQuick
import Quorvin.Interface

// One of our symbol icons, drawn in `color` at `size` points.
Image {
    id: icon
    property string symbol
    property color color: MenuStyle.primary
    property real size: 15

    width: size
    height: size
    source: symbol.length > 0 && MenuTables.symbolSource(symbol).length > 0
            ? MenuTables.symbolSource(symbol) + "?color=" + encodeURIComponent(color.toString()) : ""
    sourceSize: Qt.size(Math.ceil(size * 2), Math.ceil(size * 2))
    fillMode: Image.PreserveAspectFit
    smooth: true
    Accessible.ignored: true
}
