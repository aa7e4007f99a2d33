#pragma once
// One cell of the activity terminal: 16 bits, the attributes in the low byte
// and the character code (a 1252 byte) in the high byte.

#include <cstdint>

using TTerminalCell = std::uint16_t;

// TTerminalCharAttribute: the bits of the low byte.
enum TTerminalCharAttribute : std::uint8_t {
    tca_Null = 0x01,        // a blank cell; no effect on drawing
    tca_HighVideo = 0x02,   // the high-video text colour
    tca_Underlined = 0x04,  // underlined font
    tca_Bold = 0x08,        // bold font
    tca_Protected = 0x10,   // no effect
    tca_Inverted = 0x20,    // text and background colours swapped
};

// TTerminalCharAttributes: a set of the bits above.
using TTerminalCharAttributes = std::uint8_t;

constexpr TTerminalCell MakeTerminalCell(unsigned char character, TTerminalCharAttributes attributes) {
    return static_cast<TTerminalCell>((character << 8) | attributes);
}
constexpr unsigned char CellCharacter(TTerminalCell cell) { return static_cast<unsigned char>(cell >> 8); }
constexpr TTerminalCharAttributes CellAttributes(TTerminalCell cell) {
    return static_cast<TTerminalCharAttributes>(cell & 0xFF);
}

// A space marked tca_Null.
constexpr TTerminalCell kBlankTerminalCell = MakeTerminalCell(' ', tca_Null);
