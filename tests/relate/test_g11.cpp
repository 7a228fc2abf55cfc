// Relate-triggered report: the trigger watch, the queue of captures, acknowledgements
// and the storing of unanswered or surplus captures, driven through the handler's
// slots with a fake clock.
#include "g_11.h"
#include "history_helpers.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace historytest;

namespace {

// Lowercase hex of n bytes from offset, compared against literal text; mid stops at the end of the
// frame, so a short frame gives fewer digits.
QByteArray hexAt(const QByteArray &frame, int offset, int n)
{
    return frame.mid(offset, n).toHex();
}

} // namespace

class RelateReport : public ::testing::Test
{
protected:
    Sandbox box;
    QRamRT ram;
    QDomParser parser;
    // Fake clock: set it before a tick to fix the time that tick's capture gets.
    QDateTime now{QDate(2026, 12, 6), QTime(4, 45, 17)};
    // The callable captures this, so each call returns the current value of now rather than a copy
    // taken at construction.
    G_11 g11{[this] { return now; }};
    // Opened only by useStore; tests that never call it run without a history store.
    QOperateDB db;
    // Each frame is copied out of the raw pointer the signal carries, so later checks do not
    // depend on g11's buffer.
    QList<QByteArray> sent;
    QList<QByteArray> withdrawn;
    // Counts sigHasInterruptData, which is raised when a walk ends after rows were stored.
    int wakeUps = 0;

    void SetUp() override
    {
        // One memory block; items are addressed as block 0 plus an item index.
        ASSERT_TRUE(ram.CreateRam(1));
        parser.buildingid = QStringLiteral("1234");
        parser.gatewayid = QStringLiteral("7");
        // Items 20 and 21 hold the values that the usual group captures.
        ram.SetItemValue(0, 20, 231.5);
        ram.SetItemValue(0, 21, -3.25);
        QObject::connect(&g11, &G_11::sigSendMessage, [this](int code, unsigned char *frame, int length) {
            // Every signal must carry code 17, which is 0x11, the code of this report.
            EXPECT_EQ(code, 17);
            sent << QByteArray(reinterpret_cast<const char *>(frame), length);
        });
        QObject::connect(&g11, &G_11::sigWithdrawMessage, [this](int code, QByteArray frame) {
            EXPECT_EQ(code, 17);
            withdrawn << frame;
        });
        QObject::connect(&g11, &G_11::sigHasInterruptData, [this] { ++wakeUps; });
    }

    // Appends to the parser's group list; the group takes effect only when start() hands the
    // parser to g11.
    void addGroup(int trigger, float value, const QList<_data_info> &vars)
    {
        group_relate_data g;
        g.triggerIndex = trigger;
        g.triggerValue = value;
        g.vars = vars;
        parser.relateGroupList << g;
    }
    // The usual group: trigger item 12, value 1, items 20 and 21 on line 3.
    void addMeterGroup(int trigger = 12, const QString &note = QStringLiteral("3"))
    {
        addGroup(trigger, 1.0f,
                 {variable(note, QStringLiteral("100"), 20), variable(QStringLiteral("x"), QStringLiteral("200"), 21)});
    }
    // Calling it again makes g11 read the groups again, which TimerStates relies on.
    void start() { g11.setDomparserObject(&parser); }
    void useStore()
    {
        // The test fails at once when the store cannot be opened.
        ASSERT_TRUE(openFastStore(db));
        g11.historyDb = &db;
    }
    // One tick of the watch, as if the task timer had fired.
    void tick() { g11.slotTimeOutEventRun(); }
    // The item is set first and then the clock, so the capture made by this tick gets time h:m:s.
    void triggerAt(int item, int h, int m, int s, double value = 1.0)
    {
        ram.SetItemValue(0, item, value);
        now = QDateTime(QDate(2026, 12, 6), QTime(h, m, s));
        tick();
    }
    // Tells g11 that its last frame reached the socket; an answer counts only after this.
    void writeLast() { g11.slotFrameWritten(17, sent.last()); }
    void ack(unsigned char flag)
    {
        const QByteArray a = answer(17, flag);
        // The answer is fed as raw bytes together with its full length.
        g11.recvRelateRealDataRespon(bytes(a), int(a.size()));
    }
    // One full round for the waiting frame: it is written, then answered with flag 1.
    void answerLast()
    {
        writeLast();
        ack(1);
    }
    // Each call is one tick of the answer timer; five ticks without an answer give up on the
    // frame.
    void answerTicks(int n)
    {
        for (int i = 0; i < n; ++i)
            g11.slotDataTimeOutEventRun();
    }
    // Byte offsets of the time, the line and the first value inside a frame, as the tests below
    // check them.
    static QByteArray timeOf(const QByteArray &frame) { return hexAt(frame, 17, 7); }
    static QByteArray lineOf(const QByteArray &frame) { return hexAt(frame, 12, 2); }
    static QByteArray firstValueOf(const QByteArray &frame) { return hexAt(frame, 30, 7); }
};

