// End to end, what the gateway reports besides its schedule: live data every second in
// fixed mode and between the centre's start and stop in on-call mode, an alarm record
// left in the real-time memory by the producer as one 0x05 frame, and a relate trigger
// as one 0x11 frame with the trigger item back at 0.
#include "e2e_support.h"
#include "ramrt.h"

#include <gtest/gtest.h>

using namespace gwtest;

namespace {

const QString kLive = QStringLiteral("^RX 0x08 live building=1234 gateway=7 line=1 time=\\d{4}-\\d\\d-\\d\\d "
                                     "\\d\\d:\\d\\d:\\d\\d records=2: 10=231.50 \\(unit 101\\), 11=-3.25 \\(unit 102\\) ");

// One group (items 10 and 11, line 1) and a relate group: item 31 captured when item 30
// becomes 1. Reports once an hour, so the schedule stays out of the way.
GatewaySetup setupWith(int centrePort, int cycTime)
{
    GatewaySetup setup;
    setup.centrePort = centrePort;
    setup.cycTime = cycTime;
    setup.cyctime = QStringLiteral("60");
    setup.groups = {QStringLiteral("g1")};
    setup.vars = {analogVar(QStringLiteral("ua"), 10, 101, 1, QStringLiteral("g1")),
                  analogVar(QStringLiteral("ia"), 11, 102, 1, QStringLiteral("g1")),
                  analogVar(QStringLiteral("frozen"), 31, 103, 3, QString(), QStringLiteral("TriggerUp(30, 1)"))};
    return setup;
}

// Waits for `count` live frames from line `from` on; expects them about a second apart.
QList<int> expectLiveEverySecond(Running &sim, int from, int count)
{
    QList<int> live;
    waitFor([&]() { return sim.linesMatching(kLive, from).size() >= count; }, 1500 * count + 2000);
    live = sim.linesMatching(kLive, from);
    EXPECT_GE(live.size(), count);
    for (int i = 1; i < live.size(); ++i) {
        const qint64 gap = sim.arrival(live.at(i)) - sim.arrival(live.at(i - 1));
        EXPECT_GT(gap, 600) << "frame " << i;
        EXPECT_LT(gap, 1600) << "frame " << i;
    }
    return live;
}

} // namespace

TEST(LiveAndAlarms, FixedModeLiveDataEverySecondAndAnAlarmAsOneFrame)
{
    MX_SKIP_IF_NO_FORK();
    Sandbox box;
    QRamRT ram;
    ASSERT_TRUE(ram.CreateRam(1));
    ram.SetItemValue(0, 10, 231.5);
    ram.SetItemValue(0, 11, -3.25);
    Running sim;
    const int port = startCentre(sim);
    ASSERT_GT(port, 0);
    writeGatewayConfig(box, setupWith(port, 1000));
    Running gateway;
    Running producer;
    Diagnostics diagnostics{box, {{QStringLiteral("dcsim"), &sim}, {QStringLiteral("almprod"), &producer}}};
    startGateway(gateway);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    const int login = waitLogin(sim, 0);
    ASSERT_GE(login, 0);
    const QList<int> live = expectLiveEverySecond(sim, login, 3);
    ASSERT_FALSE(live.isEmpty());
    // Nothing came before the login.
    EXPECT_TRUE(sim.linesMatching(QStringLiteral("^RX 0x08 "), 0).first() > login);
    // The centre's start and stop do not change fixed mode.
    sim.send(QStringLiteral("send08 stop"));
    EXPECT_EQ(waitLog(box, QStringLiteral("[g_08]recv call real data ask."), 1, 3000), 1);
    expectLiveEverySecond(sim, static_cast<int>(sim.lines.size()), 2);

    // An alarm record: taken within a tick, reported as one frame and answered.
    producer.start(builtProgram(QStringLiteral("tools/almprod/almprod")),
                   {QStringLiteral("--wait"), QStringLiteral("2026-12-06 04:45:17,ua,遥测,电压A越上限,1,245.5,220,0")});
    ASSERT_TRUE(producer.proc.waitForFinished(10000));
    EXPECT_EQ(producer.proc.exitCode(), 0);
    const int event = sim.waitLine(QStringLiteral("^RX 0x05 event building=1234 gateway=7 events=1: line=1 type=1 "
                                                  "number=1 time=2026-12-06 04:45:17 unit=101 data=10 a=245.50 "
                                                  "b=220.00 hex="),
                                   5000, login);
    ASSERT_GT(event, login);
    EXPECT_GT(sim.waitLine(QStringLiteral("^TX 0x05 event building=1234 gateway=7 ack flag=1 "), 3000, event), event);
    EXPECT_EQ(waitLog(box, QStringLiteral("[g_05]recv event respon flag = 1."), 1, 3000), 1);
    waitFor([]() { return false; }, 500);
    EXPECT_EQ(sim.linesMatching(QStringLiteral("^RX 0x05 ")).size(), 1);
    EXPECT_EQ(ram.GetAlarmReady(), 0.0);
    EXPECT_EQ(ram.GetStructNum(), 0);
}

