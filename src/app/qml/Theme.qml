pragma Singleton
import QtQuick
import Relayden.Views

// Sizes, spacing and colours of every view. Colours follow the system palette;
// the few fixed accents (green: working, orange: act now) keep their hue in both
// appearances.
QtObject {
    id: theme

    property SystemPalette palette: SystemPalette { colorGroup: SystemPalette.Active }

    readonly property bool darkMode: palette.window.hslLightness < 0.5

    readonly property color windowBackground: palette.window
    readonly property color controlBackground: palette.base
    readonly property color textBackground: palette.base
    readonly property color primaryText: palette.windowText
    readonly property color secondaryText: withAlpha(palette.windowText, darkMode ? 0.55 : 0.5)
    readonly property color separator: darkMode ? Qt.rgba(1, 1, 1, 0.16) : Qt.rgba(0, 0, 0, 0.14)
    readonly property color accent: palette.highlight
    // The separator at 55 % vanishes on a light panel: the off track is drawn stronger.
    readonly property color switchTrackOff: withAlpha(palette.windowText, darkMode ? 0.3 : 0.22)
    readonly property color green: darkMode ? "#30d158" : "#34c759"
    readonly property color orange: darkMode ? "#ff9f0a" : "#ff9500"

    // Text styles, in device-independent pixels.
    readonly property int title3Size: 15
    readonly property int bodySize: 13
    readonly property int calloutSize: 12
    readonly property int captionSize: 11
    readonly property int caption2Size: 10
    readonly property string monospaceFamily: ViewSupport.fixedFontFamily

    readonly property int shortAnimation: ViewSupport.shortAnimationMs

    function withAlpha(c, alpha) {
        return Qt.rgba(c.r, c.g, c.b, c.a * alpha)
    }
}
