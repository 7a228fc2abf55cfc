// The soak's bookkeeping on its own: gateway log texts and simulator lines in, the
// frames framed, waiting, received and accepted out, and the verdict over them.
#include "ledger.h"

#include <gtest/gtest.h>

using namespace soak;

namespace {

// Its length matches the default len of packed() and sentRelate(), so a receipt built from it
// agrees in length with the frame it answers unless a test passes another length.
const char kHex27[] = "680600000012000012340007000100002026120601010000c40216"; // 27 bytes

// Builds the gateway log line for a periodic frame that was packed, in the compact 14-digit time
// form that FrameId uses.
QString packed(int line, const QString &time, int len = 27)
{
    return QStringLiteral("[g_06]pack real data ok, time = %1, line = %2, len = %3byte.").arg(time).arg(line).arg(len);
}

// Same as packed() but with the relate tag and wording, so the ledger files the frame under
// Kind::Relate.
QString sentRelate(int line, const QString &time, int len = 27)
{
    return QStringLiteral("[g_11]send real data ok, time = %1, line = %2, len = %3byte.").arg(time).arg(line).arg(len);
}

// A simulator line for a report received; 27 bytes of hex unless told otherwise.
QString received(int code, int line, const QString &time, const QString &hex = QString::fromLatin1(kHex27))
{
    // Code 0x06 is named report, 0x07 upload, and any other code relate; the tests use 0x11 for
    // relate.
    const char *name = code == 0x06 ? "report" : code == 0x07 ? "upload" : "relate";
    // The code is printed as two hex digits with a leading zero, so 0x06 gives "RX 0x06 report"
    // and 0x11 gives "RX 0x11 relate"; the time is in the dashed form that compactTime() turns
    // into the FrameId time.
    return QStringLiteral("RX 0x%1 %2 building=1234 gateway=7 line=%3 time=%4 records=0 hex=%5")
        .arg(code, 2, 16, QLatin1Char('0'))
        .arg(QLatin1String(name))
        .arg(line)
        .arg(time, hex);
}

} // namespace

