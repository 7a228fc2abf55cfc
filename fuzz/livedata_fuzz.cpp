// Live data (0x08). Input: a whole frame from the centre, handed to the request
// decoder as the receive path hands it to G_08. The same bytes, read 8 at a time, are
// also the item values a driver left in the real-time memory (any bit pattern: NaN,
// infinities, huge and tiny numbers), from which the group frames and their batches
// are built: every frame must stay well formed and every batch below 4096 bytes.
// fuzz-max-len: 4096
#include "fuzzsupport.h"
#include "livedata.h"
#include "upframe.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr int kMeterBase = 100;

group_data makeGroup(int variables, bool withStatus)
{
    group_data g;
    g.name = QStringLiteral("fuzz");
    for (int i = 0; i < variables; ++i) {
        _data_info v;
        v.index = i;
        v.unit = i == 0 && withStatus ? QStringLiteral("10000") : QString::number(100 + i);
        v.note = QStringLiteral("3");
        g.vars.append(v);
    }
    g.statusIndex = withStatus && variables > 0 ? 0 : -1;
    return g;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::quietQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > static_cast<size_t>(upframe::kMaxFrame))
        return 0;
    const int length = static_cast<int>(size);

    const int request = livedata::requestCode(data, length);
    if (length <= upframe::kOverhead)
        FUZZ_CHECK(request == livedata::NoRequest);
    else
        FUZZ_CHECK(request >= 0 && request <= 165); // one BCD byte, nibbles at face value

    // Item values straight from the input bytes.
    const int count = length / 8;
    auto read = [data, count](int index) {
        double v = 0;
        if (index >= 0 && index < count)
            std::memcpy(&v, data + 8 * index, sizeof v);
        return v;
    };
    livedata::Ids ids;
    ids.buildingId = 1234;
    ids.gatewayId = 7;
    ids.meterBase = kMeterBase;
    const QString time = QStringLiteral("20261206044517");

    QList<QByteArray> frames;
    unsigned char out[upframe::kMaxFrame];
    for (int variables : {count, count / 2, 313}) {
        const group_data g = makeGroup(variables, length % 2 == 1);
        const int n = livedata::buildGroupFrame(livedata::kCode, g, read, ids, time, out, sizeof out);
        // A status value that truncates to 0 leaves the group out (NaN does not).
        const bool statusZero = g.statusIndex >= 0 && std::trunc(read(0)) == 0.0;
        if (variables == 0 || variables > 312 || statusZero) {
            FUZZ_CHECK(n == 0);
            continue;
        }
        FUZZ_CHECK(n == livedata::kFrameOverhead + livedata::kRecordSize * variables);
        FUZZ_CHECK(upframe::isValid(out, n));
        FUZZ_CHECK(out[1] == livedata::kCode);
        frames.append(QByteArray(reinterpret_cast<const char *>(out), n));
    }

    // Frames of consecutive groups: each batch below 4096 bytes, nothing reordered.
    QByteArray all;
    for (const QByteArray &f : frames)
        all += f;
    QByteArray packed;
    for (const QByteArray &batch : livedata::packBatches(frames + frames)) {
        FUZZ_CHECK(!batch.isEmpty() && batch.size() < livedata::kBatchLimit);
        packed += batch;
    }
    FUZZ_CHECK(packed == all + all);
    return 0;
}
