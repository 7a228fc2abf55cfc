// Periodic report: frame building, the walk over the groups driven through its slots
// with a fake clock, acknowledgements, storing of unanswered frames and the schedule.
#include "g_06.h"
#include "history_helpers.h"

#include <QFile>
#include <cstring>
#include <gtest/gtest.h>

using namespace historytest;

namespace {

// The schedule rule, written out independently of the configuration reader.
QList<_taskList> taskListFor(int cyctime)
{
    QList<_taskList> list;
    for (int h = 0; h < 24; ++h)
        for (int m = 0; m < 60; ++m)
            if (m % cyctime == 0) {
                _taskList t;
                t.hour = h;
                t.minute = m;
                list << t;
            }
    return list;
}

double noValue(int)
{
    return 0.0;
}

} // namespace

// ---- Frame building --------------------------------------------------------------

TEST(RealDataFrame, ExactBytes)
{
    // Two included variables among an excluded digital one, one without unit and the
    // status item: 53 bytes, N = 38, 26 record bytes; the note 12345 keeps "2345".
    const group_data g = group(QStringLiteral("g"), {variable(QStringLiteral("12345"), QStringLiteral("100"), 12),
                                                     variable(QStringLiteral("x"), QStringLiteral("300"), 14, false),
                                                     variable(QStringLiteral("y"), QString(), 15),
                                                     variable(QStringLiteral("z"), QStringLiteral("10000"), 16),
                                                     variable(QStringLiteral("w"), QStringLiteral("200"), 13)});
    auto values = [](int index) { return index == 12 ? -3.25 : index == 13 ? 231.5 : 99.0; };
    unsigned char out[4096];
    const int n = realdata::buildFrame(out, int(sizeof out), 6, 1234, 7, 1000, g, QStringLiteral("20261206044500"), values);
    ASSERT_EQ(n, 53);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(out), n).toHex(),
              QByteArray("68060000003800001234000723450000262026120604450000010000101201000000030025"
                         "00020000101300000002310050b40216"));
    EXPECT_TRUE(upframe::isValid(out, n));
}

TEST(RealDataFrame, DataNumberOfExtremeIndexes)
{
    // A configured index near the int limit plus the meter base must not overflow:
    // the record keeps the low six digits of the true sum.
    const group_data g = group(QStringLiteral("g"), {variable(QStringLiteral("1"), QStringLiteral("100"), 2147483647)});
    auto values = [](int) { return 1.0; };
    unsigned char out[4096];
    const int n = realdata::buildFrame(out, int(sizeof out), 6, 1, 1, 2147483647, g, QStringLiteral("20261206044500"), values);
    ASSERT_EQ(n, 40);
    // 2147483647 + 2147483647 = 4294967294: digits 967294.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(out + 27), 3).toHex(), QByteArray("967294"));
}

TEST(RealDataFrame, FieldsTable)
{
    struct Case
    {
        const char *what;
        QString building, gateway, note, time;
        double value;
        int offset;
        QByteArray expect; // hex at offset
    };
    const QList<Case> cases = {
        {"building id", "12345678", "42", "1", "20261206044500", 1.0, 6, "123456780042"},
        {"line number", "1", "1", "12345", "20261206044500", 1.0, 12, "2345"},
        {"line number not a number", "1", "1", "A-12", "20261206044500", 1.0, 12, "0000"},
        {"report time", "1", "1", "1", "20261206044500", 1.0, 17, "20261206044500"},
        {"negative value", "1", "1", "1", "20261206044500", -3.25, 30, "01000000030025"},
        {"tiny value", "1", "1", "1", "20261206044500", 0.0000005, 30, "00000000000000"},
        {"decimals truncated", "1", "1", "1", "20261206044500", 1.999, 30, "00000000010099"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const group_data g = group(QStringLiteral("g"), {variable(c.note, QStringLiteral("7"), 3)});
        unsigned char out[64];
        const int n = realdata::buildFrame(out, int(sizeof out), 6, upframe::idValue(c.building),
                                           upframe::idValue(c.gateway), 0, g, c.time,
                                           [&](int) { return c.value; });
        ASSERT_EQ(n, 40);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(out) + c.offset, int(c.expect.size() / 2)).toHex(), c.expect);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(out) + 24, 6).toHex(), QByteArray("000007000003"));
    }
}

