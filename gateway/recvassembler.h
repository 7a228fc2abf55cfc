// Reassembly of the upstream byte stream into checked frames. Pure: bytes and the
// time they arrived in, frames out; no socket, timer or clock of its own, so every
// split, junk and timing case is driven directly by tests.
#ifndef RECVASSEMBLER_H
#define RECVASSEMBLER_H

#include <QByteArray>
#include <QList>

class RecvAssembler
{
public:
    enum {
        kMaxFrame = 4096,       // largest frame the link carries
        kIdleDiscardMs = 5000,  // an incomplete frame with no byte for this long is given up
    };

    RecvAssembler() = default;

    // Takes a block of received bytes (any length) that arrived at nowMs (a monotonic
    // millisecond clock) and returns the complete frames that passed the checks, in
    // stream order. Bytes of an incomplete frame are kept for the next block.
    QList<QByteArray> feed(const char *data, int len, qint64 nowMs);

    // To be called periodically: when no byte has arrived for kIdleDiscardMs, the
    // incomplete frame that waits is given up. Bytes that came after its start byte
    // are examined again, so a frame that stood behind a stray 0x68 is still
    // delivered; those frames are returned.
    QList<QByteArray> expire(qint64 nowMs);

    // Forgets everything waiting; used whenever the link is (re)established.
    void reset();

    // The bytes of the incomplete frame that waits: empty, or starting with 0x68 and
    // shorter than kMaxFrame.
    const QByteArray &pending() const { return work; }

private:
    void scan(QList<QByteArray> *frames);

    QByteArray work;
    qint64 lastByteMs = 0;
};

#endif
