// Interrupted-data upload: decoding of stored rows, re-framing as 0x07, the upload
// loop driven through its slots, and the hand-over from the periodic report.
#include "g_06.h"
#include "g_07.h"
#include "history_helpers.h"

#include <gtest/gtest.h>

using namespace historytest;
using storedframe::Decode;

namespace {

// A well-formed 0x06 frame of n payload bytes, as hex text.
QString frameText(int n, unsigned char fill)
{
    // The payload is n copies of fill; with building 1234 and gateway 7 the built frame is n + 15
    // bytes, so 38 payload bytes give the 53-byte frame and 12 give the 27-byte one the upload
    // tests expect.
    QByteArray payload(n, char(fill));
    unsigned char out[upframe::kMaxFrame];
    const int len = upframe::build(out, int(sizeof out), 6, 1234, 7, bytes(payload), n);
    // Rows hold the frame as lower-case hex text, the same form the report tests find stored for a
    // kept 0x06 frame.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(out), len).toHex());
}

} // namespace

// The table pins the decoder's limits: two hex characters per byte, a lone last character dropped
// unread, fewer than eight characters refused, and 4095 bytes (8190 characters) the largest
// accepted, so 8192 characters is too long.
TEST(StoredFrame, DecodeTable)
{
    struct Case
    {
        const char *what;
        QByteArray text;
        Decode result;
        QByteArray bytes; // hex, when decoded
    };
    const QList<Case> cases = {
        {"empty", "", Decode::Empty, ""},
        {"seven characters", "6806161", Decode::TooShort, ""},
        {"eight characters", "68060016", Decode::Ok, "68060016"},
        {"upper case", "68AbCdEf", Decode::Ok, "68abcdef"},
        {"odd length drops the last character", "680600161", Decode::Ok, "68060016"},
        {"odd trailing character is not looked at", "68060016z", Decode::Ok, "68060016"},
        {"not hex", "68g60016", Decode::NotHex, ""},
        {"space", "6806 016", Decode::NotHex, ""},
        {"sign", "-8060016", Decode::NotHex, ""},
        {"non-ASCII", "6806\xc3\xa9" "16", Decode::NotHex, ""},
        {"4095 bytes", QByteArray(8190, 'a'), Decode::Ok, QByteArray(4095, char(0xAA)).toHex()},
        {"4095 bytes and a stray character", QByteArray(8191, 'a'), Decode::Ok, QByteArray(4095, char(0xAA)).toHex()},
        {"4096 bytes", QByteArray(8192, 'a'), Decode::TooLong, ""},
        {"far too long", QByteArray(100000, '0'), Decode::TooLong, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starting from a non-empty buffer shows that decode always rewrites the output: the
        // decoded bytes on success, an empty array on every refusal.
        QByteArray frame("sentinel");
        EXPECT_EQ(storedframe::decode(c.text, &frame), c.result);
        EXPECT_EQ(frame.toHex(), c.bytes);
    }
    // A null output is allowed, so a row can be checked without keeping its bytes.
    EXPECT_EQ(storedframe::decode("68060016", nullptr), Decode::Ok);
}

// Re-stamping turns byte 1 from 0x06 into 0x07 and rewrites the two sum bytes in place; every
// other byte must stay as built.
TEST(StoredFrame, RestampChangesOnlyCodeAndChecksum)
{
    // A 53-byte periodic frame with two records.
    const group_data g = group(QStringLiteral("g"), {variable(QStringLiteral("12345"), QStringLiteral("100"), 12),
                                                     variable(QStringLiteral("w"), QStringLiteral("200"), 13)});
    unsigned char frame[64];
    const int n = realdata::buildFrame(frame, int(sizeof frame), 6, 1234, 7, 1000, g,
                                       QStringLiteral("20261206044500"), [](int i) { return i == 12 ? -3.25 : 231.5; });
    ASSERT_EQ(n, 53);
    unsigned char upload[64];
    // The whole buffer is copied, so frame stays the untouched original to compare against.
    std::memcpy(upload, frame, sizeof frame);
    storedframe::restampAsUpload(upload, n);
    EXPECT_TRUE(upframe::isValid(upload, n));
    EXPECT_EQ(upload[1], 0x07);
    // 0x06 -> 0x07 raises the sum by one: b4 02 -> b5 02.
    EXPECT_EQ(frame[50], 0xB4);
    EXPECT_EQ(upload[50], 0xB5);
    EXPECT_EQ(upload[51], 0x02);
    for (int i = 0; i < n; ++i) {
        if (i != 1 && i != 50 && i != 51) {
            EXPECT_EQ(upload[i], frame[i]) << "byte " << i;
        }
    }

    // Rows shorter than a frame: re-summed in the same places, nothing outside written.
    unsigned char tiny[6] = {0x68, 0x06, 0x01, 0x02, 0x16, 0xEE};
    // Only five of the six bytes are handed over: the sum bytes at 2 and 3 become 07 00, while the
    // end byte 0x16 and the sixth byte 0xEE, outside the length, keep their values.
    storedframe::restampAsUpload(tiny, 5);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(tiny), 6).toHex(), QByteArray("680707001" "6ee"));
}

