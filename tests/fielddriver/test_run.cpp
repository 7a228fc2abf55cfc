// The poll tick on a scripted line: round-robin, device-status items, failure counts,
// replies that are not decoded, stale input, monitor records, the stop command and
// reopening a line that is gone.
#include "scriptedline.h"

#include <gtest/gtest.h>

namespace {

using namespace scripted;

// Holding register 0 of slave 1 (Word16, item 10) with status item 40.
QList<structTable> oneRegister()
{
    return {reg(1, 0, 3, 4, 10)};
}

} // namespace

TEST(PollTick, RoundRobinDecodesIntoTheItems)
{
    // The four rows merge into three requests: slave 1 holding (a Float into item 10), slave 2
    // holding (item 11), and slave 1 coils 0 and 1 (items 12 and 13).
    Rig rig({reg(1, 0, 3, 5, 10), reg(2, 0, 3, 4, 11), reg(1, 0, 1, 1, 12), reg(1, 1, 1, 1, 13)});
    ASSERT_EQ(rig.driver.requestCount, 3);
    rig.line->device = [](const QByteArray &q) {
        // The key is first byte × 16 + second byte of the request. So 0x13 is slave 1 with
        // register type 3, 0x23 is slave 2 with type 3, and 0x11 is slave 1 coils. Any other
        // request goes unanswered.
        switch (q.at(0) * 16 + q.at(1)) {
        case 0x13: return normalReply(q, hexBytes("43 67 80 00"));
        case 0x23: return normalReply(q, hexBytes("01 F4"));
        case 0x11: return normalReply(q, hexBytes("01"));
        default: return QByteArray();
        }
    };
    // Each tick sends one request and walks the list round-robin. Five ticks therefore send
    // requests 0, 1, 2, 0, 1, discard input once per tick, and leave curRequest at 5 mod 3 = 2.
    rig.ticks(5);
    ASSERT_EQ(rig.line->sent.size(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(rig.line->sent.at(i), rig.frame(i % 3)) << "tick " << i;
    EXPECT_EQ(rig.line->discards, 5);
    // The four Float bytes become 231.5 and 01 F4 becomes 500. The coil byte 01 sets item 12 (bit
    // 0) and clears item 13 (bit 1).
    EXPECT_DOUBLE_EQ(rig.ram.GetItemValue(0, 10), 231.5);
    EXPECT_DOUBLE_EQ(rig.ram.GetItemValue(0, 11), 500.0);
    EXPECT_DOUBLE_EQ(rig.ram.GetItemValue(0, 12), 1.0);
    EXPECT_DOUBLE_EQ(rig.ram.GetItemValue(0, 13), 0.0);
    EXPECT_EQ(rig.driver.curRequest, 2);
}

TEST(PollTick, StatusItemDropsOnTheFourthSilentPollAndReturnsWithAnAnswer)
{
    // Both status items name slave 1, but only item 40 is ever written; item 41 stays 0.
    Rig rig(oneRegister(), {structStatu{1, 40}, structStatu{1, 41}});
    bool answering = false;
    QByteArray exception = withCrc(hexBytes("01 83 02"));
    bool refusing = false;
    rig.line->device = [&](const QByteArray &q) {
        if (refusing)
            return exception;
        return answering ? normalReply(q, hexBytes("00 2A")) : QByteArray();
    };
    rig.ram.SetItemValue(0, 40, 0.5);
    // Three silent polls leave the status alone and bring failCount[0] to 3. The fourth writes 0
    // and resets the count, so the next drop comes on the eighth silent poll.
    rig.ticks(3);
    EXPECT_EQ(rig.ram.GetItemValue(0, 40), 0.5) << "dropped before the fourth silent poll";
    EXPECT_EQ(rig.driver.failCount[0], 3);
    rig.ticks(1);
    EXPECT_EQ(rig.ram.GetItemValue(0, 40), 0.0);
    EXPECT_EQ(rig.driver.failCount[0], 0);
    rig.ram.SetItemValue(0, 40, 0.5);
    rig.ticks(3);
    EXPECT_EQ(rig.ram.GetItemValue(0, 40), 0.5);
    rig.ticks(1);
    EXPECT_EQ(rig.ram.GetItemValue(0, 40), 0.0) << "eighth silent poll";
    EXPECT_EQ(rig.ram.GetItemValue(0, 41), 0.0) << "only the first status item of a slave is kept";

    answering = true;
    // One answered poll sets the status to 1 and decodes 00 2A into item 10 as 42.
    rig.ticks(1);
    EXPECT_EQ(rig.ram.GetItemValue(0, 40), 1.0);
    EXPECT_EQ(rig.ram.GetItemValue(0, 10), 42.0);

    // An exception reply counts once; three silent polls after it make four.
    refusing = true;
    // The exception frame is 5 bytes: 3 plus the CRC. The read asks for 5 bytes, not the 7 a
    // normal reply to this request has. It counts one failure and leaves the status at 1.
    rig.ticks(1);
    EXPECT_EQ(rig.driver.failCount[0], 1);
    EXPECT_EQ(rig.ram.GetItemValue(0, 40), 1.0);
    EXPECT_EQ(rig.line->wants.last(), 5) << "an exception reply must not wait for a full reply";
    refusing = false;
    answering = false;
    rig.ticks(2);
    EXPECT_EQ(rig.ram.GetItemValue(0, 40), 1.0);
    rig.ticks(1);
    EXPECT_EQ(rig.ram.GetItemValue(0, 40), 0.0);
}

TEST(PollTick, DamagedShortAndStaleRepliesWriteNoValue)
{
    Rig rig({reg(1, 0, 3, 4, 10), reg(1, 1, 3, 4, 11)}, {structStatu{1, 40}});
    rig.ram.SetItemValue(0, 10, 99.0);
    rig.ram.SetItemValue(0, 11, 99.0);
    QByteArray reply;
    rig.line->device = [&](const QByteArray &) { return reply; };

    QByteArray good = withCrc(hexBytes("01 03 04 00 01 00 02"));
    QByteArray damaged = good;
    damaged[3] = 0x7F;
    // A reply with a bad CRC, or one too short, still sets the status to 1 but writes no value. A
    // reply naming slave 2 leaves the status at 0.5.
    struct Case
    {
        const char *name;
        QByteArray bytes;
        double status;
    } cases[] = {
        {"CRC error: the slave is there", damaged, 1.0},
        {"short reply with a valid CRC", withCrc(hexBytes("01 03 02 00 01")), 1.0},
        {"wrong slave", withCrc(hexBytes("02 03 04 00 01 00 02")), 0.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rig.ram.SetItemValue(0, 40, 0.5);
        reply = c.bytes;
        rig.ticks(1);
        EXPECT_EQ(rig.ram.GetItemValue(0, 10), 99.0);
        EXPECT_EQ(rig.ram.GetItemValue(0, 11), 99.0);
        EXPECT_EQ(rig.ram.GetItemValue(0, 40), c.status);
    }

    // Bytes of an exchange that gave up earlier are waiting: they are dropped, and the
    // reply to this request is what gets decoded.
    rig.line->pending = withCrc(hexBytes("01 03 04 00 63 00 63"));
    // The stale bytes would put 99 into both items. Items 10 and 11 getting 1 and 2 show the stale
    // bytes were dropped before the exchange.
    reply = good;
    rig.ticks(1);
    EXPECT_EQ(rig.ram.GetItemValue(0, 10), 1.0);
    EXPECT_EQ(rig.ram.GetItemValue(0, 11), 2.0);
}

TEST(PollTick, MonitorRecordsOfTheExchange)
{
    Rig rig(oneRegister());
    bool answering = true;
    QByteArray reply;
    rig.line->device = [&](const QByteArray &q) { return answering ? (reply = normalReply(q, hexBytes("00 07"))) : QByteArray(); };
    // One exchange leaves two monitor records in order. Type 1 holds the 8-byte request and type 2
    // the 7-byte reply, and the reply record's data is zero past the reply for the 100 bytes
    // checked.
    rig.ticks(1);
    ASSERT_EQ(rig.host.records.size(), 2);
    const Buf &sent = rig.host.records.at(0);
    EXPECT_EQ(sent.type, 1);
    EXPECT_EQ(sent.len, 8);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(sent.data), 8), rig.frame(0));
    const Buf &got = rig.host.records.at(1);
    EXPECT_EQ(got.type, 2);
    EXPECT_EQ(got.len, 7);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(got.data), 7), reply);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(got.data) + 7, 100), QByteArray(100, '\0'));

    answering = false;
    rig.ticks(1);
    ASSERT_EQ(rig.host.records.size(), 3) << "a silent poll shows only the request";
    EXPECT_EQ(rig.host.records.at(2).type, 1);
}

