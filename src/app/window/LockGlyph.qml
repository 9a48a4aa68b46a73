import QtQuick
import QtQuick.Shapes

// A padlock, drawn in a 24 x 24 box.
Shape {
    id: glyph
    property color color: "black"
    width: 24
    height: 24
    layer.enabled: true
    layer.samples: 4
    ShapePath {
        strokeColor: "transparent"
        fillColor: glyph.color
        PathMove { x: 5; y: 11 }
        PathLine { x: 19; y: 11 }
        PathLine { x: 19; y: 21 }
        PathLine { x: 5; y: 21 }
        PathLine { x: 5; y: 11 }
    }
    ShapePath {
        strokeColor: glyph.color
        strokeWidth: 2.4
        fillColor: "transparent"
        capStyle: ShapePath.RoundCap
        PathMove { x: 8; y: 11 }
        PathLine { x: 8; y: 7.5 }
        PathArc { x: 16; y: 7.5; radiusX: 4; radiusY: 4 }
        PathLine { x: 16; y: 11 }
    }
}