// Each test gets a fresh sandbox and store; the lambdas collect every frame the upload sends or
// withdraws and fail on any code but 7.
class InterruptUpload : public ::testing::Test
{
protected:
    Sandbox box;
    QOperateDB db;
    G_07 g07;
    QList<QByteArray> sent;
    QList<QByteArray> withdrawn;

    void SetUp() override
    {
        ASSERT_TRUE(openFastStore(db));
        g07.historyDb = &db;
        QObject::connect(&g07, &G_07::sigSendMessage, [this](int code, unsigned char *frame, int length) {
            EXPECT_EQ(code, 7);
            sent << QByteArray(reinterpret_cast<const char *>(frame), length);
        });
        QObject::connect(&g07, &G_07::sigWithdrawMessage, [this](int code, QByteArray frame) {
            EXPECT_EQ(code, 7);
            withdrawn << frame;
        });
    }
    void store(const QString &line, const QString &value, const QString &time)
    {
        // Rows are stored under building 1234 and gateway 7 with the line, text and time given;
        // the text is not checked on insert, so unreadable rows can be planted.
        ASSERT_TRUE(db.insertInterruptDataToDatabase(1234, 7, line, value, time));
    }
    // An answer only counts for a frame first reported written with code 7 and the same bytes, so
    // each test marks the last upload written before answering it.
    void writeLast() { g07.slotFrameWritten(7, sent.last()); }
    void answer07(unsigned char flag = 1)
    {
        const QByteArray a = answer(7, flag);
        g07.recvInterruptDataRespon(bytes(a), int(a.size()));
    }
    // Undoes the re-stamp: the code goes back to 0x06 and the frame is resealed, so it can be
    // compared byte for byte with the stored hex text.
    static QByteArray as06(QByteArray upload)
    {
        upload[1] = 0x06;
        unsigned char *p = reinterpret_cast<unsigned char *>(upload.data());
        upframe::reseal(p, int(upload.size()));
        return upload;
    }
};

