.pragma library

// Our own glyphs, drawn in a 24 x 24 box with y growing downwards. A part is
// filled or stroked in the glyph's colour ("tint"), or drawn over it in the
// knock-out colour.
var glyphs = {
    "exclamationmark.triangle.fill": [
        { d: "M10.3 3.6 C11.05 2.3 12.95 2.3 13.7 3.6 L22.1 18.3 C22.85 19.6 21.9 21.2 20.4 21.2 L3.6 21.2 C2.1 21.2 1.15 19.6 1.9 18.3 Z", mode: "fill", paint: "tint" },
        { d: "M12 8.6 L12 13.6 M12 17.4 L12 17.45", mode: "stroke", paint: "knockout", width: 2.4 }
    ],
    "xmark": [
        { d: "M6 6 L18 18 M18 6 L6 18", mode: "stroke", paint: "tint", width: 2.6 }
    ],
    "checkmark.circle.fill": [
        { d: "M12 1.5 A10.5 10.5 0 1 1 11.99 1.5 Z", mode: "fill", paint: "tint" },
        { d: "M7.2 12.4 L10.5 15.6 L16.8 8.9", mode: "stroke", paint: "knockout", width: 2.4 }
    ],
    "terminal": [
        { d: "M5 3.5 L19 3.5 A2.5 2.5 0 0 1 21.5 6 L21.5 18 A2.5 2.5 0 0 1 19 20.5 L5 20.5 A2.5 2.5 0 0 1 2.5 18 L2.5 6 A2.5 2.5 0 0 1 5 3.5 Z", mode: "stroke", paint: "tint", width: 1.9 },
        { d: "M6.5 9 L9.8 12 L6.5 15 M12 15.5 L17.5 15.5", mode: "stroke", paint: "tint", width: 1.9 }
    ],
    "menubar.rectangle": [
        { d: "M5 4 L19 4 A2.5 2.5 0 0 1 21.5 6.5 L21.5 17.5 A2.5 2.5 0 0 1 19 20 L5 20 A2.5 2.5 0 0 1 2.5 17.5 L2.5 6.5 A2.5 2.5 0 0 1 5 4 Z", mode: "stroke", paint: "tint", width: 2 },
        { d: "M5 4 L19 4 A2.5 2.5 0 0 1 21.5 6.5 L21.5 9 L2.5 9 L2.5 6.5 A2.5 2.5 0 0 1 5 4 Z", mode: "fill", paint: "tint" }
    ],
    "network": [
        { d: "M12 2.5 A9.5 9.5 0 1 1 11.99 2.5 Z M2.5 12 L21.5 12", mode: "stroke", paint: "tint", width: 1.8 },
        { d: "M12 2.5 C8.4 6 8.4 18 12 21.5 M12 2.5 C15.6 6 15.6 18 12 21.5", mode: "stroke", paint: "tint", width: 1.8 }
    ],
    // Lucide's "copy": a rounded front sheet and three sides of the one behind it.
    "copy": [
        { d: "M10 8 L20 8 C21.1 8 22 8.9 22 10 L22 20 C22 21.1 21.1 22 20 22 L10 22 C8.9 22 8 21.1 8 20 L8 10 C8 8.9 8.9 8 10 8 Z", mode: "stroke", paint: "tint" },
        { d: "M4 16 C2.9 16 2 15.1 2 14 L2 4 C2 2.9 2.9 2 4 2 L14 2 C15.1 2 16 2.9 16 4", mode: "stroke", paint: "tint" }
    ]
};

function parts(name) {
    return glyphs[name] || [];
}

function part(name, index) {
    var list = parts(name);
    return index < list.length ? list[index] : null;
}
