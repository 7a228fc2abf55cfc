#include "recvassembler.h"

#include "g_define.h"
#include "upframe.h"

QList<QByteArray> RecvAssembler::feed(const char *data, int len, qint64 nowMs)
{
    // Anything still waiting from before a long silence is settled first: those bytes
    // came earlier than the new ones.
    QList<QByteArray> frames = expire(nowMs);
    if (!data || len <= 0)
        return frames;
    lastByteMs = nowMs;
    // Appending in slices of at most one frame keeps the work buffer below two frames:
    // after each scan it holds less than one.
    for (int at = 0; at < len; at += kMaxFrame) {
        const int n = len - at < kMaxFrame ? len - at : kMaxFrame;
        work.append(data + at, n);
        scan(&frames);
    }
    return frames;
}

QList<QByteArray> RecvAssembler::expire(qint64 nowMs)
{
    QList<QByteArray> frames;
    if (work.isEmpty() || nowMs - lastByteMs < kIdleDiscardMs)
        return frames;
    // The waiting candidate will not be completed. Give up its start byte and look
    // at what followed it; whatever is still incomplete afterwards is as old, so it
    // goes the same way until nothing waits.
    while (!work.isEmpty()) {
        work.remove(0, 1);
        scan(&frames);
    }
    return frames;
}

void RecvAssembler::reset()
{
    work.clear();
}

void RecvAssembler::scan(QList<QByteArray> *frames)
{
    const int size = static_cast<int>(work.size());
    const unsigned char *b = reinterpret_cast<const unsigned char *>(work.constData());
    int from = 0;
    for (;;) {
        const int start = static_cast<int>(work.indexOf(static_cast<char>(upframe::kStart), from));
        if (start < 0) {
            work.clear();
            return;
        }
        const int avail = size - start;
        // The length field ends at byte 5; until it is here the frame can only wait.
        if (avail < 6) {
            work.remove(0, start);
            return;
        }
        const int length = G_Define::BCDtoDec(b + start + 2, 4) + upframe::kOverhead;
        if (length > kMaxFrame) {
            // Not a frame: this 0x68 was junk, search on after it.
            from = start + 1;
            continue;
        }
        if (avail < length) {
            // A plausible frame whose end has not arrived yet: it waits, and so do the
            // bytes behind it, which are examined again if it turns out not to be one.
            work.remove(0, start);
            return;
        }
        if (upframe::isValid(b + start, length)) {
            frames->append(work.mid(start, length));
            from = start + length;
        } else {
            from = start + 1;
        }
    }
}