// Rows go out one at a time in the order stored; each answer deletes its row and sends the next at
// once, and the empty store then stops the timer.
TEST_F(InterruptUpload, ThreeRowsThreeAnswersThreeDeletes)
{
    store(QStringLiteral("1"), frameText(38, 0x11), QStringLiteral("20261206044500"));
    store(QStringLiteral("2"), frameText(38, 0x22).toUpper(), QStringLiteral("20261206044500"));
    store(QStringLiteral("3"), frameText(12, 0x33), QStringLiteral("20261206050000"));

    g07.slotSetTimerState(true);
    EXPECT_TRUE(g07.isUploadTimerActive());
    g07.slotTimeoutEventRun();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(as06(sent[0]).toHex(), frameText(38, 0x11).toLatin1());
    EXPECT_TRUE(upframe::isValid(bytes(sent[0]), int(sent[0].size())));
    EXPECT_FALSE(g07.isReadyToSend());
    EXPECT_TRUE(g07.isAnswerTimerActive());
    // While an upload waits for its answer, a timer tick sends nothing.
    g07.slotTimeoutEventRun(); // waiting: nothing new
    EXPECT_EQ(sent.size(), 1);

    writeLast();
    answer07(1);
    ASSERT_EQ(sent.size(), 2);
    // The upper-case row decodes to the same bytes as a lower-case one.
    EXPECT_EQ(as06(sent[1]).toHex(), frameText(38, 0x22).toLatin1()); // upper-case text, same bytes
    writeLast();
    // A flag of 0 still deletes the row and moves on.
    answer07(0); // the answer's content is not examined
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent[2].size(), 27);
    writeLast();
    answer07(1);
    EXPECT_EQ(sent.size(), 3);
    EXPECT_EQ(db.getInterruptDataNum(), 0);
    EXPECT_FALSE(g07.isUploadTimerActive());
    EXPECT_FALSE(g07.isAnswerTimerActive());
    EXPECT_TRUE(g07.isReadyToSend());

    EXPECT_EQ(logTexts(box),
              QStringList({
                  QStringLiteral("[g_07]start timer, interval = 1000ms."),
                  QStringLiteral("[g_07]report interrupt data ok, line = 1, time = 20261206044500, cur index = 0, len = 53."),
                  QStringLiteral("[g_07]recv code = 0x07, flag = 1, line = 1, time = 20261206044500."),
                  QStringLiteral("[g_07]delete interrupt data from database ok, line = 1, time = 20261206044500."),
                  QStringLiteral("[g_07]report interrupt data ok, line = 2, time = 20261206044500, cur index = 0, len = 53."),
                  QStringLiteral("[g_07]recv code = 0x07, flag = 1, line = 2, time = 20261206044500."),
                  QStringLiteral("[g_07]delete interrupt data from database ok, line = 2, time = 20261206044500."),
                  QStringLiteral("[g_07]report interrupt data ok, line = 3, time = 20261206050000, cur index = 0, len = 27."),
                  QStringLiteral("[g_07]recv code = 0x07, flag = 1, line = 3, time = 20261206050000."),
                  QStringLiteral("[g_07]delete interrupt data from database ok, line = 3, time = 20261206050000."),
                  QStringLiteral("[g_07]no interrupt data, then stop timer."),
              }));
}

// An upload waits through eleven answer ticks; the twelfth withdraws it, stops both timers and
// leaves the row in the store for a later wake-up.
TEST_F(InterruptUpload, TwelfthAnswerTickGivesUpAndKeepsTheRow)
{
    store(QStringLiteral("1"), frameText(38, 0x11), QStringLiteral("20261206044500"));
    g07.slotSetTimerState(true);
    g07.slotTimeoutEventRun();
    ASSERT_EQ(sent.size(), 1);
    // slotReportDataCountRun is the upload's answer tick.
    for (int i = 0; i < 11; ++i)
        g07.slotReportDataCountRun();
    EXPECT_FALSE(g07.isReadyToSend());
    EXPECT_TRUE(g07.isAnswerTimerActive());
    EXPECT_TRUE(withdrawn.isEmpty());
    g07.slotReportDataCountRun();
    EXPECT_TRUE(g07.isReadyToSend());
    EXPECT_FALSE(g07.isUploadTimerActive());
    EXPECT_FALSE(g07.isAnswerTimerActive());
    EXPECT_EQ(withdrawn, QList<QByteArray>({sent[0]}));
    EXPECT_EQ(db.getInterruptDataNum(), 1);
    EXPECT_EQ(logTexts(box).last(), QStringLiteral("[g_07]report interrupt no answer 12 times, then stop timer."));

    // A late answer now must not delete the row.
    answer07();
    // With nothing waiting, the late answer deletes nothing.
    EXPECT_EQ(db.getInterruptDataNum(), 1);
    EXPECT_EQ(logTexts(box).last(), QStringLiteral("[g_07]recv code = 0x07, no upload waits for an answer, ignored."));

    // The next wake-up sends the same row again.
    g07.slotHasInterruptData();
    g07.slotHasInterruptData(); // already running: no second log line
    EXPECT_EQ(logTextsStartingWith(box, QStringLiteral("[g_07]recv interrupt data signal")),
              QStringList({QStringLiteral("[g_07]recv interrupt data signal, then start timer interval = 1000ms.")}));
    g07.slotTimeoutEventRun();
    ASSERT_EQ(sent.size(), 2);
    // The row is unchanged by the failed try, so it yields the identical upload.
    EXPECT_EQ(sent[1], sent[0]);
}