TEST(RealDataFrame, NothingIncludedOrTooLong)
{
    unsigned char out[4100];
    const QString t = QStringLiteral("20261206044500");
    // Digital only, empty units, status units, no variables at all: no frame.
    const QList<group_data> none = {
        group(QStringLiteral("digital"), {variable(QStringLiteral("1"), QStringLiteral("5"), 1, false)}),
        group(QStringLiteral("no unit"), {variable(QStringLiteral("1"), QString(), 1)}),
        group(QStringLiteral("status"), {variable(QStringLiteral("1"), QStringLiteral("10000"), 1)}),
        group(QStringLiteral("empty"), {}),
    };
    for (const group_data &g : none) {
        SCOPED_TRACE(g.name.toStdString());
        EXPECT_EQ(realdata::buildFrame(out, int(sizeof out), 6, 1, 1, 0, g, t, noValue), 0);
    }

    // 312 variables fill 4083 bytes; a 313th makes the frame too long: refused, its
    // length reported, nothing written.
    group_data big;
    for (int i = 0; i < 312; ++i)
        big.vars << variable(QStringLiteral("1"), QStringLiteral("1"), i);
    EXPECT_EQ(realdata::buildFrame(out, int(sizeof out), 6, 1, 1, 0, big, t, noValue), 4083);
    EXPECT_TRUE(upframe::isValid(out, 4083));
    big.vars << variable(QStringLiteral("1"), QStringLiteral("1"), 312);
    std::memset(out, 0xAA, sizeof out);
    EXPECT_EQ(realdata::buildFrame(out, int(sizeof out), 6, 1, 1, 0, big, t, noValue), 4096);
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(out[4099], 0xAA);
    // A frame that would fit the bound but not the caller's buffer is not written.
    const group_data one = group(QStringLiteral("one"), {variable(QStringLiteral("1"), QStringLiteral("1"), 1)});
    EXPECT_EQ(realdata::buildFrame(out, 39, 6, 1, 1, 0, one, t, noValue), 0);
}

// ---- The walk --------------------------------------------------------------------

class PeriodicReport : public ::testing::Test
{
protected:
    Sandbox box;
    QRamRT ram;
    QDomParser parser;
    QDateTime now{QDate(2026, 12, 6), QTime(4, 45, 0)};
    G_06 g06{[this] { return now; }};
    QOperateDB db;
    QList<QByteArray> sent;
    QList<QByteArray> withdrawn;
    int wakeUps = 0;

    void SetUp() override
    {
        ASSERT_TRUE(ram.CreateRam(1));
        parser.buildingid = QStringLiteral("1234");
        parser.gatewayid = QStringLiteral("7");
        parser.meterBase = 0;
        for (int i = 0; i < 3; ++i) {
            parser.groupList << group(QStringLiteral("g%1").arg(i),
                                      {variable(QString::number(i + 1), QStringLiteral("100"), 10 + i)});
            ram.SetItemValue(0, 10 + i, 1.5 + i);
        }
        QObject::connect(&g06, &G_06::sigSendMessage, [this](int code, unsigned char *frame, int length) {
            EXPECT_EQ(code, 6);
            sent << QByteArray(reinterpret_cast<const char *>(frame), length);
        });
        QObject::connect(&g06, &G_06::sigWithdrawMessage, [this](int code, QByteArray frame) {
            EXPECT_EQ(code, 6);
            withdrawn << frame;
        });
        QObject::connect(&g06, &G_06::sigHasInterruptData, [this] { ++wakeUps; });
        g06.setDomparserObject(&parser);
        g06.setTaskList(taskListFor(15));
    }

    void useStore()
    {
        ASSERT_TRUE(openFastStore(db));
        g06.historyDb = &db;
    }
    void tickAt(int h, int m, int s = 0)
    {
        now = QDateTime(QDate(2026, 12, 6), QTime(h, m, s));
        g06.slotTimeOutEventRun();
    }
    void writeLast() { g06.slotFrameWritten(6, sent.last()); }
    void ack(unsigned char flag)
    {
        const QByteArray a = answer(6, flag);
        g06.recvRealDataRespon(bytes(a), int(a.size()));
    }
    void answerTicks(int n)
    {
        for (int i = 0; i < n; ++i)
            g06.slotDataTimeOutEventRun();
    }
    static int lineOf(const QByteArray &frame) { return G_Define::BCDtoDec(bytes(frame) + 12, 2); }
    static QByteArray timeOf(const QByteArray &frame) { return frame.mid(17, 7).toHex(); }
};

