// CRC-16 of the Modbus serial line (polynomial 0xA001 reflected, initial value 0xFFFF).
// Pure: bytes in, CRC out.
#ifndef FD_CRC16_H
#define FD_CRC16_H

namespace mbcrc {

// The CRC as the first register byte x 256 + second register byte, so the high byte
// of the result is the one sent first on the line (the standard's low-order CRC byte).
// A length of 0 or less gives 0xFFFF.
unsigned short crc16(const unsigned char *data, int length);

} // namespace mbcrc

#endif