TEST_F(RelateReport, TriggerGivesOneCaptureTheResetAndOneFrame)
{
    addMeterGroup();
    start();
    triggerAt(12, 4, 45, 17);
    ASSERT_EQ(sent.size(), 1);
    // The trigger item is reset to 0 so that the same value does not set off a second capture.
    EXPECT_EQ(ram.GetItemValue(0, 12), 0.0);
    const QByteArray &f = sent[0];
    ASSERT_EQ(f.size(), 53);
    EXPECT_TRUE(upframe::isValid(bytes(f), int(f.size())));
    EXPECT_EQ(hexAt(f, 0, 12), QByteArray("681100000038000012340007"));
    EXPECT_EQ(lineOf(f), QByteArray("0003"));
    EXPECT_EQ(timeOf(f), QByteArray("20261206044517"));
    EXPECT_EQ(hexAt(f, 24, 26), QByteArray("0001000000200000000231005000020000002101000000030025"));
    // After sending, g11 is not ready again until an answer arrives, and the answer timer follows
    // the frame.
    EXPECT_FALSE(g11.isReadyToSend());
    EXPECT_TRUE(g11.isAnswerTimerActive());

    // While the item stays 0 nothing more happens.
    for (int i = 0; i < 20; ++i)
        tick();
    EXPECT_EQ(sent.size(), 1);
    answerLast();
    // The line index returns to 0 when the walk is finished.
    EXPECT_EQ(g11.getLineIndex(), 0);
    EXPECT_TRUE(g11.isReadyToSend());
    EXPECT_FALSE(g11.isAnswerTimerActive());
    // Nothing was stored, so no wake-up is raised.
    EXPECT_EQ(wakeUps, 0);
    EXPECT_EQ(logTexts(box),
              QStringList({QStringLiteral("[g_11]relate state change, relate index = 12 and relate state = 1 and "
                                          "relate value = 1, then start upload data."),
                           QStringLiteral("[g_11]send real data ok, time = 20261206044517, line = 3, len = 53byte."),
                           QStringLiteral("[g_11]recv real data respon, code = 0x11, flag = 1."),
                           QStringLiteral("[g_11]task list upload finish, list num = 1 then clear all.")}));
}

TEST_F(RelateReport, TriggerValueComparesInSinglePrecision)
{
    // The trigger value is kept as the float 0.1f.
    addGroup(12, 0.1f, {variable(QStringLiteral("3"), QStringLiteral("100"), 20)});
    start();
    // 0.10001 narrows to a different float, and 1.0 differs too, so neither tick matches.
    triggerAt(12, 4, 45, 17, 0.10001); // another single-precision value
    triggerAt(12, 4, 45, 17, 1.0);
    EXPECT_TRUE(sent.isEmpty());
    // An item that does not match is not reset.
    EXPECT_EQ(ram.GetItemValue(0, 12), 1.0);
    triggerAt(12, 4, 45, 17, 0.1); // the double 0.1 narrows to the trigger value
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(ram.GetItemValue(0, 12), 0.0);
    EXPECT_EQ(logTexts(box).first(), QStringLiteral("[g_11]relate state change, relate index = 12 and relate state = "
                                                    "0.1 and relate value = 0.1, then start upload data."));
}