// Answers before any upload, before the write, or after a write under code 6 leave both rows in
// place; only the matching write under code 7 lets an answer delete a row.
TEST_F(InterruptUpload, AnswerCountsOnlyForAWrittenUploadInFlight)
{
    store(QStringLiteral("1"), frameText(38, 0x11), QStringLiteral("20261206044500"));
    store(QStringLiteral("2"), frameText(38, 0x22), QStringLiteral("20261206044500"));
    answer07(); // nothing in flight
    EXPECT_EQ(db.getInterruptDataNum(), 2);

    g07.slotSetTimerState(true);
    g07.slotTimeoutEventRun();
    ASSERT_EQ(sent.size(), 1);
    answer07(); // still queued
    EXPECT_EQ(db.getInterruptDataNum(), 2);
    EXPECT_EQ(logTexts(box).last(), QStringLiteral("[g_07]recv code = 0x07, upload not yet written to socket, ignored."));
    g07.slotFrameWritten(6, sent[0]);
    answer07();
    EXPECT_EQ(db.getInterruptDataNum(), 2);
    writeLast();
    answer07();
    EXPECT_EQ(db.getInterruptDataNum(), 1);
    EXPECT_EQ(sent.size(), 2);
    // A null answer pointer is ignored; the second row, now in flight, is not deleted.
    g07.recvInterruptDataRespon(nullptr, 16);
    EXPECT_EQ(db.getInterruptDataNum(), 1);
}

// Empty, short, non-hex and too-long texts, and a row with an empty time, are each logged and
// deleted in the same tick, so the good row behind them is still sent.
TEST_F(InterruptUpload, UndecodableRowsAreDeletedSoTheRowsBehindThemUpload)
{
    store(QStringLiteral("a"), QString(), QStringLiteral("20261206044500"));
    store(QStringLiteral("b"), QStringLiteral("6806161"), QStringLiteral("20261206044500"));
    store(QStringLiteral("c"), QStringLiteral("68zz0000000016"), QStringLiteral("20261206044500"));
    store(QStringLiteral("d"), QString(8192, QLatin1Char('a')), QStringLiteral("20261206044500"));
    store(QStringLiteral("e"), frameText(12, 0x44), QString());
    store(QStringLiteral("f"), frameText(12, 0x55), QStringLiteral("20261206044500"));

    g07.slotSetTimerState(true);
    g07.slotTimeoutEventRun();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(as06(sent[0]).toHex(), frameText(12, 0x55).toLatin1());
    // Only row f is left, and it stays until its answer comes.
    EXPECT_EQ(db.getInterruptDataNum(), 1);
    const QStringList log = logTexts(box);
    for (const char *expected : {
             "[g_07]interrupt data unreadable (empty), line = a, time = 20261206044500, then delete it.",
             "[g_07]interrupt data unreadable (too short), line = b, time = 20261206044500, then delete it.",
             "[g_07]interrupt data unreadable (not hex), line = c, time = 20261206044500, then delete it.",
             "[g_07]interrupt data unreadable (too long), line = d, time = 20261206044500, then delete it.",
             "[g_07]interrupt data unreadable (empty), line = e, time = , then delete it.",
             "[g_07]delete interrupt data from database ok, line = e, time = .",
         })
        EXPECT_TRUE(log.contains(QString::fromUtf8(expected))) << expected;
}