TEST_F(PeriodicReport, AcknowledgementsAdvanceThroughTheGroups)
{
    tickAt(4, 45);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(lineOf(sent[0]), 1);
    EXPECT_EQ(timeOf(sent[0]), QByteArray("20261206044500"));
    EXPECT_FALSE(g06.isReadyToSend());
    EXPECT_TRUE(g06.isAnswerTimerActive());

    writeLast();
    ack(1);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(lineOf(sent[1]), 2);
    writeLast();
    ack(0); // flag 0 advances the same way; the frame is not kept
    ASSERT_EQ(sent.size(), 3);
    writeLast();
    ack(1);
    EXPECT_EQ(sent.size(), 3);
    EXPECT_EQ(g06.getLineIndex(), 3);
    EXPECT_TRUE(g06.isReadyToSend());
    EXPECT_FALSE(g06.isAnswerTimerActive());
    EXPECT_EQ(wakeUps, 0);
    EXPECT_TRUE(withdrawn.isEmpty());

    EXPECT_EQ(logTexts(box).mid(1),
              QStringList({QStringLiteral("[g_06]start report real data time = 20261206044500."),
                           QStringLiteral("[g_06]pack real data ok, time = 20261206044500, line = 1, len = 40byte."),
                           QStringLiteral("[g_06]recv real data respon, code = 0x06, flag = 1."),
                           QStringLiteral("[g_06]pack real data ok, time = 20261206044500, line = 2, len = 40byte."),
                           QStringLiteral("[g_06]recv real data respon, code = 0x06, flag = 0."),
                           QStringLiteral("[g_06]pack real data ok, time = 20261206044500, line = 3, len = 40byte."),
                           QStringLiteral("[g_06]recv real data respon, code = 0x06, flag = 1.")}));
}

TEST_F(PeriodicReport, StatusItemAndEmptyGroupsAreSkipped)
{
    // Group 0 has a status item reading 0.9 (truncates to 0); group 1 reads 1.0;
    // group 2 is all digital.
    parser.groupList[0].vars << variable(QStringLiteral("s"), QStringLiteral("10000"), 40);
    parser.groupList[0].statusIndex = 40;
    ram.SetItemValue(0, 40, 0.9);
    parser.groupList[1].statusIndex = 41;
    ram.SetItemValue(0, 41, 1.0);
    parser.groupList[2].vars[0].analog = false;

    tickAt(4, 45);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(lineOf(sent[0]), 2);
    writeLast();
    ack(1);
    EXPECT_EQ(sent.size(), 1);
    EXPECT_EQ(g06.getLineIndex(), 3);
    const QStringList log = logTexts(box);
    EXPECT_TRUE(log.contains(QStringLiteral("[g_06]communication error, line = 1.")));
    EXPECT_TRUE(log.contains(QStringLiteral("[g_06]pack real data failed, time = 20261206044500, line = 1, len = 0byte.")));
    EXPECT_TRUE(log.contains(QStringLiteral("[g_06]pack real data failed, time = 20261206044500, line = 3, len = 0byte.")));
}

