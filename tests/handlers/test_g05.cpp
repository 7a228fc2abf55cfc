// Alarm records (0x05): classification, record parsing and encoding as tables, then
// the handler taking records from a sandbox segment.
#include "alarmrecord.h"
#include "g_05.h"
#include "g_define.h"
#include "handlers_support.h"
#include "ramrt.h"
#include "sandbox.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextCodec>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/shm.h>

namespace {

// Turns a UTF-8 literal into a QString, so the non-ASCII texts in this source arrive as Unicode.
QString u(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Gives the GB2312 bytes that the alarm blocks hold.
QByteArray gb(const QString &text)
{
    return QTextCodec::codecForName("GB2312")->fromUnicode(text);
}

// Leaves records in the alarm text blocks the way a producer does.
void produce(QRamRT &ram, const QStringList &records, int structNum)
{
    // The count passed may differ from the number of records: one test counts 7 for 5 blocks.
    // alarmReady is raised last, after the blocks and the count are written.
    for (int b = 0; b < records.size(); ++b)
        ram.SetStruct(b, gb(records.at(b)).constData());
    ram.SetStructNum(structNum);
    ram.SetAlarmReady(1);
}

// "电压A" appears twice, with index 301 and then 999, so record matching must take the first
// variable found. The pointer is returned so the call can be passed straight to
// setDomparserObject.
QDomParser *makeConfig(QDomParser *config)
{
    config->buildingid = QStringLiteral("1234");
    config->gatewayid = QStringLiteral("7");
    group_data first;
    first.vars << hs::var(u("温度"), 300, "41", "11");
    group_data second;
    second.vars << hs::var(u("电压A"), 301, "42", "12") << hs::var(u("电压A"), 999, "43", "13");
    config->groupList << first << second;
    return config;
}

// Fields past valueC are ignored by parseRecord, as Fields shows with its "extra" case.
const char *kRecordA = "2026-12-06 04:45:17,电压A,遥测,电压A越上限,3,245.5,220.25,0,备注,1,2,0";
const char *kRecordB = "2026-12-06 04:45:18,未知,变位告警,开关正常,1,ON,ON,5";
// Record A: note 12, type 1, number 3, time, unit 42, index 301, valueA, valueB.
const char *kRecordAHex = "0012 01 03 20261206044517 000042 000301 00000002450050 00000002200025";
// Record B names no variable: note, unit and index 0; type 0 with the change-of-
// position class takes valueA ("ON" -> 1) as first value; valueB "ON" -> 0.
const char *kRecordBHex = "0000 00 01 20261206044518 000000 000000 00000000010000 00000000000000";

// Strips the spaces from the spaced tables so they compare equal with the output of toHex().
QByteArray hexOf(const char *spaced)
{
    return QByteArray(spaced).replace(' ', "");
}

} // namespace

TEST(AlarmRecord, EventTypeTable)
{
    const QString cop = u("变位告警");
    const QString other = u("遥测告警");
    // The class matters only for the change-of-position rows: "开关正常" gives 0 in that class and 22
    // outside it.
    struct Case
    {
        const char *text;
        QString eventClass;
        int code;
    } cases[] = {
        // One case per row, in table order.
        {"越上限恢复", other, 0},
        {"电压越上限", other, 1},
        {"电压越上上限", other, 2}, // does not contain 越上限
        {"电压越下限", other, 3},
        {"电压越下下限", other, 4},
        {"开关故障", cop, 5},
        {"开关正常", cop, 0},
        {"保护复归", other, 6},
        {"保护动作", other, 7},
        {"水泵停止", other, 8},
        {"水泵启动", other, 9},
        {"保护退出", other, 10},
        {"保护投入", other, 11},
        {"开关分位", other, 12},
        {"开关合位", other, 13},
        {"弹簧未储能", other, 14},
        {"弹簧已储能", other, 15},
        {"控制就地", other, 16},
        {"控制远方", other, 17},
        {"设备运行", other, 18},
        {"设备检修", other, 19},
        {"开关分闸", other, 20},
        {"开关合闸", other, 21},
        {"开关正常", other, 22}, // the same text without the change-of-position class
        {"烟感告警", other, 23},
        {"其他事件", other, 99},
        // Order and test kind.
        {"越上限告警", other, 1},   // containment row before the ending row
        {"故障恢复", cop, 0},       // row 1 before row 6
        {"开关故障", other, 99},    // fault counts only in the change-of-position class
        {"恢复中", other, 99},      // an ending test looks at the end only
        {"", cop, 99},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(alarmrec::eventTypeCode(u(c.text), c.eventClass), c.code);
    }
}

// Missing fields come back empty and extra fields are dropped. Exact "ON"/"OFF" become 1/0 in
// valueA and 0/1 in valueB, while "on" and "Off" pass through unchanged.
TEST(AlarmRecord, Fields)
{
    struct Case
    {
        const char *record;
        QStringList fields; // eventTime .. valueC
    } cases[] = {
        {"t,n,c,x,1,ON,ON,7,a,1,2,0,extra", {"t", "n", "c", "x", "1", "1", "0", "7"}},
        {"t,n,c,x,1,OFF,OFF", {"t", "n", "c", "x", "1", "0", "1", ""}},
        {"t,n,c,x,1,on,Off,", {"t", "n", "c", "x", "1", "on", "Off", ""}},
        {"t,,c", {"t", "", "c", "", "", "", "", ""}},
        {"", {"", "", "", "", "", "", "", ""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.record);
        const AlarmInfo a = alarmrec::parseRecord(u(c.record));
        EXPECT_EQ((QStringList{a.eventTime, a.varName, a.eventClass, a.eventText, a.eventNumber, a.valueA,
                               a.valueB, a.valueC}),
                  c.fields);
    }
}

// Each record is parsed, then completeFromGroups fills in the unit, index and note from the first
// matching variable, and encodeRecord writes kRecordSize bytes.
TEST(AlarmRecord, RecordBytes)
{
    QDomParser config;
    makeConfig(&config);
    struct Case
    {
        const char *name;
        const char *record;
        const char *hex;
    } cases[] = {
        {"named variable, first one found", kRecordA, kRecordAHex},
        {"unknown variable", kRecordB, kRecordBHex},
        // Type 0 outside the change-of-position class takes valueC; a type above 5
        // reports 0; text that is no number gives 0.
        {"restored takes valueC", "20261206044519,温度,遥测,越上限恢复,2,7,x,-1.5",
         "0011 00 02 20261206044519 000041 000300 01000000010050 00000000000000"},
        {"operated reports 0", "20261206044520,温度,遥信,保护动作,99,8,OFF,9",
         "0011 07 99 20261206044520 000041 000300 00000000000000 00000000010000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AlarmInfo a = alarmrec::parseRecord(u(c.record));
        alarmrec::completeFromGroups(&a, config.groupList);
        unsigned char out[alarmrec::kRecordSize];
        // Prefilling with 0xEE makes any byte that encodeRecord leaves unwritten show up in the
        // hex.
        std::memset(out, 0xEE, sizeof out);
        alarmrec::encodeRecord(a, out);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(out), sizeof out).toHex(), hexOf(c.hex));
    }

    // 132 records give 18 + 31 × 132 = 4110 bytes and no frame, while 131 give 4079 and are
    // framed. The 8192-byte buffer is therefore not what refuses the larger report. An empty list
    // also yields 0.
    QList<AlarmInfo> many(132, alarmrec::parseRecord(u(kRecordA)));
    static unsigned char big[8192];
    EXPECT_EQ(alarmrec::buildReport(many, 1234, 7, big, sizeof big), 0); // 4110 bytes: no frame
    many.removeLast();
    EXPECT_EQ(alarmrec::buildReport(many, 1234, 7, big, sizeof big), 18 + 31 * 131);
    EXPECT_EQ(alarmrec::buildReport({}, 1234, 7, big, sizeof big), 0);
}

// A single tick reads both counted blocks and sends them as one 0x05 frame. It then empties the
// pending list and resets the count and alarmReady to 0.
TEST(G05, TwoRecordsInOneFrame)
{
    Sandbox box;
    QDomParser config;
    G_05 handler;
    handler.setDomparserObject(makeConfig(&config));
    QRamRT ram;
    ASSERT_TRUE(ram.CreateRam(1));
    produce(ram, {u(kRecordA), u(kRecordB)}, 2);

    QList<QByteArray> sent;
    QObject::connect(&handler, &G_05::sigSendMessage, [&sent](int code, unsigned char *f, int n) {
        EXPECT_EQ(code, 0x05);
        sent << QByteArray(reinterpret_cast<const char *>(f), n);
    });
    handler.slotTimeoutEventRun();

    ASSERT_EQ(sent.size(), 1);
    const QByteArray &f = sent.first();
    // 80 = 18 + 31 × 2.
    ASSERT_EQ(f.size(), 80);
    EXPECT_TRUE(upframe::isValid(reinterpret_cast<const unsigned char *>(f.constData()), 80));
    EXPECT_EQ(f.left(12).toHex(), QByteArray("680500000065000012340007"));
    // 65 bytes: the 3-byte prefix and two 31-byte records, in block order.
    EXPECT_EQ(f.mid(12, 65).toHex(), "000062" + hexOf(kRecordAHex) + hexOf(kRecordBHex));
    EXPECT_TRUE(handler.pendingAlarms().isEmpty());
    EXPECT_EQ(ram.GetStructNum(), 0);
    EXPECT_EQ(ram.GetAlarmReady(), 0.0);

    const QByteArray log = box.readLog();
    // Each raw record is logged as a line of its own, matched exactly.
    EXPECT_EQ(hs::logCount(log, "[g_05]" + u(kRecordA) + "."), 1);
    EXPECT_EQ(hs::logCount(log, "[g_05]get alarm event data, data num = 2."), 1);
    EXPECT_EQ(hs::logCount(log, "[g_05]report event data ok, len = 80, alarm num = 2, then clear alarm list."), 1);

    // Nothing new: the next tick sends nothing.
    handler.slotTimeoutEventRun();
    // alarmReady was reset, so the second tick finds nothing to send.
    EXPECT_EQ(sent.size(), 1);
}

// The handler takes records only with a configuration, a raised alarmReady and a nonzero count. It
// takes nothing and leaves the blocks, the count and alarmReady as they are when any of the three
// is missing.
TEST(G05, WhenRecordsAreLeftAlone)
{
    Sandbox box;
    QDomParser config;
    G_05 handler;
    QRamRT ram;
    ASSERT_TRUE(ram.CreateRam(1));
    int frames = 0;
    QObject::connect(&handler, &G_05::sigSendMessage, [&frames](int, unsigned char *, int) { ++frames; });

    // No configuration yet: the records wait.
    produce(ram, {u(kRecordA)}, 1);
    handler.slotTimeoutEventRun();
    EXPECT_EQ(ram.GetStructNum(), 1);
    EXPECT_EQ(ram.GetAlarmReady(), 1.0);

    handler.setDomparserObject(makeConfig(&config));
    // alarmReady 0 with three blocks counted: nothing happens, the blocks stay.
    ram.SetAlarmReady(0);
    ram.SetStructNum(3);
    // Returns false on alarmReady 0 without touching the count.
    EXPECT_FALSE(handler.getAlarmEventData());
    EXPECT_EQ(ram.GetStructNum(), 3);
    // alarmReady raised with no block counted: nothing taken, alarmReady stays.
    ram.SetStructNum(0);
    ram.SetAlarmReady(1);
    handler.slotTimeoutEventRun();
    EXPECT_EQ(ram.GetAlarmReady(), 1.0);
    EXPECT_EQ(frames, 0);
    // A partial match, showing that no "get alarm" line was written at all.
    EXPECT_FALSE(hs::logMentions(box.readLog(), "[g_05]get alarm"));
}

TEST(G05, NeverMoreThanFiveBlocks)
{
    Sandbox box;
    QDomParser config;
    G_05 handler;
    handler.setDomparserObject(makeConfig(&config));
    QRamRT ram;
    ASSERT_TRUE(ram.CreateRam(1));
    produce(ram, QStringList(5, u(kRecordA)), 7);
    // The memory right behind the fifth block is the up-block count.
    ram.SetStructUpNum(0x2C2C2C2C);

    QList<int> lengths;
    QObject::connect(&handler, &G_05::sigSendMessage, [&lengths](int, unsigned char *, int n) { lengths << n; });
    handler.slotTimeoutEventRun();
    // 18 + 31 × 5 = 173 bytes: exactly five records are encoded although the count says 7. The
    // count and alarmReady are still cleared.
    EXPECT_EQ(lengths, QList<int>{18 + 31 * 5});
    EXPECT_EQ(ram.GetStructNum(), 0);
    EXPECT_EQ(ram.GetAlarmReady(), 0.0);
    const QByteArray log = box.readLog();
    EXPECT_EQ(hs::logCount(log, "[g_05]alarm struct num = 7 is bigger than 5, then read 5 blocks."), 1);
    EXPECT_EQ(hs::logCount(log, "[g_05]get alarm event data, data num = 5."), 1);
}

TEST(G05, BlockWithoutTerminatorIsReadWithinItsSize)
{
    Sandbox box;
    QDomParser config;
    G_05 handler;
    handler.setDomparserObject(makeConfig(&config));
    QRamRT ram;
    ASSERT_TRUE(ram.CreateRam(1));
    produce(ram, {QString(), u(kRecordB)}, 2);

    // Block 0 filled to its last byte without a NUL; block 1 follows right after it.
    const QByteArray head = "20261206044517,x,c,t,1,2,3,";
    QByteArray block = head + QByteArray(200 - head.size(), '9');
    // Writes block 0 straight into the shared segment at its ramlayout offset, bypassing
    // SetStruct, so that all 200 bytes carry data and none is a NUL.
    int id = shmget(box.ramKey(), 0, 0);
    ASSERT_GE(id, 0);
    auto *seg = static_cast<unsigned char *>(shmat(id, nullptr, 0));
    ASSERT_NE(seg, reinterpret_cast<unsigned char *>(-1));
    std::memcpy(seg + ramlayout::kStructBlocks, block.constData(), 200);
    shmdt(seg);

    // The head is 27 bytes, so valueC must be the 173 '9's, cut at the block's end. Block 1 must
    // still parse as record B, showing the read did not run on into it.
    ASSERT_TRUE(handler.getAlarmEventData());
    ASSERT_EQ(handler.pendingAlarms().size(), 2);
    EXPECT_EQ(handler.pendingAlarms().at(0).valueC.size(), 200 - head.size());
    EXPECT_EQ(handler.pendingAlarms().at(1).varName, u("未知"));
}

TEST(G05, ResponseAndTimer)
{
    Sandbox box;
    QDomParser config;
    G_05 handler;
    handler.setDomparserObject(makeConfig(&config));

    for (const char *flag : {"01", "02"}) {
        QByteArray f = hs::frame(0x05, 1234, 7, flag);
        handler.recvEventDataRespon(hs::bytes(f), static_cast<int>(f.size()));
    }
    QByteArray empty = hs::frame(0x05, 1234, 7, "");
    handler.recvEventDataRespon(hs::bytes(empty), static_cast<int>(empty.size()));
    handler.recvEventDataRespon(nullptr, 16);
    // 2020 hex digits give a 1010-byte payload, which makes a 1025-byte frame.
    QByteArray huge = hs::frame(0x05, 1234, 7, QByteArray(2020, '1')); // 1025 bytes
    handler.recvEventDataRespon(hs::bytes(huge), static_cast<int>(huge.size()));
    QByteArray log = box.readLog();
    EXPECT_EQ(hs::logCount(log, "[g_05]recv event respon flag = 1."), 1);
    EXPECT_EQ(hs::logCount(log, "[g_05]recv event respon flag = 0."), 1);

    // Started after the login, stopped while the link is down (logged once).
    handler.slotSetTimerState(true);
    // Starting twice must log the start only once, and the interval must be 100 ms.
    handler.slotSetTimerState(true);
    EXPECT_TRUE(handler.timer().isActive());
    EXPECT_EQ(handler.timer().interval(), 100);

    // The running timer takes records by itself.
    QRamRT ram;
    ASSERT_TRUE(ram.CreateRam(1));
    int frames = 0;
    QObject::connect(&handler, &G_05::sigSendMessage, [&frames](int, unsigned char *, int) { ++frames; });
    produce(ram, {u(kRecordA)}, 1);
    QElapsedTimer clock;
    clock.start();
    while (frames == 0 && clock.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(frames, 1);

    handler.slotSetTimerState(false);
    // A second stop must change nothing and log nothing more.
    handler.slotSetTimerState(false);
    EXPECT_FALSE(handler.timer().isActive());
    log = box.readLog();
    EXPECT_EQ(hs::logCount(log, "[g_05]start timer, interval = 100ms."), 1);
    EXPECT_EQ(hs::logCount(log, "[g_05]stop timer."), 1);
}
