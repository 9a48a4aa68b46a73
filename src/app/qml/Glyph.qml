pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Shapes
import Relayden.Views
import "Glyphs.js" as Glyphs

// One of our glyphs, scaled into the item's square and centred. Stroke widths
// are in item pixels, so a 16-pixel glyph keeps the stroke its caller asks for.
Item {
    id: glyph

    property string name
    property color color: Theme.secondaryText
    property color knockoutColor: Theme.controlBackground
    // For parts that name no width of their own.
    property real strokeWidth: 1.8

    implicitWidth: 16
    implicitHeight: 16

    readonly property real unit: Math.min(width, height) / 24

    Shape {
        x: (glyph.width - 24 * glyph.unit) / 2
        y: (glyph.height - 24 * glyph.unit) / 2
        width: 24
        height: 24
        antialiasing: true
        transform: Scale { xScale: glyph.unit; yScale: glyph.unit }

        GlyphPath { part: Glyphs.part(glyph.name, 0) }
        GlyphPath { part: Glyphs.part(glyph.name, 1) }
    }

    component GlyphPath: ShapePath {
        id: shapePath
        property var part
        readonly property color paint: part && part.paint === "knockout" ? glyph.knockoutColor : glyph.color
        readonly property bool stroked: part !== null && part !== undefined && part.mode === "stroke"
        fillColor: part && !stroked ? paint : "transparent"
        strokeColor: stroked ? paint : "transparent"
        strokeWidth: stroked && glyph.unit > 0 ? (part.width !== undefined ? part.width : glyph.strokeWidth / glyph.unit) : 0
        capStyle: ShapePath.RoundCap
        joinStyle: ShapePath.RoundJoin
        miterLimit: 10
        fillRule: ShapePath.WindingFill
        PathSvg { path: shapePath.part ? shapePath.part.d : "" }
    }
}
