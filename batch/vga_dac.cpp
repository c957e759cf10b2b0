#include "vga_dac.h"

namespace {

constexpr uint8_t componentMask = 0x3F;

// One address register and component counter for reading, one for writing.
struct DacCursor {
    uint8_t index;
    uint8_t component;
};

struct VgaDac {
    uint8_t colors[256][3];
    DacCursor read;
    DacCursor write;
};

VgaDac dac;

void select(DacCursor &cursor, uint8_t index)
{
    cursor.index = index;
    cursor.component = 0;
}

// The entry component under the cursor; the cursor then moves on, wrapping
// from entry 255 to entry 0 as the hardware's 8-bit address does.
uint8_t &advance(DacCursor &cursor)
{
    uint8_t &component = dac.colors[cursor.index][cursor.component];
    if (++cursor.component == 3) {
        cursor.component = 0;
        ++cursor.index;
    }
    return component;
}

} // namespace

void dacPortWrite(uint16_t port, uint8_t value)
{
    switch (port) {
    case dacReadIndexPort:
        select(dac.read, value);
        break;
    case dacWriteIndexPort:
        select(dac.write, value);
        break;
    case dacDataPort:
        advance(dac.write) = value & componentMask;
        break;
    default:
        break;
    }
}

uint8_t dacPortRead(uint16_t port)
{
    return port == dacDataPort ? advance(dac.read) : 0xFF;
}

void getDacColor(int16_t index, uint8_t *red, uint8_t *green, uint8_t *blue)
{
    dacPortWrite(dacReadIndexPort, static_cast<uint8_t>(index));
    // Evaluated in this order on purpose: the port yields red, green, blue.
    const uint8_t r = dacPortRead(dacDataPort);
    const uint8_t g = dacPortRead(dacDataPort);
    const uint8_t b = dacPortRead(dacDataPort);
    // 6-bit DAC levels 0..63 become 0..252; the shift keeps the low 8 bits.
    *red = static_cast<uint8_t>(r << 2);
    *green = static_cast<uint8_t>(g << 2);
    *blue = static_cast<uint8_t>(b << 2);
}
