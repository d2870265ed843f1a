// CRC-16 of the archive members: polynomial 0x8005 reflected (0xA001),
// initial value 0, no final XOR.  Check value 0xBB3D for "123456789".
#pragma once

#include <cstddef>
#include <cstdint>

// Returns the CRC of data continued from crc; a length of 0 returns crc.
uint16_t UpdateChecksum(uint16_t crc, const void* data, size_t length);
