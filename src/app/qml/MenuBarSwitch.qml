import QtQuick
import Relayden.Views

// A drawn switch; the button around it takes the clicks.
Item {
    id: control

    property bool isOn: false

    implicitWidth: 31
    implicitHeight: 18

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        antialiasing: true
        color: control.isOn ? Theme.accent : Theme.switchTrackOff
        Behavior on color { ColorAnimation { duration: Theme.shortAnimation; easing.type: Easing.OutQuad } }
    }

    Item {
        id: knob
        objectName: "switchKnob"
        width: control.height - 4
        height: width
        y: 2
        x: control.isOn ? control.width - width - 2 : 2
        Behavior on x { NumberAnimation { duration: Theme.shortAnimation; easing.type: Easing.OutQuad } }

        Rectangle {
            width: parent.width
            height: parent.height
            y: 1
            radius: width / 2
            color: Qt.rgba(0, 0, 0, 0.18)
            antialiasing: true
        }
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: "white"
            antialiasing: true
        }
    }
}
