import QtQuick
import QtQuick.Shapes

// A key: a ring with a bit, drawn in a 24 x 24 box.
Shape {
    id: glyph
    property color color: "black"
    width: 24
    height: 24
    layer.enabled: true
    layer.samples: 4
    ShapePath {
        strokeColor: glyph.color
        strokeWidth: 2.4
        fillColor: "transparent"
        capStyle: ShapePath.RoundCap
        joinStyle: ShapePath.RoundJoin
        PathAngleArc { centerX: 7.5; centerY: 12; radiusX: 4.5; radiusY: 4.5; startAngle: 0; sweepAngle: 360 }
        PathMove { x: 12; y: 12 }
        PathLine { x: 22; y: 12 }
        PathMove { x: 18.5; y: 12 }
        PathLine { x: 18.5; y: 16 }
        PathMove { x: 21.5; y: 12 }
        PathLine { x: 21.5; y: 15 }
    }
}
