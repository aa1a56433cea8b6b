import QtQuick
import Quorvin.Guide
import Quorvin.Interface
import "GuideScrolling.js" as GuideScrolling

// The one way a guide control shows that the keyboard reached it (Tab, not a click): a ring around
// the control's shape as GuideTables.focusRing draws it, outside the shape so that it stands apart
// from the control's own fill. Lay it over the control's shape (as its background, or filling it)
// with that shape's corner radius. While it shows, the control lies above its neighbours, so a
// close neighbour never covers part of the ring, and a control inside a scrolling part is scrolled
// into view with its ring: the keyboard never rests on a control the user cannot see.
Item {
    id: ring
    required property Item control   // a Control: its visualFocus decides
    property real radius: 0          // the corner radius of the shape the ring surrounds
    readonly property var look: GuideTables.focusRing(control.visualFocus === true, MenuStyle.dark,
                                                      MenuStyle.increasedContrast)

    readonly property bool shown: look.visible
    onShownChanged: if (shown) reveal()
    function reveal() {
        for (var each = control.parent; each; each = each.parent)
            if (each.flickableDirection !== undefined) GuideScrolling.bringIntoView(each, control, look.extent)
    }

    Rectangle {
        objectName: "guide.focusRing"
        visible: ring.look.visible
        anchors.fill: parent
        anchors.margins: -ring.look.extent
        radius: ring.radius + ring.look.extent
        color: "transparent"
        border.width: ring.look.width
        border.color: ring.look.color
    }

    Binding {
        target: ring.control
        property: "z"
        value: 1
        when: ring.look.visible
    }
}