TEST_F(PeriodicReport, EleventhAnswerTickStoresTheFrameAndWakesTheUpload)
{
    useStore();
    tickAt(4, 45);
    writeLast();
    answerTicks(10);
    EXPECT_EQ(sent.size(), 1);
    EXPECT_EQ(db.getInterruptDataNum(), 0);
    EXPECT_EQ(g06.getNoAnswerCount(), 10);

    answerTicks(1);
    ASSERT_EQ(db.getInterruptDataNum(), 1);
    EXPECT_EQ(db.getInterruptData(),
              QStringList({QStringLiteral("1"), QString::fromLatin1(sent[0].toHex()), QStringLiteral("20261206044500")}));
    EXPECT_EQ(withdrawn, QList<QByteArray>({sent[0]}));
    ASSERT_EQ(sent.size(), 2); // on with the next group
    EXPECT_EQ(lineOf(sent[1]), 2);
    EXPECT_EQ(g06.getNoAnswerCount(), 0);

    writeLast();
    ack(1);
    writeLast();
    ack(1);
    EXPECT_EQ(wakeUps, 1);
    EXPECT_EQ(g06.getSavedCount(), 0);
    EXPECT_EQ(g06.getLineIndex(), 0);
    const QStringList log = logTexts(box);
    EXPECT_TRUE(log.contains(
        QStringLiteral("[g_06]no answer 11 times, time = 20261206044500, line = 1, then save interrupt data.")));
    EXPECT_TRUE(log.contains(QStringLiteral("[g_06]insert interrupt data to database ok, line = 1, time = 20261206044500.")));
    EXPECT_EQ(log.last(), QStringLiteral("[g_06]has interrupt data 1, then emit signal for upload interrupt data."));

    // A late answer after the walk is ignored: no new walk with the old time stamp.
    ack(1);
    EXPECT_EQ(sent.size(), 3);
    EXPECT_EQ(logTexts(box).last(), QStringLiteral("[g_06]no frame waits for an answer, respon ignored."));
    answerTicks(20);
    EXPECT_EQ(sent.size(), 3);
    EXPECT_EQ(db.getInterruptDataNum(), 1);
}

TEST_F(PeriodicReport, AnswerCountsOnlyForAWrittenWaitingFrame)
{
    // Before any walk.
    ack(1);
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_EQ(logTexts(box).last(), QStringLiteral("[g_06]no frame waits for an answer, respon ignored."));

    tickAt(4, 45);
    ASSERT_EQ(sent.size(), 1);
    // Still queued (link down): an answer cannot be for it.
    ack(1);
    EXPECT_EQ(sent.size(), 1);
    EXPECT_EQ(logTexts(box).last(), QStringLiteral("[g_06]frame not yet written to socket, respon ignored."));
    // Another frame's bytes or another code written: still not this frame.
    QByteArray other = sent[0];
    other[30] = char(other[30] ^ 1);
    g06.slotFrameWritten(6, other);
    g06.slotFrameWritten(7, sent[0]);
    ack(1);
    EXPECT_EQ(sent.size(), 1);
    writeLast();
    ack(1);
    EXPECT_EQ(sent.size(), 2);

    // Too short to carry a flag, or out of bounds: not an answer at all.
    const QByteArray a = answer(6, 1);
    writeLast();
    g06.recvRealDataRespon(bytes(a), 12);
    g06.recvRealDataRespon(nullptr, int(a.size()));
    g06.recvRealDataRespon(bytes(a), 1025);
    EXPECT_EQ(sent.size(), 2);
    EXPECT_FALSE(g06.isReadyToSend());
}

TEST_F(PeriodicReport, NewScheduledMinuteWaitsForTheFrameInFlight)
{
    useStore();
    tickAt(4, 45);
    writeLast();
    answerTicks(4);
    tickAt(5, 0);
    // The frame sent last may still be answered: the new walk waits for it.
    EXPECT_EQ(sent.size(), 1);
    EXPECT_TRUE(withdrawn.isEmpty());
    EXPECT_EQ(logTexts(box).last(),
              QStringLiteral("[g_06]frame of line 1 still waits for its answer, then start report real data time = "
                             "20261206050000 after it."));
    tickAt(5, 0, 30); // the same minute again: nothing more
    answerTicks(6);
    EXPECT_EQ(sent.size(), 1);
    EXPECT_EQ(db.getInterruptDataNum(), 0);

    // No answer at the 11th tick: stored, and the new walk starts.
    answerTicks(1);
    ASSERT_EQ(db.getInterruptDataNum(), 1);
    const QStringList row = db.getInterruptData();
    EXPECT_EQ(row.value(0), QStringLiteral("1"));
    EXPECT_EQ(row.value(1), QString::fromLatin1(sent[0].toHex()));
    EXPECT_EQ(row.value(2), QStringLiteral("20261206044500"));
    EXPECT_EQ(withdrawn, QList<QByteArray>({sent[0]}));
    EXPECT_TRUE(logTexts(box).contains(
        QStringLiteral("[g_06]no answer 11 times, time = 20261206044500, line = 1, then save interrupt data.")));

    // The new walk starts at group 0 with the time of its minute and a fresh answer count.
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(lineOf(sent[1]), 1);
    EXPECT_EQ(timeOf(sent[1]), QByteArray("20261206050000"));
    EXPECT_EQ(g06.getNoAnswerCount(), 0);
    for (int i = 0; i < 3; ++i) {
        writeLast();
        ack(1);
    }
    EXPECT_EQ(sent.size(), 4);
    EXPECT_EQ(wakeUps, 1); // the frame kept from the abandoned walk counts
}

