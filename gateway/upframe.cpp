/*
 * Builds and checks upstream frames. build copies a payload behind the 12-byte header and calls
 * seal, which writes the start byte, code and BCD fields, then reseal stores the checksum of bytes
 * 1 through length-4, low byte first; isValid repeats that sum on receipt.
 */
#include "upframe.h"

#include "g_define.h"

#include <cstring>

namespace upframe {

int idValue(const QString &setting)
{
    bool ok = false;
    int v = setting.trimmed().toInt(&ok);
    return ok ? v : 0;
}

int seal(unsigned char *out, int outSize, int code, int buildingId, int gatewayId, int n)
{
    // Example: a 10-byte payload gives length 25; the checksum covers bytes 1..21 and goes to
    // bytes 22 and 23, with 0x16 at byte 24.
    const int length = n + kOverhead;
    if (!out || n < 0 || length > kMaxFrame || length > outSize)
        return 0;
    out[0] = kStart;
    out[1] = static_cast<unsigned char>(code);
    G_Define::DectoBCD(n, out + 2, 4);
    G_Define::DectoBCD(buildingId, out + 6, 4);
    G_Define::DectoBCD(gatewayId, out + 10, 2);
    reseal(out, length);
    // The end byte lies outside the summed range, so writing it after reseal leaves the checksum
    // valid.
    out[length - 1] = kEnd;
    return length;
}

int build(unsigned char *out, int outSize, int code, int buildingId, int gatewayId,
          const unsigned char *payload, int n)
{
    if (!out || n < 0 || n + kOverhead > outSize || n + kOverhead > kMaxFrame)
        return 0;
    if (n > 0) {
        if (!payload)
            return 0;
        // memmove rather than memcpy, so a payload already inside out may overlap its destination.
        std::memmove(out + kHeaderSize, payload, static_cast<size_t>(n));
    }
    return seal(out, outSize, code, buildingId, gatewayId, n);
}

void reseal(unsigned char *frame, int length)
{
    if (!frame || length < kOverhead)
        return;
    const int sum = G_Define::CheckSum(frame + 1, length - 4);
    frame[length - 3] = static_cast<unsigned char>(sum & 0xFF);
    frame[length - 2] = static_cast<unsigned char>((sum >> 8) & 0xFF);
}

int declaredPayload(const unsigned char *frame)
{
    return G_Define::BCDtoDec(frame + 2, 4);
}

bool isValid(const unsigned char *frame, int length)
{
    if (!frame || length < kOverhead || length > kMaxFrame)
        return false;
    if (frame[0] != kStart || frame[length - 1] != kEnd)
        return false;
    if (declaredPayload(frame) + kOverhead != length)
        return false;
    const int sum = G_Define::CheckSum(frame + 1, length - 4);
    return frame[length - 3] == (sum & 0xFF) && frame[length - 2] == ((sum >> 8) & 0xFF);
}

} // namespace upframe