TEST(LiveAndAlarms, OnCallLiveDataAndARelateTrigger)
{
    MX_SKIP_IF_NO_FORK();
    Sandbox box;
    QRamRT ram;
    ASSERT_TRUE(ram.CreateRam(1));
    ram.SetItemValue(0, 10, 231.5);
    ram.SetItemValue(0, 11, -3.25);
    ram.SetItemValue(0, 31, 55.25);
    Running sim;
    const int port = startCentre(sim);
    ASSERT_GT(port, 0);
    writeGatewayConfig(box, setupWith(port, 0));
    Running gateway;
    Diagnostics diagnostics{box, {{QStringLiteral("dcsim"), &sim}}};
    startGateway(gateway);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    const int login = waitLogin(sim, 0);
    ASSERT_GE(login, 0);

    // A relate trigger: one capture, one frame, the trigger item back at 0.
    ram.SetItemValue(0, 30, 1);
    const int relate = sim.waitLine(QStringLiteral("^RX 0x11 relate building=1234 gateway=7 line=3 time=\\d{4}-\\d\\d-\\d\\d "
                                                   "\\d\\d:\\d\\d:\\d\\d records=1: 31=55.25 \\(unit 103\\) hex="),
                                    3000, login);
    ASSERT_GT(relate, login);
    EXPECT_EQ(ram.GetItemValue(0, 30), 0.0);
    EXPECT_GT(sim.waitLine(QStringLiteral("^TX 0x11 relate building=1234 gateway=7 ack flag=1 "), 3000, relate), relate);
    EXPECT_EQ(waitLog(box, QStringLiteral("[g_11]recv real data respon, code = 0x11, flag = 1."), 1, 3000), 1);

    // No live data until the centre calls for it.
    waitFor([]() { return false; }, 1500);
    EXPECT_TRUE(sim.linesMatching(QStringLiteral("^RX 0x08 ")).isEmpty());
    sim.send(QStringLiteral("send08 start"));
    const int start = sim.waitLine(QStringLiteral("^TX 0x08 live building=1234 gateway=7 call start "), 3000);
    ASSERT_GE(start, 0);
    expectLiveEverySecond(sim, start, 3);

    sim.send(QStringLiteral("send08 stop"));
    const int stop = sim.waitLine(QStringLiteral("^TX 0x08 live building=1234 gateway=7 call stop "), 3000, start);
    ASSERT_GT(stop, start);
    EXPECT_EQ(waitLog(box, QStringLiteral("[g_08]stop the cal real data timer."), 1, 3000), 1);
    waitFor([]() { return false; }, 2200);
    EXPECT_LE(sim.linesMatching(QStringLiteral("^RX 0x08 "), stop).size(), 1) << "at most one was on its way";
    EXPECT_EQ(sim.linesMatching(QStringLiteral("^RX 0x11 ")).size(), 1);
    EXPECT_EQ(ram.GetItemValue(0, 30), 0.0);
}
