// The VGA palette DAC, in software: this platform gives no port access, so
// the three DAC ports are served by a model of the hardware's behaviour.
#ifndef MAD2GIF_VGA_DAC_H
#define MAD2GIF_VGA_DAC_H

#include <cstdint>

constexpr uint16_t dacReadIndexPort = 0x3C7;
constexpr uint16_t dacWriteIndexPort = 0x3C8;
constexpr uint16_t dacDataPort = 0x3C9;

// Writing an index port selects an entry and starts at its red component;
// each data-port access moves on by one component, and after blue to the
// next entry. The DAC keeps 6 bits per component.
void dacPortWrite(uint16_t port, uint8_t value);
// Reads the data port; any other port reads as 0xFF, like an idle bus.
uint8_t dacPortRead(uint16_t port);

// Reads entry index of the DAC and scales its 6-bit components to 0..252.
void getDacColor(int16_t index, uint8_t *red, uint8_t *green, uint8_t *blue);

#endif