TEST_F(RelateReport, EachFrameCarriesItsCapturedValuesAndTime)
{
    addMeterGroup();
    start();
    triggerAt(12, 4, 45, 17);
    // A second trigger while the first frame waits: captured now, framed later.
    ram.SetItemValue(0, 20, 999.0);
    triggerAt(12, 4, 46, 3);
    EXPECT_EQ(ram.GetItemValue(0, 12), 0.0);
    ram.SetItemValue(0, 20, 5.0); // later changes do not reach the capture
    EXPECT_EQ(sent.size(), 1);
    // The second capture waits in the task list while the first frame waits for its answer.
    ASSERT_EQ(g11.getRelateTaskList().size(), 1);
    // The queued capture keeps its time in readable form, and this time goes into the frame once
    // it is built.
    EXPECT_EQ(g11.getRelateTaskList().first().triggerTime, QStringLiteral("2026-12-06 04:46:03"));

    answerLast();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(timeOf(sent[0]), QByteArray("20261206044517"));
    EXPECT_EQ(timeOf(sent[1]), QByteArray("20261206044603"));
    // Each frame carries the values captured at its own trigger, not the current memory.
    EXPECT_EQ(firstValueOf(sent[0]), QByteArray("00000002310050"));
    EXPECT_EQ(firstValueOf(sent[1]), QByteArray("00000009990000"));
    // Holds the time of the frame sent last.
    EXPECT_EQ(g11.getReportTime(), QStringLiteral("20261206044603"));
}

TEST_F(RelateReport, LineFromA63000VariableIsTheCapturedValue)
{
    // The 63000 variable supplies the frame's line field from its captured value.
    addGroup(12, 1.0f, {variable(QStringLiteral("3"), QStringLiteral("100"), 20),
                        variable(QStringLiteral("8"), QStringLiteral("63000"), 22)});
    start();
    ram.SetItemValue(0, 22, 57.9);
    triggerAt(12, 4, 45, 17);
    ram.SetItemValue(0, 22, 7.0);
    triggerAt(12, 4, 45, 18);
    ram.SetItemValue(0, 22, 99.0); // after the capture: not its line
    answerLast();
    ASSERT_EQ(sent.size(), 2);
    // 57.9 and 7.0 give different line bytes, and the 99.0 set after the second capture is not
    // used.
    EXPECT_EQ(lineOf(sent[0]), QByteArray("3537"));
    EXPECT_EQ(lineOf(sent[1]), QByteArray("3700"));
    // The log and the store name the line by the first variable's note.
    EXPECT_TRUE(logTexts(box).contains(QStringLiteral("[g_11]send real data ok, time = 20261206044518, line = 3, len = 53byte.")));
}

TEST_F(RelateReport, CaptureWithoutReportableVariablesIsA27ByteFrame)
{
    // A variable with field "10000" and one with an empty field: neither adds data to the frame,
    // so only the 27-byte frame is left.
    addGroup(12, 1.0f, {variable(QStringLiteral("4"), QStringLiteral("10000"), 20),
                        variable(QStringLiteral("5"), QString(), 21)});
    start();
    triggerAt(12, 4, 45, 17);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].size(), 27);
    EXPECT_EQ(hexAt(sent[0], 2, 4), QByteArray("00000012"));
    EXPECT_EQ(hexAt(sent[0], 12, 5), QByteArray("0004000000"));
    EXPECT_EQ(logTexts(box).last(), QStringLiteral("[g_11]send real data ok, time = 20261206044517, line = 4, len = 27byte."));
}