TEST(PollTick, EmptyTablePollsNothingAndExitStopsTheProgram)
{
    Sandbox box;
    {
        // A command left from an earlier run is cleared when the driver starts.
        QRamRT before;
        ASSERT_TRUE(before.CreateRam(1));
        before.SetKcData(0, 12, QStringLiteral("1"));
        before.SetKcFlag(0, 1);
    }
    FakeLine *line = new FakeLine;
    CModbus driver(line);
    FakeHost host;
    driver.setHost(&host);
    QRamRT ram;
    ASSERT_TRUE(ram.CreateRam(1));
    // Constructing the driver cleared the command written through the first RAM handle. A second
    // handle sees flag 0, target −1 and empty text.
    EXPECT_EQ(ram.GetKcFlag(0), 0);
    EXPECT_EQ(ram.GetKcTarget(0), -1);
    EXPECT_TRUE(ram.GetKcText(0).isEmpty());

    // With no registers, Run sends nothing and records nothing.
    driver.Run();
    driver.Run();
    EXPECT_TRUE(line->sent.isEmpty());
    EXPECT_TRUE(host.records.isEmpty());
    EXPECT_EQ(host.quits, 0);

    // Only the exact text EXIT stops the program; EXITS adds no second quit.
    ram.SetKcData(0, 0, QStringLiteral("EXIT"));
    driver.Run();
    EXPECT_EQ(host.quits, 1) << "EXIT with the command flag 0";
    ram.SetKcData(0, 0, QStringLiteral("EXITS"));
    driver.Run();
    EXPECT_EQ(host.quits, 1);
}

