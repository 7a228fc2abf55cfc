// Live data (function code 0x08): one frame per report group with the current value
// of every variable, frames concatenated into batches below 4096 bytes, and the
// centre's start/stop request. Pure functions: item values come through a reader so
// the frames can be built without the real-time memory.
#ifndef LIVEDATA_H
#define LIVEDATA_H

#include "domparser.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

namespace livedata {

constexpr int kCode = 0x08;
constexpr int kFrameOverhead = 27;  // header 12, line 2, byte count 3, time 7, trailer 3
constexpr int kRecordSize = 13;     // unit 3, data number 3, value 7
constexpr int kMaxFrame = 4095;     // a longer group frame (over 312 variables) is left out
constexpr int kBatchLimit = 4096;   // a batch always stays below this
constexpr int kMinInterval = 1000;  // ms; shorter intervals would flood the link

// Request codes (payload byte 0 of a 0x08 frame from the centre).
enum Request { Stop = 0, Start = 1, NoRequest = -1 };

// Current value of item `index`.
using ItemReader = std::function<double(int index)>;

struct Ids
{
    int buildingId = 0;
    int gatewayId = 0;
    int meterBase = 0;
};

// A double narrowed to single precision; values beyond the float range become
// infinite instead of undefined.
float toSingle(double v);

// The frame of one group into out: every variable in order, value narrowed to
// single precision, `time` (14 digits) packed into frame bytes 17..23. Returns
// 27 + 13 x n; 0 when the group's status item holds 0 (truncated), it has no
// variables, or the frame would exceed 4095 bytes or outSize.
int buildGroupFrame(int code, const group_data &group, const ItemReader &read, const Ids &ids,
                    const QString &time, unsigned char *out, int outSize);

// Concatenates complete frames of consecutive groups into batches, each below 4096
// bytes, in order. Frames that are empty or longer than 4095 bytes are left out.
QList<QByteArray> packBatches(const QList<QByteArray> &frames);

// The request code of a received 0x08 frame, read as one BCD byte; NoRequest when
// the frame has no payload byte.
int requestCode(const unsigned char *frame, int length);

} // namespace livedata

#endif
