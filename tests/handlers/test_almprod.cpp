// The alarm-record producer tool, run as a process against a sandbox segment: what it
// leaves in the alarm text blocks, what it refuses, and the handoff to G_05.
#include "g_05.h"
#include "handlers_support.h"
#include "ramrt.h"
#include "sandbox.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTextCodec>
#include <gtest/gtest.h>

namespace {

// Turns a UTF-8 literal into a QString, so the non-ASCII record text in this source reaches the
// tool as Unicode and not as Latin-1.
QString u(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Gives the GB2312 bytes of a text, to compare with the raw bytes that GetStructText returns from
// an alarm text block.
QByteArray gb(const QString &text)
{
    return QTextCodec::codecForName("GB2312")->fromUnicode(text);
}

// exitCode stays -1 when the tool hangs or crashes, so such a run fails every exit-code
// expectation instead of matching one.
struct ToolRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the built tool and waits up to 10 s for it. On timeout it kills the process and waits up to
// 1 s more, so no child is left behind, and returns the default ToolRun with exit -1 and empty
// output. A crash also gives -1, but its output is still read.
ToolRun almprod(const QStringList &args)
{
    QProcess p;
    p.start(builtProgram(QStringLiteral("tools/almprod/almprod")), args);
    ToolRun r;
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(1000);
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Its variable name matches the variable configured in WaitsForTheGatewayToTakeThem, so that test
// can check the record was matched to it.
const char *kRecord = "2026-12-06 04:45:17,电压A,遥测,电压A越上限,3,245.5,220.25,0";

} // namespace

TEST(AlmProd, Help)
{
    Sandbox box;
    const ToolRun r = almprod({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.contains("RECORD"));
    EXPECT_TRUE(r.out.contains("--wait"));
    EXPECT_TRUE(r.out.contains("--timeout"));
}

TEST(AlmProd, WritesGb2312Blocks)
{
    Sandbox box;
    // 99 two-byte characters plus one ASCII byte make 199 bytes. That is one byte under the
    // 200-byte record that Refusals rejects, so this is the longest record accepted.
    const QString longest = QString(99, QChar(0x7535)) + QLatin1Char('x'); // 199 bytes in GB2312
    const ToolRun r = almprod({u(kRecord), "a,b", longest});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QByteArray("almprod: wrote 3 record(s)\n"));

    // Opened after the tool has exited, so it reads only what the tool left in the sandbox
    // segment.
    QRamRT ram;
    ASSERT_TRUE(ram.CreateRam(1));
    EXPECT_EQ(ram.GetStructText(0), gb(u(kRecord)));
    EXPECT_EQ(ram.GetStructText(1), QByteArray("a,b"));
    EXPECT_EQ(ram.GetStructText(2).size(), 199);
    EXPECT_EQ(ram.GetStructText(2), gb(longest));
    EXPECT_EQ(ram.GetStructNum(), 3);
    EXPECT_EQ(ram.GetAlarmReady(), 1.0);
}

TEST(AlmProd, Refusals)
{
    Sandbox box;
    QRamRT ram;
    ASSERT_TRUE(ram.CreateRam(1));
    // Each bad call must exit 1 with an "almprod: " message and leave the count and alarmReady at
    // 0. The same ram object is checked after every case, so a partial write by any case would
    // show. Five records are accepted and six refused.
    struct Case
    {
        const char *name;
        QStringList args;
        int exitCode;
    } cases[] = {
        {"no record", {}, 1},
        {"six records", QStringList(6, "a,b"), 1},
        {"200 bytes in GB2312", {QString(100, QChar(0x7535))}, 1},
        {"not representable in GB2312", {u("2026-12-06 04:45:17,\U0001F600,c,t")}, 1},
        {"bad timeout", {"--wait", "--timeout", "soon", "a,b"}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun r = almprod(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_TRUE(r.err.startsWith("almprod: ")) << r.err.toStdString();
        EXPECT_EQ(ram.GetStructNum(), 0);
        EXPECT_EQ(ram.GetAlarmReady(), 0.0);
    }

    // Records still waiting are never overwritten.
    ram.SetStruct(0, "earlier");
    // Simulates records not yet taken: one counted block with alarmReady raised.
    ram.SetStructNum(1);
    ram.SetAlarmReady(1);
    // With or without --wait the tool exits 3 here rather than 4. The busy segment is refused at
    // once, before any waiting, and the earlier record stays.
    EXPECT_EQ(almprod({"later"}).exitCode, 3);
    EXPECT_EQ(almprod({"--wait", "--timeout", "50", "later"}).exitCode, 3);
    EXPECT_EQ(ram.GetStructText(0), QByteArray("earlier"));
    EXPECT_EQ(ram.GetStructNum(), 1);
}

// The first run exits 4 after its 100 ms timeout because nothing consumes its records. Those
// records remain counted and ready, which is why both are reset before the second run.
TEST(AlmProd, WaitsForTheGatewayToTakeThem)
{
    Sandbox box;
    QRamRT ram;
    ASSERT_TRUE(ram.CreateRam(1));
    EXPECT_EQ(almprod({"--wait", "--timeout", "100", "a,b"}).exitCode, 4); // nobody takes them

    // Without this reset the second run would find the segment busy and exit 3.
    ram.SetStructNum(0);
    ram.SetAlarmReady(0);
    // One configured variable: the first record resolves to it, and the second names an unknown
    // variable.
    QDomParser config;
    config.buildingid = QStringLiteral("1234");
    config.gatewayid = QStringLiteral("7");
    group_data g;
    g.vars << hs::var(u("电压A"), 301, "42", "12");
    config.groupList << g;
    G_05 handler;
    handler.setDomparserObject(&config);
    QList<QByteArray> frames;
    QObject::connect(&handler, &G_05::sigSendMessage, [&frames](int, unsigned char *f, int n) {
        frames << QByteArray(reinterpret_cast<const char *>(f), n);
    });

    // Started asynchronously so the test can drive the handler while the tool waits for its
    // records to be taken.
    QProcess p;
    p.start(builtProgram(QStringLiteral("tools/almprod/almprod")),
            {"--wait", "--timeout", "5000", u(kRecord), u("2026-12-06 04:45:18,未知,变位告警,开关正常,1,ON,ON,5")});
    ASSERT_TRUE(p.waitForStarted(5000));
    QElapsedTimer clock;
    clock.start();
    // Calls the slot directly in place of the handler's timer, which is not started here. Events
    // are processed between calls so the process output keeps flowing, for up to 5 s.
    while (frames.isEmpty() && clock.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        handler.slotTimeoutEventRun(); // what the 100 ms timer does
    }
    ASSERT_TRUE(p.waitForFinished(5000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(p.readAllStandardOutput().contains("almprod: records taken"));

    ASSERT_EQ(frames.size(), 1);
    const QByteArray &f = frames.first();
    // 80 = 18 + 31 × 2, which is two records in one frame.
    ASSERT_EQ(f.size(), 80);
    // Both records arrived: the first names the configured variable (note 12, event
    // type 1, number 3), the second no variable (event type 0, number 1).
    EXPECT_EQ(f.mid(12, 7).toHex(), QByteArray("00006200120103"));
    // Skips the 12-byte head, the 3-byte prefix and the first 31-byte record to reach the second
    // record's note, type and number.
    EXPECT_EQ(f.mid(12 + 3 + 31, 4).toHex(), QByteArray("00000001"));
}
