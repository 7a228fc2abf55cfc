// Login (0x01) and heartbeat with clock setting (0x02), driven slot by slot.
#include "g_01.h"
#include "g_02.h"
#include "sandbox.h"
#include "upstream_support.h"

#include <QFile>
#include <QPair>
#include <gtest/gtest.h>

using namespace upstream_test;

namespace {

// Records each sigSendMessage as a code and a copy of the n bytes at f, so frames can be compared
// after the signal returns.
struct Sent
{
    QList<QPair<int, QByteArray>> frames;
    template <class Handler> void watch(Handler *h)
    {
        QObject::connect(h, &Handler::sigSendMessage, [this](int code, unsigned char *f, int n) {
            frames.append(qMakePair(code, QByteArray(reinterpret_cast<const char *>(f), n)));
        });
    }
};

// The defaults 1234 and 7 appear as the bytes 12 34 00 07 in every request checked below.
QDomParser *ids(QDomParser &p, const char *building = "1234", const char *gateway = "7")
{
    p.buildingid = QString::fromLatin1(building);
    p.gatewayid = QString::fromLatin1(gateway);
    return &p;
}

void receive(G_01 &h, QByteArray f)
{
    h.recvIdentifyRespon(reinterpret_cast<unsigned char *>(f.data()), static_cast<int>(f.size()));
}

void receive(G_02 &h, QByteArray f)
{
    h.recvHeatBeattingRespon(reinterpret_cast<unsigned char *>(f.data()), static_cast<int>(f.size()));
}

// A heartbeat answer: payload byte 0 unused, then year, month, day, hour, minute, second.
QByteArray clockAnswer(const char *yyyyMMddhhmmss)
{
    return frame(0x02, QByteArray(1, '\0') + hexBytes(yyyyMMddhhmmss));
}

// now() returns the fixed time in local, and setClock only records its argument, so no real clock
// is touched.
class FakeClock : public ClockRunner
{
public:
    QDateTime local;
    QStringList set;
    QDateTime now() const override { return local; }
    void setClock(const QString &dateArg) override { set << dateArg; }
};

} // namespace

TEST(Identify, RequestBytes)
{
    Sandbox box;
    QDomParser p;
    G_01 h;
    h.setDomparserObject(ids(p));
    unsigned char out[4096];
    ASSERT_EQ(h.reportIdentifyByCode(out, sizeof out), 15);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(out), 15), hexBytes("68 01 00 00 00 00 00 00 12 34 00 07 4E 00 16"));

    h.setDomparserObject(ids(p, "12345678", "12"));
    ASSERT_EQ(h.reportIdentifyByCode(out, sizeof out), 15);
    // An eight-digit building fills four bytes and gateway "12" becomes 00 12.
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(out + 6), 6), hexBytes("12 34 56 78 00 12"));
    h.setDomparserObject(ids(p, "abc", "7"));
    h.reportIdentifyByCode(out, sizeof out);
    // A building id that is not digits gives four zero bytes.
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(out + 6), 4), hexBytes("00 00 00 00"));
    // A 14-byte buffer cannot hold the 15-byte request, so nothing is written and 0 is returned.
    EXPECT_EQ(h.reportIdentifyByCode(out, 14), 0); // does not fit
}