// A frame whose answer is on its way when the next scheduled minute comes: the answer
// belongs to it, not to the first frame of the new walk. Were that frame sent at once
// and the answer taken for it, a frame the centre never had (a link that broke under
// it, a centre that went silent) would count as delivered and never be stored.
TEST_F(PeriodicReport, AnswerInFlightAtANewMinuteCountsForItsOwnFrame)
{
    useStore();
    tickAt(4, 45);
    writeLast();
    ack(1);
    ASSERT_EQ(sent.size(), 2);
    writeLast();
    answerTicks(2);
    tickAt(5, 0);
    writeLast(); // whatever was sent leaves at once, before the answer comes
    ack(1);      // the answer to group 2, in time
    EXPECT_EQ(db.getInterruptDataNum(), 0) << "answered in time, so not stored";
    EXPECT_TRUE(withdrawn.isEmpty());
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(lineOf(sent[2]), 1);
    EXPECT_EQ(timeOf(sent[2]), QByteArray("20261206050000"));

    // The new walk's first frame gets no answer of its own: it goes to the store.
    writeLast();
    answerTicks(11);
    ASSERT_EQ(db.getInterruptDataNum(), 1);
    const QStringList row = db.getInterruptData();
    EXPECT_EQ(row.value(1), QString::fromLatin1(sent[2].toHex()));
    EXPECT_EQ(row.value(2), QStringLiteral("20261206050000"));
}

TEST_F(PeriodicReport, WithoutStoreAnUnansweredFrameIsLoggedAsLost)
{
    tickAt(4, 45);
    answerTicks(11);
    EXPECT_EQ(withdrawn.size(), 1);
    EXPECT_EQ(sent.size(), 2);
    EXPECT_TRUE(logTexts(box).contains(
        QStringLiteral("[g_06]no history store, interrupt data lost, line = 1, time = 20261206044500.")));
    // The same for a frame that a new minute finds waiting, once its time is up.
    tickAt(5, 0);
    EXPECT_EQ(sent.size(), 2);
    answerTicks(11);
    EXPECT_EQ(withdrawn.size(), 2);
    EXPECT_EQ(sent.size(), 3);
    EXPECT_EQ(timeOf(sent[2]), QByteArray("20261206050000"));
    EXPECT_EQ(wakeUps, 0);
}

TEST_F(PeriodicReport, FailedInsertIsTriedAgainAtTheNextAnswerTicks)
{
    useStore();
    ASSERT_TRUE(db.exec(QStringLiteral("alter table gcontinous_record rename to parked;")));
    const QString failed = QStringLiteral("[g_06]insert interrupt data to database failed, line = 1, time = "
                                          "20261206044500, error = no such table: gcontinous_record.");
    tickAt(4, 45);
    answerTicks(11);
    EXPECT_EQ(sent.size(), 1);
    EXPECT_EQ(logTexts(box).last(), failed);
    EXPECT_TRUE(g06.isFrameWaiting());
    ack(1); // given up on: its answer no longer counts
    EXPECT_EQ(sent.size(), 1);
    answerTicks(1);
    EXPECT_EQ(logTexts(box).last(), failed);
    EXPECT_EQ(sent.size(), 1);
    // The store recovers before the third try.
    ASSERT_TRUE(db.exec(QStringLiteral("alter table parked rename to gcontinous_record;")));
    answerTicks(1);
    EXPECT_EQ(db.getInterruptDataNum(), 1);
    EXPECT_EQ(sent.size(), 2);

    // Three failures: the frame is logged as lost and the walk goes on.
    ASSERT_TRUE(db.exec(QStringLiteral("alter table gcontinous_record rename to parked;")));
    answerTicks(13);
    EXPECT_EQ(sent.size(), 3);
    EXPECT_EQ(logTextsStartingWith(box, QStringLiteral("[g_06]insert interrupt data to database failed, line = 2")).size(), 3);
    EXPECT_TRUE(logTexts(box).contains(QStringLiteral(
        "[g_06]insert interrupt data failed 3 times, interrupt data lost, line = 2, time = 20261206044500.")));
    EXPECT_EQ(withdrawn.size(), 2);
}