TEST_F(RelateReport, FifthAnswerTickStoresTheFrameThenTheQueuedCaptureGoesOut)
{
    useStore();
    addMeterGroup();
    start();
    triggerAt(12, 4, 45, 17);
    writeLast();
    // Two answer ticks pass before the next trigger.
    answerTicks(2);
    // A capture while the frame waits: it neither pre-empts that frame nor restarts
    // its count.
    triggerAt(12, 4, 45, 19);
    EXPECT_EQ(sent.size(), 1);
    // The new capture leaves the no-answer count at 2.
    EXPECT_EQ(g11.getNoAnswerCount(), 2);
    answerTicks(2);
    EXPECT_EQ(sent.size(), 1);
    // Four ticks without an answer: nothing is stored and nothing is withdrawn yet.
    EXPECT_EQ(db.getInterruptDataNum(), 0);
    EXPECT_TRUE(withdrawn.isEmpty());

    // The fifth tick stores the frame, withdraws it, sends the queued capture and clears the
    // count.
    answerTicks(1);
    ASSERT_EQ(db.getInterruptDataNum(), 1);
    EXPECT_EQ(db.getInterruptData(),
              QStringList({QStringLiteral("3"), QString::fromLatin1(sent[0].toHex()), QStringLiteral("20261206044517")}));
    EXPECT_EQ(withdrawn, QList<QByteArray>({sent[0]}));
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(timeOf(sent[1]), QByteArray("20261206044519"));
    EXPECT_EQ(g11.getNoAnswerCount(), 0);
    // The walk goes on with the queued capture, so there is no wake-up yet.
    EXPECT_EQ(wakeUps, 0); // the walk goes on

    // A late answer to the stored frame is not credited to the new one.
    ack(1);
    EXPECT_EQ(logTexts(box).last(), QStringLiteral("[g_11]frame not yet written to socket, respon ignored."));
    EXPECT_TRUE(g11.isFrameWaiting());
    answerLast();
    // The walk ends with one row stored, which gives one wake-up.
    EXPECT_EQ(wakeUps, 1);
    // The count of saved frames goes back to 0 when the walk ends.
    EXPECT_EQ(g11.getSavedCount(), 0);
    EXPECT_EQ(db.getInterruptDataNum(), 1);

    const QStringList log = logTexts(box);
    const int at = int(log.indexOf(QStringLiteral(
        "[g_11]no answer 5 times, time = 20261206044517, line = 3, then save interrupt data.")));
    ASSERT_GE(at, 0);
    EXPECT_EQ(log.mid(at),
              QStringList({QStringLiteral("[g_11]no answer 5 times, time = 20261206044517, line = 3, then save interrupt data."),
                           QStringLiteral("[g_11]insert interrupt data to database ok, line = 3, time = 20261206044517."),
                           QStringLiteral("[g_11]send real data ok, time = 20261206044519, line = 3, len = 53byte."),
                           QStringLiteral("[g_11]recv real data respon, code = 0x11, flag = 1."),
                           QStringLiteral("[g_11]frame not yet written to socket, respon ignored."),
                           QStringLiteral("[g_11]recv real data respon, code = 0x11, flag = 1."),
                           QStringLiteral("[g_11]has interrupt data 1, then emit signal for upload interrupt data."),
                           QStringLiteral("[g_11]task list upload finish, list num = 2 then clear all.")}));
}

