// The upstream receive path: the byte stream from the data centre reassembled into
// frames (RecvAssembler) and each frame dispatched to its handler by G_Main.
//
// Input: byte 0 chooses the size of the blocks the stream arrives in (1 + 16 x b0
// bytes), byte 1 the pauses (bit i set: a silence of 6 s before block i modulo 8,
// long enough for a waiting partial frame to be given up); the rest is the stream.
//
// Checked: every frame delivered passes the receive checks, what waits is empty or one
// partial frame starting with 0x68, and without pauses the frames do not depend on how
// the stream was cut into blocks. The frames of the run with pauses go through
// G_Main's dispatch, on a private segment; clock commands are only logged.
// fuzz-max-len: 8192
#include "fuzzsupport.h"
#include "g_main.h"
#include "recvassembler.h"
#include "upframe.h"

#include <QByteArray>
#include <QList>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

G_Main *central = nullptr;

void checkFrames(const QList<QByteArray> &frames)
{
    for (const QByteArray &f : frames)
        FUZZ_CHECK(upframe::isValid(reinterpret_cast<const unsigned char *>(f.constData()),
                                    static_cast<int>(f.size())));
}

void checkPending(const RecvAssembler &a)
{
    const QByteArray &p = a.pending();
    FUZZ_CHECK(p.isEmpty() || (static_cast<unsigned char>(p.at(0)) == upframe::kStart
                               && p.size() < RecvAssembler::kMaxFrame));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::quietQt();
    fuzzsupport::ensureApplication();
    fuzzsupport::privateRoot();
    fuzzsupport::privateRamKey();
    // With MX_ROOT set and no clock command the clock answers are only logged.
    unsetenv("MX_CLOCK_CMD");
    central = new G_Main;
    fuzzsupport::releaseSegment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const int block = 1 + 16 * data[0];
    const unsigned pauses = data[1];
    const char *stream = reinterpret_cast<const char *>(data + 2);
    const int length = static_cast<int>(size - 2);
    constexpr qint64 kPause = RecvAssembler::kIdleDiscardMs + 1000;

    // The whole stream at once, then its end given up.
    RecvAssembler whole;
    QList<QByteArray> wholeFrames = whole.feed(stream, length, 0);
    checkPending(whole);
    wholeFrames += whole.expire(kPause);
    FUZZ_CHECK(whole.pending().isEmpty());
    checkFrames(wholeFrames);

    // The same stream in blocks without pauses: the same frames.
    RecvAssembler cut;
    QList<QByteArray> cutFrames;
    for (int at = 0; at < length; at += block) {
        cutFrames += cut.feed(stream + at, qMin(block, length - at), 0);
        checkPending(cut);
    }
    cutFrames += cut.expire(kPause);
    FUZZ_CHECK(cutFrames == wholeFrames);

    // In blocks with pauses, and each frame dispatched.
    RecvAssembler paused;
    QList<QByteArray> frames;
    qint64 now = 0;
    for (int at = 0, i = 0; at < length; at += block, ++i) {
        if (pauses & (1u << (i % 8)))
            now += kPause;
        frames += paused.feed(stream + at, qMin(block, length - at), now);
        checkPending(paused);
    }
    frames += paused.expire(now + kPause);
    checkFrames(frames);
    for (const QByteArray &f : frames)
        central->syncParserRecvMsg(f);
    return 0;
}
