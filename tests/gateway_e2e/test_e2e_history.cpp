// End to end, store and forward: the real gateway against the data-centre simulator.
// A walk sends its groups one by one, each after the answer to the one before; frames
// the centre leaves unanswered (silent, or with the link down) land in the history
// store, and once the centre answers again (after a reconnection, or after a restart
// that follows a SIGKILL) every stored row arrives as 0x07 and the store ends empty.
//
// The gateway runs with a report every minute (cyctime 1), so a walk starts at its
// login and at every minute boundary; its local clock starts a few seconds before a
// minute boundary so the next walk follows the login quickly.
#include "e2e_support.h"
#include "dcframe.h"
#include "operatedb.h"
#include "ramrt.h"

#include <gtest/gtest.h>

using namespace gwtest;

namespace {

const QString kGroup1 = QStringLiteral("records=2: 10=231.50 \\(unit 101\\), 11=-3.25 \\(unit 102\\)");
const QString kGroup2 = QStringLiteral("records=2: 20=7.00 \\(unit 101\\), 21=1234.50 \\(unit 102\\)");

// Two groups of two analog variables, line numbers 1 and 2.
GatewaySetup twoGroups(int centrePort)
{
    GatewaySetup setup;
    setup.centrePort = centrePort;
    setup.groups = {QStringLiteral("g1"), QStringLiteral("g2")};
    setup.vars = {analogVar(QStringLiteral("a"), 10, 101, 1, QStringLiteral("g1")),
                  analogVar(QStringLiteral("b"), 11, 102, 1, QStringLiteral("g1")),
                  analogVar(QStringLiteral("c"), 20, 101, 2, QStringLiteral("g2")),
                  analogVar(QStringLiteral("d"), 21, 102, 2, QStringLiteral("g2"))};
    return setup;
}

void setValues(QRamRT &ram)
{
    ram.SetItemValue(0, 10, 231.5);
    ram.SetItemValue(0, 11, -3.25);
    ram.SetItemValue(0, 20, 7);
    ram.SetItemValue(0, 21, 1234.5);
}

QString reportLine(int code, int line, const QString &time, const QString &records)
{
    return QStringLiteral("^RX 0x%1 %2 building=1234 gateway=7 line=%3 time=%4 %5 hex=([0-9a-f]+)$")
        .arg(code, 2, 16, QLatin1Char('0'))
        .arg(code == 6 ? QStringLiteral("report") : QStringLiteral("upload"))
        .arg(line)
        .arg(time, records);
}

// The walk that starts at the login: both groups, the second sent only after the
// (delayed) answer to the first. Returns the minute of the walk, invalid on failure.
QDateTime expectWalkGroupByGroup(Running &sim, int from)
{
    QRegularExpressionMatch m;
    const int first = sim.waitLine(
        QStringLiteral("^RX 0x06 report building=1234 gateway=7 line=1 time=(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d):00 ")
            + kGroup1,
        5000, from, &m);
    EXPECT_GE(first, 0);
    if (first < 0)
        return QDateTime();
    const QDateTime minute = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd hh:mm"));
    const QString time = minute.toString(QStringLiteral("yyyy-MM-dd hh:mm:00"));
    const int ack = sim.waitLine(QStringLiteral("^TX 0x06 report building=1234 gateway=7 ack flag=1 "), 5000, first);
    const int second = sim.waitLine(reportLine(6, 2, time, kGroup2), 5000, first);
    EXPECT_GT(ack, first);
    EXPECT_GT(second, ack) << "the second group went out before the answer to the first";
    // The walk is over once the second group is answered.
    EXPECT_GT(sim.waitLine(QStringLiteral("^TX 0x06 report building=1234 gateway=7 ack flag=1 "), 5000, second), second);
    EXPECT_EQ(sim.linesMatching(QStringLiteral("^RX 0x06 "), first).size(), 2);
    return minute;
}

// The 0x07 frame the centre must receive for a stored frame: the same bytes with code
// 0x07 and the checksum renewed, built here by the simulator's own encoder.
QByteArray asUpload(const QByteArray &stored)
{
    dcframe::Frame f;
    if (!dcframe::parse(stored, &f))
        return QByteArray();
    return dcframe::build(0x07, f.building, f.gateway, f.payload);
}

int storedRows()
{
    QOperateDB db;
    if (!db.createConnections(QStringLiteral("local")))
        return -1;
    return db.getInterruptDataNum();
}

} // namespace