TEST_F(RelateReport, TwoTriggersInOneTickGoOutOneAtATimeInGroupOrder)
{
    // The group with trigger 14 comes first in the list, so its capture is sent first.
    addMeterGroup(14, QStringLiteral("5"));
    addMeterGroup(12, QStringLiteral("3"));
    start();
    ram.SetItemValue(0, 12, 1.0);
    ram.SetItemValue(0, 14, 1.0);
    // One tick matches both groups and resets both items; the first capture is sent and the second
    // is queued.
    tick();
    EXPECT_EQ(ram.GetItemValue(0, 12), 0.0);
    EXPECT_EQ(ram.GetItemValue(0, 14), 0.0);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(lineOf(sent[0]), QByteArray("0005"));
    EXPECT_EQ(g11.getRelateTaskList().size(), 1);
    answerLast();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(lineOf(sent[1]), QByteArray("0003"));
    // Both captures come from the same tick, so their times are equal.
    EXPECT_EQ(timeOf(sent[1]), timeOf(sent[0]));
    // The line index counts frames within the walk: 2 is the second.
    EXPECT_EQ(g11.getLineIndex(), 2);
    writeLast();
    ack(0); // flag 0 ends the frame the same way; nothing is stored
    EXPECT_EQ(g11.getLineIndex(), 0);
    EXPECT_EQ(logTexts(box).mid(logTexts(box).size() - 2),
              QStringList({QStringLiteral("[g_11]recv real data respon, code = 0x11, flag = 0."),
                           QStringLiteral("[g_11]task list upload finish, list num = 2 then clear all.")}));

    // The next capture starts a new walk as its first entry.
    triggerAt(12, 4, 50, 0);
    EXPECT_EQ(sent.size(), 3);
    // A new walk starts counting at 1.
    EXPECT_EQ(g11.getLineIndex(), 1);
    answerLast();
    EXPECT_EQ(logTexts(box).last(), QStringLiteral("[g_11]task list upload finish, list num = 1 then clear all."));
}

TEST_F(RelateReport, CaptureBeyondTheCapIsStoredAtOnce)
{
    useStore();
    addMeterGroup();
    start();
    const QDateTime first(QDate(2026, 12, 6), QTime(4, 45, 17));
    // One frame waiting and 255 captures queued hold the 256 the memory keeps.
    for (int i = 0; i < G_11::kMaxWaitingCaptures; ++i) {
        ram.SetItemValue(0, 12, 1.0);
        now = first.addSecs(i);
        tick();
    }
    EXPECT_EQ(sent.size(), 1);
    EXPECT_EQ(g11.getRelateTaskList().size(), 255);
    EXPECT_EQ(db.getInterruptDataNum(), 0);

    // The 257th: framed and stored at once with its own time, the trigger reset.
    ram.SetItemValue(0, 12, 1.0);
    ram.SetItemValue(0, 20, 42.0);
    now = QDateTime(QDate(2026, 12, 6), QTime(5, 0, 9));
    tick();
    EXPECT_EQ(ram.GetItemValue(0, 12), 0.0);
    EXPECT_EQ(sent.size(), 1);
    EXPECT_EQ(g11.getRelateTaskList().size(), 255);
    ASSERT_EQ(db.getInterruptDataNum(), 1);
    const QStringList row = db.getInterruptData();
    ASSERT_EQ(row.size(), 3);
    EXPECT_EQ(row[0], QStringLiteral("3"));
    EXPECT_EQ(row[2], QStringLiteral("20261206050009"));
    // The store keeps the frame as hex text; decoding it gives back the 53 bytes.
    const QByteArray stored = QByteArray::fromHex(row[1].toLatin1());
    ASSERT_EQ(stored.size(), 53);
    EXPECT_TRUE(upframe::isValid(bytes(stored), int(stored.size())));
    // Byte 1 is 0x11, the code 17 of the report.
    EXPECT_EQ(quint8(stored[1]), 0x11);
    EXPECT_EQ(timeOf(stored), QByteArray("20261206050009"));
    EXPECT_EQ(firstValueOf(stored), QByteArray("00000000420000"));
    const QStringList log = logTexts(box);
    EXPECT_EQ(log.mid(log.size() - 3),
              QStringList({QStringLiteral("[g_11]relate state change, relate index = 12 and relate state = 1 and "
                                          "relate value = 1, then start upload data."),
                           QStringLiteral("[g_11]relate task list full, 256 captures wait, then save interrupt data, "
                                          "line = 3, time = 20261206050009."),
                           QStringLiteral("[g_11]insert interrupt data to database ok, line = 3, time = 20261206050009.")}));
    // No wake-up yet: it comes only when the walk ends.
    EXPECT_EQ(wakeUps, 0);

    // The queue drains in capture order; the walk's end wakes the upload for the row.
    for (int i = 0; i < G_11::kMaxWaitingCaptures; ++i)
        answerLast();
    ASSERT_EQ(sent.size(), 256);
    for (int i = 0; i < sent.size(); ++i)
        ASSERT_EQ(timeOf(sent[i]), first.addSecs(i).toString(QStringLiteral("yyyyMMddhhmmss")).toLatin1());
    // The stored capture is never sent from here; the wake-up hands it to the upload.
    EXPECT_EQ(wakeUps, 1);
    EXPECT_EQ(logTexts(box).mid(logTexts(box).size() - 2),
              QStringList({QStringLiteral("[g_11]has interrupt data 1, then emit signal for upload interrupt data."),
                           QStringLiteral("[g_11]task list upload finish, list num = 256 then clear all.")}));
}

