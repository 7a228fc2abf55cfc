// The upstream frame: 0x68, function code, 4-byte BCD payload length N, 4-byte BCD
// building id, 2-byte BCD gateway id, N payload bytes, 16-bit additive checksum of
// bytes 1 .. 11 + N (low byte first), 0x16. Pure functions, no I/O.
#ifndef UPFRAME_H
#define UPFRAME_H

#include <QString>

namespace upframe {

constexpr unsigned char kStart = 0x68;
constexpr unsigned char kEnd = 0x16;
constexpr int kHeaderSize = 12;  // payload byte k is frame byte 12 + k
constexpr int kOverhead = 15;    // header, checksum and end byte
constexpr int kMaxFrame = 4096;  // largest frame sent or accepted
constexpr int kMaxPayload = kMaxFrame - kOverhead;

// Integer value of a building or gateway id setting (text that is not a number gives 0).
int idValue(const QString &setting);

// Writes header, checksum and end byte around a payload of n bytes that the caller has
// already placed at out[12 .. 11 + n]. Returns the frame length n + 15, or 0 when it
// does not fit in outSize bytes or in one frame.
int seal(unsigned char *out, int outSize, int code, int buildingId, int gatewayId, int n);

// Copies the payload into place and seals the frame; 0 when it does not fit.
int build(unsigned char *out, int outSize, int code, int buildingId, int gatewayId,
          const unsigned char *payload, int n);

// Recomputes the checksum of a complete frame after bytes of it were changed.
void reseal(unsigned char *frame, int length);

// The payload length N that the header declares (frame must hold at least 6 bytes).
int declaredPayload(const unsigned char *frame);

// True when the frame passes the receive checks: length 15..4096 and equal to the
// declared N + 15, start and end bytes, checksum low byte first.
bool isValid(const unsigned char *frame, int length);

} // namespace upframe

#endif