TEST(History, RowsStoredWhileTheLinkIsDownArriveAfterReconnection)
{
    MX_SKIP_IF_NO_FORK();
    Sandbox box;
    QRamRT ram;
    ASSERT_TRUE(ram.CreateRam(1));
    setValues(ram);
    Running sim;
    const int port = startCentre(sim);
    ASSERT_GT(port, 0);
    writeGatewayConfig(box, twoGroups(port));
    Running gateway;
    Diagnostics diagnostics{box, {{QStringLiteral("dcsim"), &sim}}};
    // Answers come 300 ms late, so a frame sent without waiting for one would show.
    sim.send(QStringLiteral("delay 300"));
    startGateway(gateway, QStringLiteral("2026-12-06 04:44:42"));
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    const int login = waitLogin(sim, 0);
    ASSERT_GE(login, 0);
    const QDateTime first = expectWalkGroupByGroup(sim, login);
    ASSERT_TRUE(first.isValid());

    // The centre goes silent and drops the link; the next walk runs while it is down.
    sim.send(QStringLiteral("ack 06 off"));
    sim.send(QStringLiteral("drop"));
    const int dropped = sim.waitLine(QStringLiteral("^DROPPED$"), 3000);
    ASSERT_GE(dropped, 0);
    const QDateTime next = first.addSecs(60);
    const QString logTime = next.toString(QStringLiteral("yyyyMMddhhmm00"));
    EXPECT_EQ(waitLog(box, QStringLiteral("[g_06]start report real data time = %1.").arg(logTime), 1, 65000), 1);

    // Reconnected after the schedule's twelve ticks and logged in again, the gateway
    // uploads both frames of that walk, oldest first, and deletes each row.
    const int reconnected = sim.waitLine(QStringLiteral("^CONNECT "), 20000, dropped);
    ASSERT_GT(reconnected, dropped);
    const int relogin = waitLogin(sim, reconnected, 15000);
    ASSERT_GT(relogin, reconnected);
    const QString time = next.toString(QStringLiteral("yyyy-MM-dd hh:mm:00"));
    const int up1 = sim.waitLine(reportLine(7, 1, time, kGroup1), 20000, relogin);
    const int up2 = sim.waitLine(reportLine(7, 2, time, kGroup2), 20000, relogin);
    ASSERT_GT(up1, relogin);
    ASSERT_GT(up2, up1);
    for (int line : {1, 2}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(countLog(box, QStringLiteral("[g_06]insert interrupt data to database ok, line = %1, time = %2.")
                                    .arg(line)
                                    .arg(logTime)),
                  1);
        EXPECT_EQ(waitLog(box,
                          QStringLiteral("[g_07]delete interrupt data from database ok, line = %1, time = %2.")
                              .arg(line)
                              .arg(logTime),
                          1, 5000),
                  1);
    }
    EXPECT_EQ(sim.linesMatching(QStringLiteral("^RX 0x07 ")).size(), 2) << "each row is uploaded once";
    EXPECT_EQ(storedRows(), 0);
}

TEST(History, RowsSurviveAKillAndArriveAfterTheNextLogin)
{
    MX_SKIP_IF_NO_FORK();
    Sandbox box;
    QRamRT ram;
    ASSERT_TRUE(ram.CreateRam(1));
    setValues(ram);
    Running sim;
    const int port = startCentre(sim);
    ASSERT_GT(port, 0);
    writeGatewayConfig(box, twoGroups(port));
    Running gateway;
    Diagnostics diagnostics{box, {{QStringLiteral("dcsim"), &sim}}};
    sim.send(QStringLiteral("ack 06 off"));
    startGateway(gateway, QStringLiteral("2026-12-06 05:10:43"));
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    // The walk at the login waits for an answer that does not come; the walk of the
    // next minute stores that frame at once and sends its own first group.
    const int login = waitLogin(sim, 0);
    ASSERT_GE(login, 0);
    QRegularExpressionMatch m;
    const int sent = sim.waitLine(
        QStringLiteral("^RX 0x06 report building=1234 gateway=7 line=1 time=(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d):00 ")
            + kGroup1 + QStringLiteral(" hex=([0-9a-f]+)$"),
        5000, login, &m);
    ASSERT_GE(sent, 0);
    const QDateTime minute = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd hh:mm"));
    const QByteArray frame = QByteArray::fromHex(m.captured(2).toLatin1());
    const QString logTime = minute.toString(QStringLiteral("yyyyMMddhhmm00"));
    ASSERT_EQ(waitLog(box,
                      QStringLiteral("[g_06]insert interrupt data to database ok, line = 1, time = %1.").arg(logTime),
                      1, 65000),
              1);
    const QString nextTime = minute.addSecs(60).toString(QStringLiteral("yyyy-MM-dd hh:mm:00"));
    ASSERT_GT(sim.waitLine(reportLine(6, 1, nextTime, kGroup1), 65000, sent), sent);

    // Killed outright: the row is in the store, the whole frame as it was sent.
    gateway.kill();
    EXPECT_EQ(gateway.proc.exitStatus(), QProcess::CrashExit);
    {
        QOperateDB db;
        ASSERT_TRUE(db.createConnections(QStringLiteral("local")));
        EXPECT_EQ(db.getInterruptDataNum(), 1);
        const QStringList row = db.getInterruptData();
        ASSERT_EQ(row.size(), 3);
        EXPECT_EQ(row.at(0), QStringLiteral("1"));
        EXPECT_EQ(row.at(1), QString::fromLatin1(frame.toHex()));
        EXPECT_EQ(row.at(2), logTime);
    }

    // Restarted with the centre answering again (300 ms late): the next login uploads
    // the row, and the walk at that login goes group by group.
    sim.send(QStringLiteral("ack 06 1"));
    sim.send(QStringLiteral("delay 300"));
    const int before = static_cast<int>(sim.lines.size());
    startGateway(gateway, QStringLiteral("2026-12-06 05:20:43"));
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const int relogin = waitLogin(sim, before);
    ASSERT_GE(relogin, 0);
    const int uploaded = sim.waitLine(reportLine(7, 1, minute.toString(QStringLiteral("yyyy-MM-dd hh:mm:00")), kGroup1),
                                      5000, relogin, &m);
    ASSERT_GE(uploaded, 0);
    EXPECT_EQ(QByteArray::fromHex(m.captured(1).toLatin1()), asUpload(frame));
    EXPECT_TRUE(expectWalkGroupByGroup(sim, relogin).isValid());
    EXPECT_EQ(waitLog(box,
                      QStringLiteral("[g_07]delete interrupt data from database ok, line = 1, time = %1.").arg(logTime),
                      1, 5000),
              1);
    EXPECT_EQ(sim.linesMatching(QStringLiteral("^RX 0x07 ")).size(), 1);
    EXPECT_EQ(storedRows(), 0);
}