TEST(PollTick, ExitStillCompletesTheTick)
{
    Rig rig(oneRegister());
    rig.line->device = [](const QByteArray &q) { return normalReply(q, hexBytes("00 05")); };
    rig.ram.SetKcData(0, 0, QStringLiteral("EXIT"));
    // The stop is requested, yet the same tick still sends its request and decodes 5 into item 10.
    rig.ticks(1);
    EXPECT_EQ(rig.host.quits, 1);
    EXPECT_EQ(rig.line->sent.size(), 1);
    EXPECT_EQ(rig.ram.GetItemValue(0, 10), 5.0);
}

TEST(PollTick, ALineThatIsGoneIsOpenedAgainEveryTenSeconds)
{
    Rig rig(oneRegister(), {structStatu{1, 40}});
    qint64 now = 0;
    // The injected clock counts in milliseconds. Opening is retried only once 10000 have passed
    // since the last attempt, so 3000, 6000 and 9999 do not retry but 10000 does.
    rig.driver.setClock([&] { return now; });
    rig.line->open = false;
    rig.line->openSucceeds = false;
    rig.line->device = [](const QByteArray &q) { return normalReply(q, hexBytes("00 09")); };
    rig.ram.SetItemValue(0, 40, 1.0);

    // The first attempt happens on the first tick, without waiting.
    rig.ticks(1); // first attempt at once
    EXPECT_EQ(rig.line->openAttempts, 1);
    for (qint64 t : {3000, 6000, 9999}) {
        now = t;
        rig.ticks(1);
    }
    EXPECT_EQ(rig.line->openAttempts, 1);
    // The four ticks without a line, at 0, 3000, 6000 and 9999, count as four silent polls, which
    // drops the status from 1 to 0.
    EXPECT_EQ(rig.ram.GetItemValue(0, 40), 0.0) << "ticks without a line are silent polls";
    EXPECT_TRUE(rig.line->sent.isEmpty());

    now = 10000;
    rig.ticks(1);
    EXPECT_EQ(rig.line->openAttempts, 2);

    rig.line->openSucceeds = true;
    now = 15000;
    // At 15000 only 5000 have passed since the attempt at 10000, so nothing is tried. At 20000 the
    // third attempt opens the line, and that same tick sends a request and decodes 9.
    rig.ticks(1);
    EXPECT_EQ(rig.line->openAttempts, 2);
    now = 20000;
    rig.ticks(1);
    EXPECT_EQ(rig.line->openAttempts, 3);
    EXPECT_EQ(rig.line->sent.size(), 1);
    EXPECT_EQ(rig.ram.GetItemValue(0, 40), 1.0);
    EXPECT_EQ(rig.ram.GetItemValue(0, 10), 9.0);
}
