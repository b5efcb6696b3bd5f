#pragma once

#include <cstddef>
#include <cstdint>

namespace vel {

// CRC-16/ARC (reflected polynomial 0x8005, initial value 0, no final XOR),
// zero-extended to 32 bits. Check value for "123456789": 0xBB3D.
uint32_t vlCrc16Arc(const void* data, size_t size);

// CRC-32/ISO-HDLC, the CRC of zlib. Check value for "123456789": 0xCBF43926.
uint32_t vlCrc32(const void* data, size_t size);

// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78, initial value and
// final XOR 0xFFFFFFFF). Check value for "123456789": 0xE3069283. crc is the
// value of the bytes before (0 to start), so a CRC can be taken in pieces.
// Uses the processor's CRC instruction where it has one.
uint32_t vlCrc32c(uint32_t crc, const void* data, size_t size);
// The same without the processor instruction (table driven).
uint32_t vlCrc32cPortable(uint32_t crc, const void* data, size_t size);

// XOR of the little-endian 32-bit words; the last size mod 4 bytes are
// ignored.
uint32_t vlXor32(const void* data, size_t size);

}  // namespace vel