// Feeds one gateway log in order and checks what was framed, which frame of each kind waits at
// each point, and the counters that build up.
TEST(SoakLedger, GatewayLogGivesFramedAndWaitingFrames)
{
    GatewayLedger g;
    // This identify answer is the only line counted by logins(), which is expected to be 1 at the
    // end.
    g.feed(QStringLiteral("[g_01]recv identify respon 1, then stop timer."));
    // A length of 66 instead of the default 27 shows that the logged length is carried into the
    // waiting frame.
    g.feed(packed(1, QStringLiteral("20261207010100"), 66));
    ASSERT_NE(g.waiting(Kind::Periodic), nullptr);
    EXPECT_EQ(g.waiting(Kind::Periodic)->id, (FrameId{1, QStringLiteral("20261207010100")}));
    EXPECT_EQ(g.waiting(Kind::Periodic)->length, 66);

    // An answer the handler ignored leaves the frame waiting; the next one settles it.
    g.feed(QStringLiteral("[g_06]recv real data respon, code = 0x06, flag = 1."));
    EXPECT_EQ(g.waiting(Kind::Periodic), nullptr) << "an answer read last counts as taken";
    // This ignored line after the answer undoes the take, so frame 1 waits again; the answer at
    // the next line then settles it for good.
    g.feed(QStringLiteral("[g_06]no frame waits for an answer, respon ignored."));
    EXPECT_NE(g.waiting(Kind::Periodic), nullptr);
    g.feed(QStringLiteral("[g_06]recv real data respon, code = 0x06, flag = 1."));
    // Same time as frame 1 but another line, so it is a separate FrameId and becomes the waiting
    // periodic frame.
    g.feed(packed(2, QStringLiteral("20261207010100")));
    ASSERT_NE(g.waiting(Kind::Periodic), nullptr);
    EXPECT_EQ(g.waiting(Kind::Periodic)->id.line, 2);

    // Given up and stored: nothing waits.
    g.feed(QStringLiteral("[g_06]no answer 11 times, time = 20261207010100, line = 2, then save interrupt data."));
    g.feed(QStringLiteral("[g_06]insert interrupt data to database ok, line = 2, time = 20261207010100."));
    EXPECT_EQ(g.waiting(Kind::Periodic), nullptr);

    // Relate: a capture, its frame, a full list storing one at once.
    g.feed(QStringLiteral("[g_11]relate state change, relate index = 30 and relate state = 1 and relate value = 1, "
                          "then start upload data."));
    g.feed(sentRelate(51, QStringLiteral("20261207010133")));
    // The full task list frames relate 52 and stores it at once: it gets length 0 because no
    // length is logged, and it never waits, so relate 51 stays the waiting one.
    g.feed(QStringLiteral("[g_11]relate task list full, 256 captures wait, then save interrupt data, line = 52, "
                          "time = 20261207010134."));
    g.feed(QStringLiteral("[g_11]insert interrupt data to database ok, line = 52, time = 20261207010134."));
    // The deletion is counted by rowsDeleted(); the two inserts above give rowsInserted() its 2.
    g.feed(QStringLiteral("[g_07]delete interrupt data from database ok, line = 2, time = 20261207010100."));
    // This failed insert is the single entry declaredLost() is expected to hold.
    g.feed(QStringLiteral("[g_11]insert interrupt data failed 3 times, interrupt data lost, line = 52, time = 1."));

    ASSERT_EQ(g.framed().size(), 4);
    EXPECT_EQ(g.framed().at(2).kind, Kind::Relate);
    EXPECT_EQ(g.framed().at(3).id, (FrameId{52, QStringLiteral("20261207010134")}));
    EXPECT_EQ(g.framed().at(3).length, 0);
    ASSERT_NE(g.waiting(Kind::Relate), nullptr);
    EXPECT_EQ(g.waiting(Kind::Relate)->id.line, 51);
    EXPECT_EQ(g.capturesTaken(), 1);
    // One capture against two relate frames gives 1 - 2 = -1 with argument 0.
    EXPECT_EQ(g.capturesNotFramed(0), -1) << "one capture, two relate frames (one stored at once)";
    g.feed(QStringLiteral("[g_11]relate state change, relate index = 40 and relate state = 1 and relate value = 1, "
                          "then start upload data."));
    g.feed(QStringLiteral("[g_11]relate state change, relate index = 30 and relate state = 1 and relate value = 1, "
                          "then start upload data."));
    // Two more captures are counted, one of them repeating index 30, so capturesTaken() reaches 3
    // and the count with argument 0 becomes 3 - 2 = 1.
    EXPECT_EQ(g.capturesNotFramed(0), 1);
    EXPECT_EQ(g.capturesNotFramed(1), 0);
    EXPECT_EQ(g.capturesTaken(), 3);
    EXPECT_EQ(g.rowsInserted(), 2);
    EXPECT_EQ(g.rowsDeleted(), 1);
    EXPECT_EQ(g.logins(), 1);
    EXPECT_EQ(g.declaredLost().size(), 1);
    // No beginRun() call was made, so every frame carries run 0.
    for (const Framed &f : g.framed())
        EXPECT_EQ(f.run, 0);
}