TEST_F(RelateReport, TriggerOutsideTheMemoryIsRefusedAtStart)
{
    // -1 and 4000 fall outside 0..3999 and are refused; 3999 and 0 are kept in list order.
    addMeterGroup(-1);
    addMeterGroup(4000);
    addMeterGroup(3999);
    addMeterGroup(0);
    start();
    EXPECT_EQ(g11.watchedTriggers(), QList<int>({3999, 0}));
    EXPECT_EQ(logTexts(box),
              QStringList({QStringLiteral("[g_11]relate index = -1 is outside 0..3999, relate group refused."),
                           QStringLiteral("[g_11]relate index = 4000 is outside 0..3999, relate group refused.")}));
    triggerAt(3999, 4, 45, 17);
    EXPECT_EQ(sent.size(), 1);
    EXPECT_EQ(ram.GetItemValue(0, 3999), 0.0);
}

// A group triggered by 0 matches again right after its own reset. It is captured on
// every tick on which no other capture waits to be framed, so it follows the centre's
// pace and never fills the queue or the store.
TEST_F(RelateReport, TriggerValueZeroSamplesAtTheCentresPace)
{
    useStore();
    // After its reset the item is 0 again, so the group matches on the next tick.
    addGroup(12, 0.0f, {variable(QStringLiteral("3"), QStringLiteral("100"), 20)});
    start();
    // Prompt answers: a capture and a frame on every tick.
    for (int i = 0; i < 5; ++i) {
        // With an answer after each tick, every tick captures and sends.
        tick();
        ASSERT_EQ(sent.size(), i + 1);
        answerLast();
    }
    EXPECT_EQ(logTextsStartingWith(box, QStringLiteral("[g_11]relate state change")).size(), 5);

    // A silent centre: 100 watch ticks (10 s) with an answer tick every ten. One frame
    // waits, one capture is queued, nothing more; each frame is stored on its 5th
    // answer tick.
    sent.clear();
    // Removing the log makes the counts below cover only this phase.
    QFile::remove(box.logPath());
    // Trace: tick 1 sends, tick 2 queues and later ticks skip; answer tick 5, at i = 50, stores
    // and sends the queued capture, tick 51 queues, and i = 100 stores again and sends: 3 frames,
    // 2 rows, 3 captures.
    for (int i = 1; i <= 100; ++i) {
        tick();
        ASSERT_LE(g11.getRelateTaskList().size(), 1);
        if (i % 10 == 0)
            answerTicks(1);
    }
    EXPECT_EQ(sent.size(), 3);
    EXPECT_EQ(db.getInterruptDataNum(), 2);
    EXPECT_EQ(logTextsStartingWith(box, QStringLiteral("[g_11]relate state change")).size(), 3);
    EXPECT_TRUE(logTextsStartingWith(box, QStringLiteral("[g_11]relate task list full")).isEmpty());
}