TEST_F(PeriodicReport, NewMinuteDuringInsertRetriesFinishesTheTries)
{
    useStore();
    ASSERT_TRUE(db.exec(QStringLiteral("alter table gcontinous_record rename to parked;")));
    tickAt(4, 45);
    answerTicks(11); // first try failed
    tickAt(5, 0);    // the new walk waits for the remaining tries
    EXPECT_EQ(sent.size(), 1);
    answerTicks(2);
    EXPECT_EQ(logTextsStartingWith(box, QStringLiteral("[g_06]insert interrupt data to database failed")).size(), 3);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(timeOf(sent[1]), QByteArray("20261206050000"));
    EXPECT_EQ(g06.getNoAnswerCount(), 0);
}

TEST_F(PeriodicReport, TimerStates)
{
    EXPECT_FALSE(g06.isTaskTimerActive());
    g06.slotSetTimerState(true);
    g06.slotSetTimerState(true);
    EXPECT_TRUE(g06.isTaskTimerActive());
    tickAt(4, 45);
    g06.slotSetTimerState(false);
    g06.slotSetTimerState(false);
    EXPECT_FALSE(g06.isTaskTimerActive());
    EXPECT_TRUE(g06.isAnswerTimerActive()); // the sent frame is still followed
    EXPECT_EQ(logTextsStartingWith(box, QStringLiteral("[g_06]st")),
              QStringList({QStringLiteral("[g_06]start timer, interval = 100ms."),
                           QStringLiteral("[g_06]start report real data time = 20261206044500."),
                           QStringLiteral("[g_06]stop timer.")}));
}

TEST_F(PeriodicReport, TaskListComesFromTheConfiguredCycle)
{
    parser.cyctime = QStringLiteral("7");
    g06.setDomparserObject(&parser);
    const QList<_taskList> expected = QDomParser::buildTaskList(7);
    ASSERT_EQ(g06.getTaskList().size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(g06.getTaskList()[i].hour, expected[i].hour);
        EXPECT_EQ(g06.getTaskList()[i].minute, expected[i].minute);
    }
    EXPECT_EQ(logTexts(box).last(),
              QStringLiteral("[g_06]init task list finish, task list num = %1.").arg(expected.size()));
}

// Over two whole days, ticks at several seconds of every minute start exactly one walk
// at each scheduled minute and none at the others.
TEST_F(PeriodicReport, ScheduleStartsOneWalkPerScheduledMinute)
{
    parser.groupList.clear(); // walks end at once
    for (int cyctime : {15, 7, 1}) {
        SCOPED_TRACE(cyctime);
        QFile::remove(box.logPath());
        g06.setTaskList(taskListFor(cyctime));
        QStringList expected;
        for (int day = 6; day <= 7; ++day)
            for (int h = 0; h < 24; ++h)
                for (int m = 0; m < 60; ++m) {
                    for (int s : {0, 1, 30, 59}) {
                        now = QDateTime(QDate(2026, 12, day), QTime(h, m, s, s == 59 ? 900 : 0));
                        g06.slotTimeOutEventRun();
                    }
                    if (m % cyctime == 0)
                        expected << QStringLiteral("[g_06]start report real data time = ")
                                        + QDateTime(QDate(2026, 12, day), QTime(h, m)).toString(QStringLiteral("yyyyMMddhhmm"))
                                        + QStringLiteral("00.");
                }
        EXPECT_EQ(logTexts(box), expected);
        EXPECT_TRUE(sent.isEmpty());
        EXPECT_EQ(wakeUps, 0);
    }
}
