#include "recvassembler.h"
#include "upstream_support.h"

#include <QList>
#include <gtest/gtest.h>

using upstream_test::frame;

namespace {

// Frames used in the streams below. Their payloads hold no 0x68, so a tail of one of
// them never looks like the start of another.
const QByteArray A = frame(0x01, QByteArray::fromHex("01"));
const QByteArray B = frame(0x02, QByteArray::fromHex("0020261206044400"));
const QByteArray C = frame(0x06, QByteArray(12 + 26, '\x11'));
const QByteArray D = frame(0x09, QByteArray::fromHex("010001000012000000000150"));

QList<QByteArray> feedAll(RecvAssembler &a, const QList<QByteArray> &reads, qint64 step = 10)
{
    QList<QByteArray> out;
    qint64 t = 0;
    for (const QByteArray &r : reads) {
        out += a.feed(r.constData(), static_cast<int>(r.size()), t);
        t += step;
    }
    return out;
}

QByteArray swapped(QByteArray f)
{
    std::swap(f[f.size() - 3], f[f.size() - 2]);
    return f;
}

} // namespace

TEST(RecvAssembler, StreamsYieldTheirFrames)
{
    // A header declaring N = 4082 (L = 4097) and one declaring N = 9999: not frames.
    const QByteArray tooLong = QByteArray::fromHex("6806000040820000123400071111");
    const QByteArray farTooLong = QByteArray::fromHex("680600009999");
    // A stray start byte whose length field is plausible (N = 10, L = 25): it is waited
    // for, fails its checks once 25 bytes are there, and the search goes on behind it.
    const QByteArray strayPlausible = QByteArray::fromHex("680000000010");
    QByteArray wrongEnd = C;
    wrongEnd[wrongEnd.size() - 1] = 0x17;

    struct Case
    {
        const char *name;
        QList<QByteArray> reads;
        QList<QByteArray> frames;
    } cases[] = {
        {"one frame", {A}, {A}},
        {"two frames in one read", {A + B}, {A, B}},
        {"three frames and 7 bytes of a fourth", {A + B + C + D.left(7), D.mid(7)}, {A, B, C, D}},
        {"three frames and 3 bytes of a fourth", {A + B + C + D.left(3), D.mid(3)}, {A, B, C, D}},
        {"first byte of a frame alone", {D.left(1), D.mid(1)}, {D}},
        {"junk before", {QByteArray::fromHex("0011223344") + A}, {A}},
        {"junk between", {A + QByteArray("zz\x16\x00", 4) + B}, {A, B}},
        {"junk after", {A + QByteArray::fromHex("0102")}, {A}},
        {"junk in its own read between split halves", {C.left(20), C.mid(20)}, {C}},
        {"stray 0x68 before a frame", {QByteArray::fromHex("68") + A}, {A}},
        {"stray 0x68 0x01 before a frame", {QByteArray::fromHex("6801") + A}, {A}},
        {"stray start with a plausible length", {strayPlausible + A + B}, {A, B}},
        {"stray start with a plausible length, rest later", {strayPlausible + A.left(5), A.mid(5) + B}, {A, B}},
        {"declared length above 4096", {tooLong + A}, {A}},
        {"declared length far above 4096", {farTooLong + B}, {B}},
        {"swapped checksum bytes", {swapped(C) + B}, {B}},
        {"wrong end byte", {wrongEnd + A}, {A}},
        {"frame over six reads", {C.left(2), C.mid(2, 3), C.mid(5, 1), C.mid(6, 10), C.mid(16, 20), C.mid(36)}, {C}},
        {"codes without a handler still form frames", {frame(0x03, {}) + frame(0x12, {})},
         {frame(0x03, {}), frame(0x12, {})}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecvAssembler a;
        EXPECT_EQ(feedAll(a, c.reads), c.frames);
        EXPECT_TRUE(a.pending().isEmpty());
    }
}

TEST(RecvAssembler, SplitAtEveryOffset)
{
    // Alone, and behind a complete frame in the same read (so the first 1..6 bytes of
    // the frame follow a complete one).
    for (int k = 1; k < C.size(); ++k) {
        SCOPED_TRACE(k);
        RecvAssembler alone;
        EXPECT_EQ(feedAll(alone, {C.left(k), C.mid(k)}), QList<QByteArray>({C}));
        RecvAssembler behind;
        EXPECT_EQ(feedAll(behind, {A + C.left(k), C.mid(k) + B}), QList<QByteArray>({A, C, B}));
    }
}

TEST(RecvAssembler, EveryFrameInTwoReadsArrives)
{
    // Twelve frames each split in two reads: none is lost, the fifth and tenth included.
    RecvAssembler a;
    QList<QByteArray> reads, expected;
    for (int i = 0; i < 12; ++i) {
        const QByteArray f = frame(0x06, QByteArray(12 + 13, static_cast<char>(i)));
        reads << f.left(9) << f.mid(9);
        expected << f;
    }
    EXPECT_EQ(feedAll(a, reads), expected);
}

TEST(RecvAssembler, LargestFramesAndLongBuffers)
{
    const QByteArray big = frame(0x08, QByteArray(4096 - 15, '\x22'));
    ASSERT_EQ(big.size(), 4096);
    RecvAssembler a;
    EXPECT_EQ(feedAll(a, {big.left(4000), big.mid(4000) + big.left(100), big.mid(100)}),
              QList<QByteArray>({big, big}));

    // A pending tail of nearly one frame plus a full read of 4096 bytes: the combined
    // 8000-odd bytes are examined frame by frame and nothing is lost.
    QByteArray read2;
    QList<QByteArray> expected{big};
    read2 += big.mid(10);
    while (read2.size() + C.size() <= 4096) {
        read2 += C;
        expected << C;
    }
    RecvAssembler b;
    EXPECT_EQ(feedAll(b, {big.left(10), read2}), expected);
    EXPECT_TRUE(b.pending().isEmpty());

    // One block far beyond a frame is taken in slices and stays bounded.
    QByteArray huge;
    QList<QByteArray> many;
    for (int i = 0; i < 300; ++i) {
        huge += A + QByteArray("junk") + C;
        many << A << C;
    }
    RecvAssembler c;
    EXPECT_EQ(c.feed(huge.constData(), static_cast<int>(huge.size()), 0), many);
}

TEST(RecvAssembler, PendingStaysBelowOneFrame)
{
    RecvAssembler a;
    const QByteArray big = frame(0x08, QByteArray(4096 - 15, '\x22'));
    a.feed(big.constData(), 4095, 0);
    EXPECT_EQ(a.pending().size(), 4095);
    EXPECT_EQ(a.feed(big.constData() + 4095, 1, 1), QList<QByteArray>({big}));
    // Junk with no start byte is never kept.
    const QByteArray junk(5000, '\x01');
    EXPECT_TRUE(a.feed(junk.constData(), static_cast<int>(junk.size()), 2).isEmpty());
    EXPECT_TRUE(a.pending().isEmpty());
}

TEST(RecvAssembler, IdleDiscardAfterFiveSeconds)
{
    {
        SCOPED_TRACE("rest arrives within 5 s");
        RecvAssembler a;
        EXPECT_TRUE(a.feed(C.constData(), 10, 1000).isEmpty());
        EXPECT_TRUE(a.expire(5999).isEmpty());
        EXPECT_EQ(a.feed(C.constData() + 10, static_cast<int>(C.size()) - 10, 5999), QList<QByteArray>({C}));
    }
    {
        SCOPED_TRACE("rest arrives after 5 s of silence");
        RecvAssembler a;
        a.feed(C.constData(), 10, 1000);
        EXPECT_TRUE(a.feed(C.constData() + 10, static_cast<int>(C.size()) - 10, 6000).isEmpty());
        EXPECT_TRUE(a.pending().isEmpty());
        // The link goes on normally.
        EXPECT_EQ(a.feed(A.constData(), static_cast<int>(A.size()), 6001), QList<QByteArray>({A}));
    }
    {
        SCOPED_TRACE("the periodic expiry settles a stray start byte and frees the frame behind it");
        RecvAssembler a;
        const QByteArray stray = QByteArray::fromHex("680000000100"); // waits for 115 bytes
        const QByteArray block = stray + A + B;
        EXPECT_TRUE(a.feed(block.constData(), static_cast<int>(block.size()), 0).isEmpty());
        EXPECT_TRUE(a.expire(4999).isEmpty());
        EXPECT_EQ(a.expire(5000), QList<QByteArray>({A, B}));
        EXPECT_TRUE(a.pending().isEmpty());
    }
}

TEST(RecvAssembler, ResetForgetsPartialFrame)
{
    RecvAssembler a;
    a.feed(C.constData(), 20, 0);
    a.reset();
    EXPECT_TRUE(a.pending().isEmpty());
    EXPECT_TRUE(a.feed(C.constData() + 20, static_cast<int>(C.size()) - 20, 1).isEmpty());
    EXPECT_EQ(a.feed(B.constData(), static_cast<int>(B.size()), 2), QList<QByteArray>({B}));
}