TEST_F(RelateReport, TriggerValueZeroGivesWayToWaitingCaptures)
{
    // Group 11 is triggered by 0 and comes before the usual group, so it is checked first on each
    // tick.
    addGroup(11, 0.0f, {variable(QStringLiteral("9"), QStringLiteral("100"), 20)});
    addMeterGroup(12);
    start();
    tick(); // the zero group alone: captured and sent
    ASSERT_EQ(sent.size(), 1);
    ram.SetItemValue(0, 12, 1.0);
    // With the queue empty, the zero group is captured first and then the real trigger on item 12.
    tick(); // the zero group first (queue empty), then the real trigger
    ASSERT_EQ(g11.getRelateTaskList().size(), 2);
    for (int i = 0; i < 5; ++i) // captures wait: the zero group is not captured
        tick();
    EXPECT_EQ(g11.getRelateTaskList().size(), 2);
    answerLast();
    answerLast();
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(lineOf(sent[1]), QByteArray("0009"));
    EXPECT_EQ(lineOf(sent[2]), QByteArray("0003"));
    tick(); // the queue is empty again
    // The queue is empty, so the zero group is captured again.
    EXPECT_EQ(g11.getRelateTaskList().size(), 1);
}

TEST_F(RelateReport, WithoutStoreAnUnansweredFrameIsLoggedAsLost)
{
    addMeterGroup();
    start();
    triggerAt(12, 4, 45, 17);
    // Without a store the frame is still withdrawn after five ticks, but it is only logged as
    // lost.
    answerTicks(5);
    EXPECT_EQ(withdrawn.size(), 1);
    EXPECT_FALSE(g11.isFrameWaiting());
    EXPECT_EQ(logTexts(box).mid(logTexts(box).size() - 3),
              QStringList({QStringLiteral("[g_11]no answer 5 times, time = 20261206044517, line = 3, then save interrupt data."),
                           QStringLiteral("[g_11]no history store, interrupt data lost, line = 3, time = 20261206044517."),
                           QStringLiteral("[g_11]task list upload finish, list num = 1 then clear all.")}));
    EXPECT_EQ(wakeUps, 0);

    // A capture beyond the cap is logged as lost too.
    for (int i = 0; i <= G_11::kMaxWaitingCaptures; ++i)
        triggerAt(12, 4, 46, 0);
    EXPECT_EQ(sent.size(), 2);
    EXPECT_EQ(g11.getRelateTaskList().size(), 255);
    EXPECT_EQ(logTexts(box).last(),
              QStringLiteral("[g_11]no history store, interrupt data lost, line = 3, time = 20261206044600."));
}

TEST_F(RelateReport, FailedInsertIsTriedAgainAtTheNextAnswerTicks)
{
    useStore();
    addMeterGroup();
    start();
    // With the table renamed, each insert fails with SQLite's "no such table" message.
    ASSERT_TRUE(db.exec(QStringLiteral("alter table gcontinous_record rename to parked;")));
    const QString failed = QStringLiteral("[g_11]insert interrupt data to database failed, line = 3, time = "
                                          "20261206044517, error = no such table: gcontinous_record.");
    triggerAt(12, 4, 45, 17);
    answerTicks(5);
    EXPECT_EQ(logTexts(box).last(), failed);
    // The frame stays waiting while its insert is tried again.
    EXPECT_TRUE(g11.isFrameWaiting());
    triggerAt(12, 4, 45, 30); // queued behind the frame being stored
    ack(1);                   // given up on: its answer no longer counts
    EXPECT_EQ(sent.size(), 1);
    // The next answer tick tries the insert again and fails again.
    answerTicks(1);
    EXPECT_EQ(logTexts(box).last(), failed);
    ASSERT_TRUE(db.exec(QStringLiteral("alter table parked rename to gcontinous_record;")));
    // With the table back, the insert succeeds and the queued capture goes out.
    answerTicks(1);
    EXPECT_EQ(db.getInterruptDataNum(), 1);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(timeOf(sent[1]), QByteArray("20261206044530"));

    // Three failures: logged as lost, and the walk goes on.
    ASSERT_TRUE(db.exec(QStringLiteral("alter table gcontinous_record rename to parked;")));
    // Five ticks give up on the frame, then ticks 5, 6 and 7 each fail the insert; the third
    // failure drops it.
    answerTicks(7);
    EXPECT_FALSE(g11.isFrameWaiting());
    EXPECT_EQ(logTextsStartingWith(box, QStringLiteral("[g_11]insert interrupt data to database failed, line = 3, "
                                                       "time = 20261206044530")).size(), 3);
    EXPECT_TRUE(logTexts(box).contains(QStringLiteral(
        "[g_11]insert interrupt data failed 3 times, interrupt data lost, line = 3, time = 20261206044530.")));
    EXPECT_EQ(withdrawn.size(), 2);
    // The first frame was stored during this walk, so one wake-up.
    EXPECT_EQ(wakeUps, 1); // the first frame was stored in this walk
}