// One tick deletes at most kMaxBadRowsPerStep unreadable rows ("bad" is three characters, so too
// short): the first tick leaves four bad rows and the good one, five in all, and keeps the timer
// running; the second clears the rest and sends.
TEST_F(InterruptUpload, ManyUndecodableRowsAreRemovedOverSeveralTicks)
{
    for (int i = 0; i < G_07::kMaxBadRowsPerStep + 4; ++i)
        store(QString::number(i), QStringLiteral("bad"), QStringLiteral("20261206044500"));
    store(QStringLiteral("good"), frameText(12, 0x55), QStringLiteral("20261206044500"));
    g07.slotSetTimerState(true);
    g07.slotTimeoutEventRun();
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_EQ(db.getInterruptDataNum(), 5);
    EXPECT_TRUE(g07.isUploadTimerActive());
    g07.slotTimeoutEventRun();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(db.getInterruptDataNum(), 1);
}

// With the table renamed, the delete after the answer fails and is logged, and the next read finds
// no rows and stops the timer; once the table is back the row is still there.
TEST_F(InterruptUpload, FailedDeleteKeepsTheRowAndLogsTheError)
{
    store(QStringLiteral("1"), frameText(12, 0x11), QStringLiteral("20261206044500"));
    g07.slotSetTimerState(true);
    g07.slotTimeoutEventRun();
    writeLast();
    ASSERT_TRUE(db.exec(QStringLiteral("alter table gcontinous_record rename to parked;")));
    answer07();
    const QStringList log = logTexts(box);
    EXPECT_TRUE(log.contains(QStringLiteral("[g_07]delete interrupt data from database failed, line = 1, "
                                            "time = 20261206044500, error = no such table: gcontinous_record.")));
    EXPECT_EQ(log.last(), QStringLiteral("[g_07]no interrupt data, then stop timer."));
    ASSERT_TRUE(db.exec(QStringLiteral("alter table parked rename to gcontinous_record;")));
    EXPECT_EQ(db.getInterruptDataNum(), 1);
}

// A second start or stop in the same state adds no log line, and a tick on an empty store stops
// the upload timer without logging.
TEST_F(InterruptUpload, TimerStatesAndAnEmptyStore)
{
    g07.slotSetTimerState(true);
    g07.slotSetTimerState(true);
    g07.slotTimeoutEventRun(); // empty store: both timers stop, no log line
    EXPECT_FALSE(g07.isUploadTimerActive());
    EXPECT_TRUE(sent.isEmpty());

    store(QStringLiteral("1"), frameText(12, 0x11), QStringLiteral("20261206044500"));
    g07.slotSetTimerState(true);
    g07.slotTimeoutEventRun();
    g07.slotSetTimerState(false);
    g07.slotSetTimerState(false);
    EXPECT_FALSE(g07.isUploadTimerActive());
    // Stopping the upload timer leaves the answer timer running for the upload already in flight.
    EXPECT_TRUE(g07.isAnswerTimerActive()); // the upload in flight is still followed
    EXPECT_EQ(logTextsStartingWith(box, QStringLiteral("[g_07]st")),
              QStringList({QStringLiteral("[g_07]start timer, interval = 1000ms."),
                           QStringLiteral("[g_07]start timer, interval = 1000ms."), QStringLiteral("[g_07]stop timer.")}));
}

// Without a store every entry point stays inert: nothing is sent, the count is 0 and neither timer
// starts, even when asked to.
TEST(InterruptUploadWithoutStore, DoesNothing)
{
    Sandbox box;
    G_07 g07;
    int sends = 0;
    QObject::connect(&g07, &G_07::sigSendMessage, [&](int, unsigned char *, int) { ++sends; });
    g07.slotSetTimerState(true);
    g07.slotHasInterruptData();
    g07.slotTimeoutEventRun();
    g07.reportInterruptDataRun();
    g07.slotReportDataCountRun();
    const QByteArray a = answer(7, 1);
    g07.recvInterruptDataRespon(bytes(a), int(a.size()));
    EXPECT_EQ(sends, 0);
    EXPECT_EQ(g07.initInterruptDataNum(), 0);
    EXPECT_FALSE(g07.isUploadTimerActive());
    EXPECT_FALSE(g07.isAnswerTimerActive());
}