TEST(Identify, RefusalKeepsAskingAcceptanceStops)
{
    Sandbox box;
    QDomParser p;
    G_01 h;
    h.setDomparserObject(ids(p));
    Sent sent;
    sent.watch(&h);
    int finished = 0;
    QObject::connect(&h, &G_01::sigIdentifyFinish, [&](bool s) { finished += s ? 1 : 100; });

    h.slotSetTimerState(true);
    h.slotSetTimerState(true); // already running: no second log line
    EXPECT_TRUE(h.isTimerActive());
    // Each tick while not logged in hands one identify frame, with code 1, to sigSendMessage.
    h.slotTimeOuteEventRun();
    ASSERT_EQ(sent.frames.size(), 1);
    EXPECT_EQ(sent.frames[0].first, 1);
    EXPECT_EQ(sent.frames[0].second, hexBytes("68 01 00 00 00 00 00 00 12 34 00 07 4E 00 16"));

    struct Refusal
    {
        const char *name;
        QByteArray answer;
        const char *log;
    } refusals[] = {
        {"result 0", frame(0x01, hexBytes("00")), "[g_01]recv identify respon 0."},
        {"result 0x10 reads as 10", frame(0x01, hexBytes("10")), "[g_01]recv identify respon 10."},
        // Without payload byte 12 is the checksum low byte; here it is 0x01, and still
        // no result was given.
        {"no payload", hexBytes("68 01 00 00 00 00 00 00 00 00 00 00 01 00 16"), "[g_01]recv identify respon 0."},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.name);
        // Each answer must pass frame validation, so the refusal comes from the result value and
        // not from a rejected frame.
        ASSERT_TRUE(upframe::isValid(reinterpret_cast<const unsigned char *>(r.answer.constData()),
                                     static_cast<int>(r.answer.size())));
        const int before = countLines(box.readLog(), r.log);
        receive(h, r.answer);
        EXPECT_FALSE(h.getIdentifyState());
        EXPECT_TRUE(h.isTimerActive());
        EXPECT_EQ(countLines(box.readLog(), r.log), before + 1);
    }
    h.slotTimeOuteEventRun();
    EXPECT_EQ(sent.frames.size(), 2);
    EXPECT_EQ(finished, 0);

    // Result byte 01 after the 12-byte header is an acceptance. It stops the timer and emits
    // sigIdentifyFinish(true).
    receive(h, hexBytes("68 01 00 00 00 01 00 00 12 34 00 07 01 50 00 16"));
    EXPECT_TRUE(h.getIdentifyState());
    EXPECT_FALSE(h.isTimerActive());
    EXPECT_EQ(finished, 1);
    h.slotTimeOuteEventRun(); // logged in: nothing is sent
    EXPECT_EQ(sent.frames.size(), 2);
    receive(h, frame(0x01, hexBytes("01")));
    EXPECT_EQ(finished, 2); // a second acceptance is signalled again

    // Going from true to false logs once; the repeated false adds no line.
    h.setIdentifyState(false);
    h.setIdentifyState(false);
    const QByteArray log = box.readLog();
    EXPECT_EQ(countLines(log, "[g_01]start timer, interval = 10000ms."), 1);
    // The two report lines come from the two ticks that sent a request before the acceptance.
    EXPECT_EQ(countLines(log, "[g_01]report identify msg ok, len = 15."), 2);
    EXPECT_EQ(countLines(log, "[g_01]recv identify respon 1, then stop timer."), 2);
    EXPECT_EQ(countLines(log, "[g_01]set identify state 0."), 1);
}

TEST(Heartbeat, RequestBytesAndSixUnansweredReconnect)
{
    Sandbox box;
    QDomParser p;
    FakeClock clock;
    G_02 h;
    h.setClockRunner(&clock);
    h.setDomparserObject(ids(p));
    Sent sent;
    sent.watch(&h);
    int reconnects = 0;
    QObject::connect(&h, &G_02::sigRepeatConnect, [&]() { ++reconnects; });

    unsigned char out[4096];
    // The request is 21 bytes: the 15-byte frame plus a 6-byte payload of zeros.
    ASSERT_EQ(h.reportHeartBeattingByCode(out, sizeof out), 21);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(out), 21),
              hexBytes("68 02 00 00 00 06 00 00 12 34 00 07 00 00 00 00 00 00 55 00 16"));

    // Five unanswered, then an answer: no reconnection, the count starts over.
    for (int i = 0; i < 5; ++i)
        h.slotTimeOutEventRun();
    // Each tick without an answer adds one to the count.
    EXPECT_EQ(h.heartBeatCount, 5);
    // Any heartbeat answer resets the count, even one that carries no clock.
    receive(h, frame(0x02, QByteArray(6, '\0')));
    EXPECT_EQ(h.heartBeatCount, 0);
    EXPECT_EQ(reconnects, 0);

    // Three unanswered survive a stop and start of the timer; three more reconnect.
    for (int i = 0; i < 3; ++i)
        h.slotTimeOutEventRun();
    // A start, a stop and a start leave the count untouched. The two starts give the two start log
    // lines checked below.
    h.slotSetTimerState(true);
    h.slotSetTimerState(false);
    h.slotSetTimerState(true);
    EXPECT_EQ(h.heartBeatCount, 3);
    h.slotTimeOutEventRun();
    h.slotTimeOutEventRun();
    EXPECT_EQ(reconnects, 0);
    // The sixth unanswered tick emits sigRepeatConnect and sets the count back to 0.
    h.slotTimeOutEventRun();
    EXPECT_EQ(reconnects, 1);
    EXPECT_EQ(h.heartBeatCount, 0);
    // There are 5 + 3 + 3 ticks, and every tick sends a frame, so 11 frames in all.
    ASSERT_EQ(sent.frames.size(), 11); // the sixth heartbeat is still handed over
    EXPECT_EQ(sent.frames.last().first, 2);
    EXPECT_EQ(sent.frames.last().second, QByteArray(reinterpret_cast<char *>(out), 21));

    const QByteArray log = box.readLog();
    // Count 4 is reached once in each run, by the fourth tick and then by the tick after the
    // restart.
    EXPECT_EQ(countLines(log, "[g_02]send heart beatting ok, heart beatting count = 4."), 2);
    EXPECT_EQ(countLines(log, "[g_02]send heart beatting ok, heart beatting count = 5."), 1);
    EXPECT_EQ(countLines(log, "[g_02]heart beatting count = 6, emit signal repeat connect to server."), 1);
    EXPECT_EQ(countLines(log, "[g_02]start timer, interval = 120000ms."), 2);
    EXPECT_EQ(countLines(log, "[g_02]stop timer."), 1);
    EXPECT_EQ(countLines(log, "[g_02]recv heart beatting respon."), 1);
    // The only answer had six zero payload bytes, which is not a clock, so nothing was set.
    EXPECT_TRUE(clock.set.isEmpty());
}