TEST_F(RelateReport, AnswerCountsOnlyForAWrittenWaitingFrame)
{
    addMeterGroup();
    start();
    // No frame is waiting, so the answer is ignored.
    ack(1);
    EXPECT_EQ(logTexts(box).last(), QStringLiteral("[g_11]no frame waits for an answer, respon ignored."));

    triggerAt(12, 4, 45, 17);
    triggerAt(12, 4, 45, 18);
    ack(1);
    EXPECT_EQ(logTexts(box).last(), QStringLiteral("[g_11]frame not yet written to socket, respon ignored."));
    QByteArray other = sent[0];
    // Flipping one bit makes a different frame; neither it nor code 6 marks the waiting frame as
    // written.
    other[30] = char(other[30] ^ 1);
    g11.slotFrameWritten(17, other);
    g11.slotFrameWritten(6, sent[0]);
    ack(1);
    EXPECT_EQ(sent.size(), 1);

    // Too short to carry a flag, or out of bounds: not an answer at all.
    writeLast();
    const QByteArray a = answer(17, 1);
    // Length 12 is too short to carry the flag, a null pointer carries nothing, and 1025 and -1
    // are outside the accepted sizes; none of them is taken as an answer.
    g11.recvRelateRealDataRespon(bytes(a), 12);
    g11.recvRelateRealDataRespon(nullptr, int(a.size()));
    g11.recvRelateRealDataRespon(bytes(a), 1025);
    g11.recvRelateRealDataRespon(bytes(a), -1);
    EXPECT_EQ(sent.size(), 1);
    ack(1);
    EXPECT_EQ(sent.size(), 2);
}

TEST_F(RelateReport, TimerStates)
{
    // Without relate groups the watch ends at its first tick.
    start();
    g11.slotSetTimerState(true);
    EXPECT_TRUE(g11.isTaskTimerActive());
    tick();
    EXPECT_FALSE(g11.isTaskTimerActive());

    addMeterGroup();
    start();
    g11.slotSetTimerState(true);
    // A second start while the timer runs adds no log line; the same holds for the second stop
    // below.
    g11.slotSetTimerState(true);
    tick();
    EXPECT_TRUE(g11.isTaskTimerActive());
    triggerAt(12, 4, 45, 17);
    g11.slotSetTimerState(false);
    g11.slotSetTimerState(false);
    EXPECT_FALSE(g11.isTaskTimerActive());
    // Stopping the task timer leaves the answer timer running for the frame already sent.
    EXPECT_TRUE(g11.isAnswerTimerActive()); // the sent frame is still followed
    EXPECT_EQ(logTextsStartingWith(box, QStringLiteral("[g_11]st")),
              QStringList({QStringLiteral("[g_11]start timer, interval = 100ms."),
                           QStringLiteral("[g_11]start timer, interval = 100ms."),
                           QStringLiteral("[g_11]stop timer.")}));
}
