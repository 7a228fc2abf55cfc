#include "livedata.h"

#include "g_define.h"
#include "upframe.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace livedata {

namespace {

int intOf(const QString &text)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    return ok ? v : 0;
}

} // namespace

float toSingle(double v)
{
    if (v > FLT_MAX)
        return std::numeric_limits<float>::infinity();
    if (v < -FLT_MAX)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v); // NaN stays NaN
}

int buildGroupFrame(int code, const group_data &group, const ItemReader &read, const Ids &ids,
                    const QString &time, unsigned char *out, int outSize)
{
    if (!out || !read)
        return 0;
    // A status item whose value truncates to 0 means the group's device is not
    // answering: its values are not worth sending. (|v| < 1 is that test without
    // converting a possibly huge or NaN double to int.)
    if (group.statusIndex >= 0 && std::fabs(read(group.statusIndex)) < 1.0)
        return 0;
    const qsizetype n = group.vars.size();
    if (n == 0)
        return 0;
    const qsizetype length = kFrameOverhead + kRecordSize * n;
    if (length > kMaxFrame || length > outSize)
        return 0;

    unsigned char *p = out + upframe::kHeaderSize;
    G_Define::DectoBCD(intOf(group.vars.first().note), p, 2);
    G_Define::DectoBCD(static_cast<int>(kRecordSize * n), p + 2, 3);
    const QByteArray digits = time.toLatin1();
    G_Define::IdToBcd(reinterpret_cast<const unsigned char *>(digits.constData()),
                      static_cast<int>(digits.size()), 7, p + 5);
    unsigned char *rec = p + 12;
    for (const _data_info &v : group.vars) {
        G_Define::DectoBCD(intOf(v.unit), rec, 3);
        // Index and meter base come from two configuration files: add them in 64 bits,
        // then keep the six digits the field holds, as the codec would.
        const long long number = static_cast<long long>(v.index) + ids.meterBase;
        G_Define::DectoBCD(static_cast<int>(number % 1000000), rec + 3, 3);
        G_Define::VerifyValue(toSingle(read(v.index)), rec + 6);
        rec += kRecordSize;
    }
    return upframe::seal(out, outSize, code, ids.buildingId, ids.gatewayId,
                         static_cast<int>(length - upframe::kOverhead));
}

QList<QByteArray> packBatches(const QList<QByteArray> &frames)
{
    QList<QByteArray> batches;
    QByteArray batch;
    for (const QByteArray &f : frames) {
        if (f.isEmpty() || f.size() > kMaxFrame)
            continue;
        if (batch.size() + f.size() >= kBatchLimit) {
            batches.append(batch);
            batch.clear();
        }
        batch.append(f);
    }
    if (!batch.isEmpty())
        batches.append(batch);
    return batches;
}

int requestCode(const unsigned char *frame, int length)
{
    if (!frame || length <= upframe::kOverhead)
        return NoRequest;
    return G_Define::BCDtoDec(frame + upframe::kHeaderSize, 1);
}

} // namespace livedata