TEST(Heartbeat, ClockIsSetOnlyFromAValidTimeInAnotherHourOrDay)
{
    Sandbox box;
    QDomParser p;
    FakeClock clock;
    // The local time is fixed at 2026-12-06 22:10:30. The first case has hour 23, which differs,
    // so setClock gets "120623102026": month, day, hour, minute and year, with the seconds
    // dropped.
    clock.local = QDateTime(QDate(2026, 12, 6), QTime(22, 10, 30));
    G_02 h;
    h.setClockRunner(&clock);
    h.setDomparserObject(ids(p));

    struct Case
    {
        const char *name;
        QByteArray answer;
        const char *dateArg; // nullptr: clock left alone
    } cases[] = {
        {"hour differs", clockAnswer("20261206231005"), "120623102026"},
        {"day differs, same hour", clockAnswer("20261207221000"), "120722102026"},
        {"only the minute differs", clockAnswer("20261206224500"), nullptr},
        {"same hour and day of another month", clockAnswer("20261106221000"), nullptr},
        {"day 30 of February", clockAnswer("20260230231000"), nullptr},
        {"month 13", clockAnswer("20261306231000"), nullptr},
        {"hour 24", clockAnswer("20261206241000"), nullptr},
        {"minute 60", clockAnswer("20261206236000"), nullptr},
        {"year 1999", clockAnswer("19991206231000"), nullptr},
        {"year 2100", clockAnswer("21001206231000"), nullptr},
        {"nibble above 9", clockAnswer("20261206231A00"), nullptr},
        {"N = 7", frame(0x02, hexBytes("00 20 26 12 06 23 10")), nullptr},
        {"N = 6", frame(0x02, QByteArray(6, '\0')), nullptr},
        {"N = 0", frame(0x02, QByteArray()), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clock.set.clear();
        // Every case, valid clock or not, must bring the count from 4 back to 0.
        h.heartBeatCount = 4;
        receive(h, c.answer);
        EXPECT_EQ(h.heartBeatCount, 0);
        if (c.dateArg)
            EXPECT_EQ(clock.set, QStringList{QString::fromLatin1(c.dateArg)});
        else
            EXPECT_TRUE(clock.set.isEmpty());
    }
    const QByteArray log = box.readLog();
    EXPECT_EQ(countLines(log, "[g_02]set system clock, dataStr = date 120623102026."), 1);
    // Only the two cases that set the clock write this line, while all 14 answers log receipt.
    EXPECT_EQ(countLines(log, "[g_02]set system clock, dataStr = "), 2);
    EXPECT_EQ(countLines(log, "[g_02]recv heart beatting respon."), 14);
}

TEST(Heartbeat, ClockCommandsRunThroughTheConfiguredProgram)
{
    MX_SKIP_IF_NO_FORK();
    Sandbox box;
    const QString record = box.root() + QStringLiteral("/clock-args");
    const QString script = box.root() + QStringLiteral("/clock-cmd");
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The script appends its arguments as one line per call, so each clock command can be
        // checked in order.
        f.write(QStringLiteral("#!/bin/sh\necho \"$@\" >> '%1'\n").arg(record).toUtf8());
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // Setting this variable makes the default runner run each command through the script.
    qputenv("MX_CLOCK_CMD", script.toLocal8Bit());

    QDomParser p;
    G_02 h; // the process runner: real commands, through MX_CLOCK_CMD
    h.setDomparserObject(ids(p));
    const QDateTime now = QDateTime::currentDateTime();
    // One hour ahead makes the hour or the day differ, so the clock is set; the answer carries
    // zero seconds.
    const QDateTime other = now.addSecs(3600);
    receive(h, clockAnswer(other.toString(QStringLiteral("yyyyMMddhhmm00")).toLatin1()));
    const QString dateArg = other.toString(QStringLiteral("MMddhhmmyyyy"));
    auto recorded = [&]() {
        QFile f(record);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // Two lines are expected: the date command and then hwclock -w.
    EXPECT_TRUE(waitFor([&]() { return recorded().count('\n') == 2; }));
    EXPECT_EQ(recorded(), QStringLiteral("date %1\nhwclock -w\n").arg(dateArg).toLatin1());
    EXPECT_EQ(countLines(box.readLog(), "[g_02]set system clock, dataStr = date " + dateArg.toLatin1() + "."), 1);
    // The environment is shared by the whole process, so the variable is removed again for later
    // tests.
    qunsetenv("MX_CLOCK_CMD");
}

TEST(Heartbeat, ClockRunnerModes)
{
    using R = ProcessClockRunner;
    EXPECT_EQ(R::modeFor(QString(), QString()), R::RunDirect);
    // A first argument alone gives LogOnly, and a second argument gives RunThroughCommand whatever
    // the first is.
    EXPECT_EQ(R::modeFor(QStringLiteral("/tmp/x"), QString()), R::LogOnly);
    EXPECT_EQ(R::modeFor(QStringLiteral("/tmp/x"), QStringLiteral("/bin/rec")), R::RunThroughCommand);
    EXPECT_EQ(R::modeFor(QString(), QStringLiteral("/bin/rec")), R::RunThroughCommand);

    const QString arg = QStringLiteral("120604442026");
    EXPECT_EQ(R::commandsFor(R::RunDirect, QString(), arg),
              (QList<QStringList>{{QStringLiteral("date"), arg}, {QStringLiteral("hwclock"), QStringLiteral("-w")}}));
    // Through a command, the program path is put in front of each of the two commands.
    EXPECT_EQ(R::commandsFor(R::RunThroughCommand, QStringLiteral("/bin/rec"), arg),
              (QList<QStringList>{{QStringLiteral("/bin/rec"), QStringLiteral("date"), arg},
                                  {QStringLiteral("/bin/rec"), QStringLiteral("hwclock"), QStringLiteral("-w")}}));
    // LogOnly produces no commands to run.
    EXPECT_TRUE(R::commandsFor(R::LogOnly, QString(), arg).isEmpty());

    // With MX_ROOT set and no MX_CLOCK_CMD the commands are only logged.
    Sandbox box;
    qunsetenv("MX_CLOCK_CMD");
    R runner;
    runner.setClock(arg);
    // The logged line names both commands in the order they would run.
    EXPECT_EQ(countLines(box.readLog(), "[g_02]clock commands only logged: date 120604442026, hwclock -w."), 1);
}

TEST(Heartbeat, DateArgumentFormat)
{
    HeartBeatClock c;
    c.year = 2026;
    c.month = 12;
    c.day = 6;
    c.hour = 4;
    c.minute = 44;
    EXPECT_EQ(G_02::dateArgument(c), QStringLiteral("120604442026"));
    QByteArray a = clockAnswer("20260105000100");
    HeartBeatClock d;
    ASSERT_TRUE(G_02::decodeClock(reinterpret_cast<unsigned char *>(a.data()), static_cast<int>(a.size()), &d));
    // "20260105000100" decodes to 5 January 2026 at 00:01, which gives 01 05 00 01 2026 with the
    // seconds dropped.
    EXPECT_EQ(G_02::dateArgument(d), QStringLiteral("010500012026"));
}