// The periodic report keeps an unanswered 53-byte frame; the upload, woken at the end
// of the walk, sends it as 0x07 with only the code and the checksum changed.
TEST(ReportToUpload, UnansweredFrameReachesTheCentreAs07)
{
    // Report and upload share one store and one parser, and the report's wake-up signal is wired
    // to the upload's slot, so the whole hand-over runs through their own slots.
    Sandbox box;
    QRamRT ram;
    ASSERT_TRUE(ram.CreateRam(1));
    ram.SetItemValue(0, 12, -3.25);
    ram.SetItemValue(0, 13, 231.5);
    QDomParser parser;
    parser.buildingid = QStringLiteral("1234");
    parser.gatewayid = QStringLiteral("7");
    // With meterBase 1000 and the same two variables and values as the exact-bytes frame test, the
    // report builds that test's 53 bytes.
    parser.meterBase = 1000;
    parser.groupList << group(QStringLiteral("g"), {variable(QStringLiteral("12345"), QStringLiteral("100"), 12),
                                                    variable(QStringLiteral("w"), QStringLiteral("200"), 13)});
    QOperateDB db;
    ASSERT_TRUE(openFastStore(db));

    // The fixed clock reads 04:45:03, inside the only scheduled minute, so the first task tick
    // starts the walk.
    G_06 g06([] { return QDateTime(QDate(2026, 12, 6), QTime(4, 45, 3)); });
    G_07 g07;
    g06.setDomparserObject(&parser);
    _taskList at0445;
    at0445.hour = 4;
    at0445.minute = 45;
    g06.setTaskList({at0445});
    g06.historyDb = &db;
    g07.historyDb = &db;
    g07.setDomparserObject(&parser);
    QObject::connect(&g06, &G_06::sigHasInterruptData, &g07, &G_07::slotHasInterruptData);
    QByteArray sent06, sent07;
    QObject::connect(&g06, &G_06::sigSendMessage, [&](int, unsigned char *f, int n) {
        sent06 = QByteArray(reinterpret_cast<const char *>(f), n);
    });
    QObject::connect(&g07, &G_07::sigSendMessage, [&](int, unsigned char *f, int n) {
        sent07 = QByteArray(reinterpret_cast<const char *>(f), n);
    });

    // The frame is never reported written, so no answer could count and it can only end on the
    // answer ticks.
    g06.slotTimeOutEventRun();
    ASSERT_EQ(sent06.size(), 53);
    EXPECT_EQ(sent06.toHex(), QByteArray("68060000003800001234000723450000262026120604450000010000101201000000030025"
                                         "00020000101300000002310050b40216"));
    // After kNoAnswerTicks ticks the frame is stored; being the only group it ends the walk, which
    // emits the wake-up that starts the upload timer.
    for (int i = 0; i < G_06::kNoAnswerTicks; ++i)
        g06.slotDataTimeOutEventRun();
    EXPECT_TRUE(g07.isUploadTimerActive());
    g07.slotTimeoutEventRun();
    ASSERT_EQ(sent07.size(), 53);
    // Only the code byte and the sum's low byte differ from the 0x06 frame: 06 to 07 and b4 to b5.
    EXPECT_EQ(sent07.toHex(), QByteArray("68070000003800001234000723450000262026120604450000010000101201000000030025"
                                         "00020000101300000002310050b50216"));
    // The upload's first log line comes from the wake-up signal, not from a timer started by hand.
    EXPECT_EQ(logTextsStartingWith(box, QStringLiteral("[g_07]")).first(),
              QStringLiteral("[g_07]recv interrupt data signal, then start timer interval = 1000ms."));
}