// Each case feeds its texts into a fresh ledger, kills it, and checks how many waiting frames the
// kill noted; after the kill both waiting slots must be empty.
TEST(SoakLedger, KillNotesTheFramesThatWaited)
{
    struct Case
    {
        const char *name;
        QStringList texts;
        int waiting; // frames noted at the kill
    };
    // In the fifth case a 0x11 answer is ignored and cannot settle the periodic frame 1, so one
    // frame is noted at the kill.
    const QList<Case> cases = {
        {"nothing sent", {}, 0},
        {"one of each kind waits",
         {packed(1, QStringLiteral("20261207010100")), sentRelate(51, QStringLiteral("20261207010105"))},
         2},
        {"the answer logged last was taken",
         {packed(1, QStringLiteral("20261207010100")), QStringLiteral("[g_06]recv real data respon, code = 0x06, flag = 1.")},
         0},
        {"an ignored answer leaves it waiting",
         {sentRelate(51, QStringLiteral("20261207010105")), QStringLiteral("[g_11]recv real data respon, code = 0x11, flag = 1."),
          QStringLiteral("[g_11]frame not yet written to socket, respon ignored.")},
         1},
        {"an answer of the other kind does not settle it",
         {packed(1, QStringLiteral("20261207010100")), QStringLiteral("[g_11]recv real data respon, code = 0x11, flag = 1."),
          QStringLiteral("[g_11]no frame waits for an answer, respon ignored.")},
         1},
        {"given up by a new walk",
         {packed(1, QStringLiteral("20261207010100")),
          QStringLiteral("[g_06]no answer 3 times, time = 20261207010100, line = 1, then save interrupt data.")},
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GatewayLedger g;
        g.beginRun();
        for (const QString &t : c.texts)
            g.feed(t);
        g.killed();
        EXPECT_EQ(g.waitingAtKill().size(), c.waiting);
        EXPECT_EQ(g.waiting(Kind::Periodic), nullptr);
        EXPECT_EQ(g.waiting(Kind::Relate), nullptr);
        // The next run starts with nothing waiting and counts its own frames.
        g.beginRun();
        g.feed(packed(3, QStringLiteral("20261208010100")));
        // After two beginRun() calls this frame is expected in run 1.
        EXPECT_EQ(g.framed().last().run, 1);
    }
}

// Commands wait in order for their OK or ERROR line, and a new answer policy only takes effect on
// receipts after its confirmation.
TEST(SoakLedger, CentreFollowsTheAnswerPolicyThroughItsConfirmations)
{
    CentreLedger c;
    const QString t = QStringLiteral("2026-12-07 01:01:00");
    c.feed(received(0x06, 1, t)); // default policy: flag 1
    c.command(QStringLiteral("ack off"));
    c.feed(received(0x06, 2, t)); // not confirmed yet: still flag 1
    c.feed(QStringLiteral("OK ack"));
    c.feed(received(0x11, 51, QStringLiteral("2026-12-07 01:01:07")));
    c.command(QStringLiteral("ack 07 0"));
    c.command(QStringLiteral("raw 00ff"));
    // The extra spaces still read as code 11, flag 1, as the flag of receipt 4 shows.
    c.command(QStringLiteral("ack  11   1"));
    c.feed(QStringLiteral("OK ack"));
    // Expected not to count as a problem, since problems() stays empty below.
    c.feed(QStringLiteral("ERROR no gateway connected"));
    // The TXRAW line is what junkSent() counts to 1.
    c.feed(QStringLiteral("TXRAW 2 bytes hex=00ff"));
    c.feed(QStringLiteral("OK raw"));
    c.feed(QStringLiteral("OK ack"));
    c.feed(received(0x07, 2, t));
    c.feed(QStringLiteral("RX 0x11 relate building=1234 gateway=7 line=52 (ascii 5) time=2026-12-07 01:01:08 records=0 hex=")
           + QString::fromLatin1(kHex27));
    // This TX line is what answersSent(0x11, 1) counts; no 0x06 answer was logged, so that count
    // is 0.
    c.feed(QStringLiteral("TX 0x11 relate building=1234 gateway=7 ack flag=1 hex=68"));
    c.feed(QStringLiteral("CONNECT 127.0.0.1:5000"));

    const QList<int> flags = {1, 1, -1, 0, 1};
    ASSERT_EQ(c.receipts().size(), flags.size());
    for (int i = 0; i < flags.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(c.receipts().at(i).flag, flags.at(i));
        EXPECT_EQ(c.receipts().at(i).length, 27);
    }
    EXPECT_EQ(c.receipts().at(2).id, (FrameId{51, QStringLiteral("20261207010107")}));
    EXPECT_EQ(c.receipts().at(3).code, 0x07);
    EXPECT_EQ(c.receipts().at(4).id.line, 52);
    EXPECT_EQ(c.answersSent(0x11, 1), 1);
    EXPECT_EQ(c.answersSent(0x06, 1), 0);
    EXPECT_EQ(c.connections(), 1);
    EXPECT_EQ(c.junkSent(), 1);
    EXPECT_TRUE(c.problems().isEmpty()) << c.problems().join(QLatin1Char('\n')).toStdString();

    // Out of step or refused commands are reported.
    c.feed(QStringLiteral("OK delay"));
    c.command(QStringLiteral("ack 12 1"));
    // The refused ack 12 is the second problem.
    c.feed(QStringLiteral("ERROR ack codes are 06, 07 and 11"));
    c.command(QStringLiteral("delay 5"));
    // Answering delay with OK drop is the third problem: the reply does not match the command it
    // confirms.
    c.feed(QStringLiteral("OK drop"));
    EXPECT_EQ(c.problems().size(), 3);
}

TEST(SoakLedger, VerdictSortsEveryFramedFrame)
{
    const QString day = QStringLiteral("2026-12-07 01:0%1:00");
    // Minute 7 gives "20261207010700", the same text compactTime() makes from day.arg(7),
    // "2026-12-07 01:07:00", so frames and receipts share their ids.
    auto id = [&](int minute) { return QStringLiteral("2026120701%1").arg(minute, 2, 10, QLatin1Char('0')) + "00"; };
    GatewayLedger g;
    for (int minute = 0; minute < 8; ++minute)
        g.feed(packed(1, id(minute)));
    // Minute 7 is the only frame waiting here, which gives waitingAtKills 1 and puts it in
    // lostAtKill rather than lost.
    g.killed(); // minute 7 waited
    g.beginRun();
    g.feed(packed(1, id(8)));
    g.feed(packed(1, id(8))); // the same name twice: cannot be told apart
    g.feed(sentRelate(51, id(9), 40)); // accepted with another length

    CentreLedger c;
    c.feed(received(0x06, 1, day.arg(0)));                      // 0: live
    c.feed(received(0x07, 1, day.arg(1)));                      // 1: from the store
    c.feed(received(0x06, 1, day.arg(2)));                      // 2: live, then again from the store
    c.feed(received(0x07, 1, day.arg(2)));
    // Once confirmed, "ack 0" gives the minute-3 receipt flag 0, which the verdict counts as
    // refused and not as lost.
    c.command(QStringLiteral("ack 0"));
    c.feed(QStringLiteral("OK ack"));
    c.feed(received(0x06, 1, day.arg(3)));                      // 3: refused
    c.command(QStringLiteral("ack off"));
    c.feed(QStringLiteral("OK ack"));
    // Under ack off this receipt gets flag -1, so the frame was seen but never accepted.
    c.feed(received(0x06, 1, day.arg(4)));                      // 4: received, never accepted: lost
    c.command(QStringLiteral("ack 1"));
    c.feed(QStringLiteral("OK ack"));
    // 5: never received: lost; 6: refused-then-stored counts as delivered
    c.command(QStringLiteral("ack 0"));
    c.feed(QStringLiteral("OK ack"));
    c.feed(received(0x06, 1, day.arg(6)));
    c.command(QStringLiteral("ack 1"));
    c.feed(QStringLiteral("OK ack"));
    c.feed(received(0x07, 1, day.arg(6)));
    // 7: waited at the kill, never received: the allowance
    c.feed(received(0x11, 51, day.arg(9)));                     // 27 bytes, framed as 40
    c.feed(received(0x06, 3, day.arg(0)));                      // never framed

    const Verdict v = judge(g, c);
    EXPECT_EQ(v.framed, 11);
    EXPECT_EQ(v.framedPeriodic, 10);
    EXPECT_EQ(v.framedRelate, 1);
    EXPECT_EQ(v.deliveredLive, 3); // 0, 2 and the relate frame
    EXPECT_EQ(v.deliveredStored, 2); // 1 and 6
    EXPECT_EQ(v.duplicates, 1);
    EXPECT_EQ(v.refused, 1);
    EXPECT_EQ(v.waitingAtKills, 1);
    ASSERT_EQ(v.lostAtKill.size(), 1);
    EXPECT_EQ(v.lostAtKill.first().id.time, id(7));
    ASSERT_EQ(v.lost.size(), 2);
    EXPECT_EQ(v.lost.at(0).id.time, id(4));
    EXPECT_EQ(v.lost.at(1).id.time, id(5));
    // Minute 8 is listed once by its FrameId text, although it was framed twice.
    EXPECT_EQ(v.ambiguous, QStringList{FrameId({1, id(8)}).text()});
    EXPECT_EQ(v.lengthMismatch.size(), 1);
    EXPECT_EQ(v.acceptedUnknown, 1);
    EXPECT_FALSE(v.ok());
}

// Only the full "yyyy-MM-dd hh:mm:ss" form yields the 14 digits; a time without seconds or any
// other form gives an empty string.
TEST(SoakLedger, CompactTime)
{
    EXPECT_EQ(compactTime(QStringLiteral("2026-12-07 01:02:03")), QStringLiteral("20261207010203"));
    EXPECT_EQ(compactTime(QStringLiteral("2026-12-07 01:02")), QString());
    EXPECT_EQ(compactTime(QStringLiteral("?20261207")), QString());
}
