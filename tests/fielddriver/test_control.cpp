// Control commands: the command text into values, values into write frames, the
// answer into an outcome (pure), and the tick carrying out what the gateway left in the
// control-command area on a scripted line: frames, monitor records, the pending flag.
#include "kcwrite.h"
#include "scriptedline.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace scripted;

namespace {

// Each int is cast to 16 bits, so -1 becomes 0xFFFF.
QList<quint16> words(std::initializer_list<int> values)
{
    QList<quint16> out;
    for (int v : values)
        out.append(static_cast<quint16>(v));
    return out;
}

// The normal answer of a slave to a write: the whole request for functions 5 and 6,
// address, function, start and quantity for 15 and 16.
QByteArray writeAnswer(const QByteArray &request)
{
    // The first six bytes are address, function and four more: the address and value for functions
    // 5 and 6, start and quantity for 15 and 16; the CRC is recomputed over them.
    return withCrc(request.left(6));
}

QByteArray bytesOf(const Buf &b)
{
    // The first len bytes of the record's data, so records compare directly with frames.
    return QByteArray(reinterpret_cast<const char *>(b.data), b.len);
}

structTable writable(int id, int add, unsigned char regType, int index)
{
    // A writable entry is built like a read entry; only the table it is put in differs.
    structTable t = reg(id, add, regType, 4, index);
    return t;
}

// A driver whose writable registers are those of the worked examples: a coil of slave
// 1 at 172 (item 12), coils of slave 1 from 19 (item 20), holding registers of slave 2
// from 1 (item 30), an input register written by mistake (item 40), and one polled
// register, read-only, that commands must never find (item 10).
struct ControlRig : Rig
{
    // The polled register is item 10, slave 1, address 0, type 3; its reply "00 2A" is 42, which
    // with k 1 lands as 42.0.
    ControlRig() : Rig({reg(1, 0, 3, 4, 10)})
    {
        // Item 40 is found in the write table, so its refusal has to come from frame building
        // ("register type 4 cannot be written").
        driver.parser.writeTable = {writable(1, 172, 1, 12), writable(1, 19, 1, 20), writable(2, 1, 3, 30),
                                    writable(3, 7, 4, 40)};
        // Every request is recorded; silent mutes even reads; function 3 gets the read reply, and
        // any other frame is treated as a write.
        line->device = [this](const QByteArray &q) {
            lastRequest = q;
            if (silent)
                return QByteArray();
            if (q.at(1) == 3)
                return normalReply(q, hexBytes("00 2A"));
            return answer ? answer(q) : writeAnswer(q);
        };
    }
    void command(int target, const char *text)
    {
        ram.SetKcData(0, target, QString::fromLatin1(text));
        // Flag 1 marks the command pending; the tick sets it to 0 once the command is handled.
        ram.SetKcFlag(0, 1);
    }
    // The frames sent that are not the read of item 10.
    QList<QByteArray> writes() const
    {
        QList<QByteArray> out;
        for (const QByteArray &f : std::as_const(line->sent)) {
            // A frame equal to request 0's read frame, CRC included, is the poll; anything else is
            // a write.
            if (f != frame(0))
                out.append(f);
        }
        return out;
    }

    bool silent = false;
    std::function<QByteArray(const QByteArray &)> answer; // for writes; normal answer when unset
    QByteArray lastRequest;
};

} // namespace

TEST(WriteCommand, TextsIntoValues)
{
    // Each "000000001 " is 10 characters and reads as 1, so 100 copies give 1000 characters and
    // 100 ones.
    const QByteArray thousandChars = QByteArray("000000001 ").repeated(100);
    ASSERT_EQ(thousandChars.size(), 1000);
    // 101 fields, one past the 100-value limit.
    QByteArray hundredOne = QByteArray("1 ").repeated(101);
    struct Case
    {
        const char *name;
        QByteArray text;
        bool ok;
        QList<quint16> values;
    } cases[] = {
        {"one value", "1200", true, words({1200})},
        {"single spaces", "1 0 1", true, words({1, 0, 1})},
        {"trailing space", "5 7 ", true, words({5, 7})},
        {"leading zeros are one whole field", "007 1", true, words({7, 1})},
        {"plus sign", "+5", true, words({5})},
        {"plus sign before a second value", "+5 7", true, words({5, 7})},
        {"runs of spaces", "1  2", true, words({1, 2})},
        {"tabs and line breaks", "\t1\t2\r\n3 ", true, words({1, 2, 3})},
        {"-1 as its 16-bit pattern", "-1", true, words({0xFFFF})},
        {"range ends", "-32768 65535 0", true, words({0x8000, 0xFFFF, 0})},
        {"the gateway's text of 1.5", "0 16320", true, words({0, 16320})},
        {"the gateway's text of -2.25", "0 -16368", true, words({0, 0xC010})},
        {"1000 characters, all read", thousandChars, true, QList<quint16>(100, 1)},
        {"100 values", QByteArray("1 ").repeated(100), true, QList<quint16>(100, 1)},
        // Cannot reach the driver through kcText (199 characters), refused all the same.
        {"101 values", hundredOne, false, {}},
        {"a letter after the digits", "1x", false, {}},
        {"a letter in the second field", "1 2x 3", false, {}},
        {"65536", "65536", false, {}},
        {"-32769", "-32769", false, {}},
        {"digits beyond any integer", "99999999999999999999999", false, {}},
        {"a sign alone", "-", false, {}},
        {"two signs", "--1", false, {}},
        {"a decimal point", "1.5", false, {}},
        {"hexadecimal", "0x10", false, {}},
        {"empty", "", false, {}},
        {"white space only", " \t ", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kcwrite::Values v = kcwrite::getAnalyseAOCommand(c.text);
        // Refused texts must also leave values empty, which the next check covers.
        EXPECT_EQ(v.ok(), c.ok) << qPrintable(v.error);
        EXPECT_EQ(v.values, c.values);
    }
    // Fields are counted across runs of any white space; empty text has 0.
    EXPECT_EQ(kcwrite::getDataNums("  1  2\t3 "), 3);
    EXPECT_EQ(kcwrite::getDataNums(""), 0);

    // One field: the value only when the whole field is an integer in range.
    struct Field
    {
        const char *text;
        bool ok;
        int value;
    } fields[] = {{"007", true, 7},    {"+5", true, 5},      {"-0", true, 0},       {"65535", true, 65535},
                  {"-32768", true, -32768}, {"", false, 0}, {"+", false, 0},       {" 5", false, 0},
                  {"5 ", false, 0},    {"65536", false, 0},  {"1e3", false, 0},     {"0000000000000000000001", true, 1}};
    // A field is judged whole: a surrounding space or an exponent fails it, while any number of
    // leading zeros is accepted.
    for (const Field &f : fields) {
        SCOPED_TRACE(f.text);
        // The sentinel shows that a failed parse leaves the output alone.
        int value = 12345; // untouched on failure
        EXPECT_EQ(kcwrite::getFirstInt(f.text, &value), f.ok);
        EXPECT_EQ(value, f.ok ? f.value : 12345);
    }
}

TEST(WriteCommand, ValuesIntoFrames)
{
    // Coils pack low bit first: 1 0 1 1 0 0 0 0 gives 1+4+8 = 0x0D, then 1 1 gives 0x03; values 2,
    // 3, 0xFFFF keep their bit 0 only, giving bits 0,1,1 = 0x06.
    struct Case
    {
        const char *name;
        int id, regType, address;
        QList<quint16> values;
        const char *frame; // before the CRC; null: refused
    } cases[] = {
        {"coil on", 1, 1, 172, words({1}), "01 05 00 AC FF 00"},
        {"coil off", 1, 1, 172, words({0}), "01 05 00 AC 00 00"},
        {"bit 0 decides: 3 switches on", 1, 1, 172, words({3}), "01 05 00 AC FF 00"},
        {"bit 0 decides: 2 switches off", 1, 1, 172, words({2}), "01 05 00 AC 00 00"},
        {"ten coils", 1, 1, 19, words({1, 0, 1, 1, 0, 0, 0, 0, 1, 1}), "01 0F 00 13 00 0A 02 0D 03"},
        {"coil values other than 0/1 stay in their bit", 1, 1, 0, words({2, 3, 0xFFFF}), "01 0F 00 00 00 03 01 06"},
        {"one register", 2, 3, 1, words({100}), "02 06 00 01 00 64"},
        {"two registers", 2, 3, 1, words({100, 200}), "02 10 00 01 00 02 04 00 64 00 C8"},
        {"-1 gives FF FF", 2, 3, 1, words({0xFFFF}), "02 06 00 01 FF FF"},
        {"last address", 1, 3, 65535, words({1}), "01 06 FF FF 00 01"},
        {"broadcast", 0, 3, 1, words({1}), "00 06 00 01 00 01"},
        {"past the last address", 1, 3, 65535, words({1, 2}), nullptr},
        {"discrete inputs", 1, 2, 0, words({1}), nullptr},
        {"input registers", 1, 4, 0, words({1}), nullptr},
        {"unknown register type", 1, 0, 0, words({1}), nullptr},
        {"no values", 1, 3, 0, {}, nullptr},
        {"101 values", 1, 3, 0, QList<quint16>(101, 1), nullptr},
        {"slave 256", 256, 3, 0, words({1}), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One coil takes function 5 and several take 15; one register takes 6 and several take 16.
        // Refusals leave the bytes empty; two values from address 65535 would pass the last
        // address.
        kcwrite::Frame f = kcwrite::buildWriteFrame(c.id, c.regType, c.address, c.values);
        if (c.frame) {
            EXPECT_TRUE(f.ok()) << qPrintable(f.error);
            EXPECT_EQ(f.bytes.toHex(' '), withCrc(hexBytes(c.frame)).toHex(' '));
        } else {
            EXPECT_FALSE(f.ok());
            EXPECT_TRUE(f.bytes.isEmpty());
        }
    }
    // The worked example with its CRC as given.
    EXPECT_EQ(kcwrite::buildWriteFrame(1, 1, 172, words({1})).bytes, hexBytes("01 05 00 AC FF 00 4C 1B"));
    // The largest write: 100 registers, 209 bytes.
    kcwrite::Frame big = kcwrite::buildWriteFrame(1, 3, 0, QList<quint16>(100, 7));
    // 7 header bytes (address, function, start, quantity, byte count) + 200 data bytes + 2 CRC
    // bytes = 209; byte 6 is the count, 200.
    EXPECT_EQ(big.bytes.size(), 209);
    EXPECT_EQ(static_cast<unsigned char>(big.bytes.at(6)), 200);
}

TEST(WriteCommand, AnswersToAWrite)
{
    const QByteArray single = withCrc(hexBytes("01 05 00 AC FF 00"));
    const QByteArray multiple = withCrc(hexBytes("02 10 00 01 00 02 04 00 64 00 C8"));
    QByteArray damaged = single;
    // Only the lowest bit of the last CRC byte flips, so the body is intact but the CRC check
    // fails.
    damaged[7] = static_cast<char>(damaged.at(7) ^ 1);
    struct Case
    {
        const char *name;
        QByteArray frame, reply;
        kcwrite::Reply expected;
    } cases[] = {
        {"echo of a single write", single, single, kcwrite::Reply::Acknowledged},
        {"start and quantity of a multiple write", multiple, withCrc(hexBytes("02 10 00 01 00 02")),
         kcwrite::Reply::Acknowledged},
        {"nothing", single, QByteArray(), kcwrite::Reply::Silent},
        {"exception", single, withCrc(hexBytes("01 85 02")), kcwrite::Reply::Exception},
        {"damaged exception", single, hexBytes("01 85 02 00 00"), kcwrite::Reply::Unexpected},
        {"damaged CRC", single, damaged, kcwrite::Reply::Unexpected},
        {"another slave", single, withCrc(hexBytes("02 05 00 AC FF 00")), kcwrite::Reply::Unexpected},
        {"another quantity", multiple, withCrc(hexBytes("02 10 00 01 00 03")), kcwrite::Reply::Unexpected},
        {"short", single, single.left(5), kcwrite::Reply::Unexpected},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A reply is acknowledged only with the request's slave and function, and for multiple
        // writes its start and quantity; 0x85 is function 5 with the exception bit, valid only
        // under a good CRC.
        EXPECT_EQ(kcwrite::checkWriteReply(c.frame, reinterpret_cast<const unsigned char *>(c.reply.constData()),
                                           c.reply.size()),
                  c.expected);
    }
}

// Random texts against a reference reading built from Qt's own conversions, and every
// accepted text turned into a frame whose CRC the bitwise reference confirms.
TEST(WriteCommand, RandomTextsAgreeWithAReference)
{
    // A fixed seed makes every run see the same texts.
    QRandomGenerator rng(20240611);
    const char alphabet[] = " \t\n0123456789+-x.";
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        QByteArray text;
        // Every tenth text may reach 599 characters, enough to pass the 100-value limit.
        const int length = rng.bounded(0, round % 10 == 0 ? 600 : 40);
        for (int i = 0; i < length; ++i) {
            int pick = rng.bounded(0, 100);
            // Mostly digits and spaces, so that many texts are accepted.
            char c = pick < 60 ? static_cast<char>('0' + rng.bounded(0, 10))
                               : pick < 85 ? ' ' : alphabet[rng.bounded(0, static_cast<int>(sizeof alphabet) - 1)];
            text.append(c);
        }
        SCOPED_TRACE(text.toStdString());

        bool refOk = true;
        QList<quint16> refValues;
        // simplified() folds runs of space, tab and newline into single spaces and trims the ends,
        // so split yields the fields.
        const QList<QByteArray> fields = text.simplified().split(' ');
        for (const QByteArray &f : fields) {
            if (f.isEmpty())
                continue;
            bool ok = false;
            qlonglong v = f.toLongLong(&ok, 10);
            if (!ok || v < -32768 || v > 65535) {
                refOk = false;
                break;
            }
            // The range -32768..65535 is kept as a 16-bit pattern: -1 becomes 0xFFFF.
            refValues.append(static_cast<quint16>(v & 0xFFFF));
        }
        // Both an empty text and more than 100 values are refused.
        if (refValues.isEmpty() || refValues.size() > 100)
            refOk = false;

        kcwrite::Values got = kcwrite::getAnalyseAOCommand(text);
        ASSERT_EQ(got.ok(), refOk) << qPrintable(got.error);
        if (!refOk) {
            ASSERT_TRUE(got.values.isEmpty());
            continue;
        }
        ASSERT_EQ(got.values, refValues);
        ++accepted;
        // Each accepted list must make both a coil write and a register write that fit kMaxFrame
        // and end in the bitwise CRC of the rest.
        for (int regType : {1, 3}) {
            kcwrite::Frame f = kcwrite::buildWriteFrame(1, regType, 0, got.values);
            ASSERT_TRUE(f.ok()) << qPrintable(f.error);
            ASSERT_LE(f.bytes.size(), kcwrite::kMaxFrame);
            ASSERT_EQ(withCrc(f.bytes.left(f.bytes.size() - 2)), f.bytes);
        }
    }
    // This keeps the test from passing on refusals alone.
    EXPECT_GT(accepted, 300) << "too few texts were accepted to exercise the frames";
}

TEST(ControlTick, WorkedExamplesGoOnTheLineBeforeTheRead)
{
    struct Case
    {
        const char *name;
        int target;
        const char *text;
        const char *frame; // before the CRC
    } cases[] = {
        {"coil on", 12, "1", "01 05 00 AC FF 00"},
        {"coil off", 12, "0", "01 05 00 AC 00 00"},
        {"text 3 switches on", 12, "3", "01 05 00 AC FF 00"},
        {"text 2 switches off", 12, "2", "01 05 00 AC 00 00"},
        {"ten coils", 20, "1 0 1 1 0 0 0 0 1 1", "01 0F 00 13 00 0A 02 0D 03"},
        {"two registers", 30, "100 200", "02 10 00 01 00 02 04 00 64 00 C8"},
        {"-1", 30, "-1", "02 06 00 01 FF FF"},
        {"trailing space", 30, "5 7 ", "02 10 00 01 00 02 04 00 05 00 07"},
        {"the gateway's text of 1.5", 30, "0 16320", "02 10 00 01 00 02 04 00 00 3F C0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig per case, so sent frames, records and the flag start clean.
        ControlRig rig;
        rig.command(c.target, c.text);
        rig.ticks(1);
        // The write goes out before the read within one tick.
        ASSERT_EQ(rig.line->sent.size(), 2);
        EXPECT_EQ(rig.line->sent.at(0).toHex(' '), withCrc(hexBytes(c.frame)).toHex(' '));
        EXPECT_EQ(rig.line->sent.at(1), rig.frame(0)) << "the tick still polls its request";
        EXPECT_EQ(rig.ram.GetKcFlag(0), 0);
        EXPECT_EQ(rig.ram.GetKcTarget(0), c.target) << "target and text stay as the gateway wrote them";
        EXPECT_EQ(rig.ram.GetKcText(0), QByteArray(c.text));
        // The read still lands after the write: 00 2A reads as 42.
        EXPECT_EQ(rig.ram.GetItemValue(0, 10), 42.0);

        // Write, its answer, read, its reply on the monitor.
        ASSERT_EQ(rig.host.records.size(), 4);
        // Records alternate request (type 1) and answer (type 2): write, its answer, read, its
        // reply.
        EXPECT_EQ(rig.host.records.at(0).type, 1);
        EXPECT_EQ(bytesOf(rig.host.records.at(0)), rig.line->sent.at(0));
        EXPECT_EQ(rig.host.records.at(1).type, 2);
        EXPECT_EQ(bytesOf(rig.host.records.at(1)), writeAnswer(rig.line->sent.at(0)));
        EXPECT_EQ(rig.host.records.at(2).type, 1);
        // One discard before the write and one before the read.
        EXPECT_EQ(rig.line->discards, 2) << "stale input is dropped before the write too";

        // The flag is clear, so two more ticks only poll.
        rig.ticks(2);
        EXPECT_EQ(rig.writes().size(), 1) << "a command is written once";
    }
}

TEST(ControlTick, TargetsWithoutAWritableRegisterStayPending)
{
    struct Case
    {
        const char *name;
        int target;
    } cases[] = {
        {"no register has the item", 99},
        {"the register is read-only", 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ControlRig rig;
        rig.command(c.target, "1");
        // Three ticks send three reads and no write; the flag stays up because nothing was
        // handled.
        rig.ticks(3);
        EXPECT_TRUE(rig.writes().isEmpty());
        EXPECT_EQ(rig.line->sent.size(), 3);
        EXPECT_EQ(rig.ram.GetKcFlag(0), 1);

        // The gateway replaces it; the new command is carried out.
        rig.command(12, "1");
        rig.ticks(1);
        ASSERT_EQ(rig.writes().size(), 1);
        // Item 12 is the coil at 172 = 0x00AC, switched on; 4C 1B is its CRC.
        EXPECT_EQ(rig.writes().at(0), hexBytes("01 05 00 AC FF 00 4C 1B"));
        EXPECT_EQ(rig.ram.GetKcFlag(0), 0);
    }
}

TEST(ControlTick, RefusedCommandsClearTheFlagAndSendNothing)
{
    struct Case
    {
        const char *name;
        int target;
        QByteArray text;
        const char *log;
    } cases[] = {
        {"not an integer", 30, "1x", "value 1 \"1x\" is not an integer"},
        {"above 65535", 30, "1 65536", "value 2 \"65536\""},
        {"below -32768", 30, "-32769", "value 1 \"-32769\""},
        {"no values", 30, "   ", "no values"},
        {"an input register", 40, "1", "register type 4 cannot be written"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ControlRig rig;
        // Installed before the tick so the refusal warnings are collected.
        WarningCatcher warnings;
        rig.command(c.target, c.text.constData());
        rig.ticks(1);
        EXPECT_EQ(rig.ram.GetKcFlag(0), 0);
        EXPECT_TRUE(rig.writes().isEmpty());
        EXPECT_EQ(rig.line->sent.size(), 1) << "the read is polled all the same";
        // A refusal logs the item-level prefix and the specific reason, checked one after the
        // other.
        EXPECT_TRUE(warnings.contains(QStringLiteral("control command for item %1 refused: ").arg(c.target)))
            << qPrintable(warnings.messages().join('\n'));
        EXPECT_TRUE(warnings.contains(QString::fromLatin1(c.log))) << qPrintable(warnings.messages().join('\n'));
    }
}

TEST(ControlTick, ACommandWrittenDuringTheWriteIsNotWiped)
{
    struct Case
    {
        const char *name;
        int newTarget;
        const char *newText;
        const char *secondFrame;
    } cases[] = {
        {"another target", 30, "1", "02 06 00 01 00 01"},
        {"the same target, another text", 12, "0", "01 05 00 AC 00 00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ControlRig rig;
        bool replaced = false;
        // The answer is produced inside the driver's write, so the new command arrives while the
        // first is still on the line.
        rig.answer = [&](const QByteArray &q) {
            // The gateway writes its next command while the first is on the line.
            if (!replaced) {
                replaced = true;
                rig.command(c.newTarget, c.newText);
            }
            return writeAnswer(q);
        };
        rig.command(12, "1");
        rig.ticks(1);
        // The flag raised during the write must survive the first command's completion.
        EXPECT_EQ(rig.ram.GetKcFlag(0), 1) << "the new command must stay pending";
        rig.ticks(1);
        // The second tick carries out the replacing command.
        ASSERT_EQ(rig.writes().size(), 2);
        EXPECT_EQ(rig.writes().at(0), hexBytes("01 05 00 AC FF 00 4C 1B"));
        EXPECT_EQ(rig.writes().at(1), withCrc(hexBytes(c.secondFrame)));
        EXPECT_EQ(rig.ram.GetKcFlag(0), 0);
    }
}

TEST(ControlTick, AnswersAreShownAndLoggedButDoNotKeepTheCommand)
{
    struct Case
    {
        const char *name;
        bool lineDown;
        std::function<QByteArray(const QByteArray &)> answer;
        int shown; // records: write, answer (-1: the write was not sent)
        const char *log; // null: nothing logged
    } cases[] = {
        {"normal answer", false, writeAnswer, 8, nullptr},
        {"silent slave", false, [](const QByteArray &) { return QByteArray(); }, 0,
         "slave 1 did not answer the write"},
        {"exception", false, [](const QByteArray &) { return withCrc(hexBytes("01 85 04")); }, 5,
         "slave 1 refused the write with exception 4"},
        {"noise", false, [](const QByteArray &) { return hexBytes("FF FF FF FF FF FF FF FF"); }, 8,
         "unexpected answer to the write to slave 1: <ff ff ff ff ff ff ff ff>"},
        {"line down", true, writeAnswer, -1, "could not be sent"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ControlRig rig;
        rig.driver.parser.readTable.clear(); // the write alone
        // With requestCount 0 the tick only writes, so the two records are the write and its
        // answer.
        rig.driver.requestCount = 0;
        rig.answer = c.answer;
        if (c.lineDown) {
            rig.line->open = false;
            // Both are false, so the attempt to reopen fails as well.
            rig.line->openSucceeds = false;
        }
        WarningCatcher warnings;
        rig.command(12, "1");
        rig.ticks(1);
        EXPECT_EQ(rig.ram.GetKcFlag(0), 0);
        if (c.shown < 0) {
            EXPECT_TRUE(rig.host.records.isEmpty());
        } else {
            ASSERT_EQ(rig.host.records.size(), 2);
            EXPECT_EQ(rig.host.records.at(0).type, 1);
            EXPECT_EQ(rig.host.records.at(1).type, 2);
            // The answer's length: the normal answer has 6 + 2 CRC = 8 bytes, the exception 3 + 2
            // = 5, the noise 8, and silence still shows as an empty record.
            EXPECT_EQ(rig.host.records.at(1).len, c.shown);
        }
        if (c.log)
            EXPECT_TRUE(warnings.contains(QString::fromLatin1(c.log))) << qPrintable(warnings.messages().join('\n'));
        else
            EXPECT_TRUE(warnings.messages().isEmpty()) << qPrintable(warnings.messages().join('\n'));
    }
}

TEST(ControlTick, ExitWinsOverAPendingCommand)
{
    ControlRig rig;
    // The text EXIT makes the host quit instead of writing, and the read is still polled.
    rig.command(12, "EXIT");
    rig.ticks(1);
    EXPECT_EQ(rig.host.quits, 1);
    EXPECT_TRUE(rig.writes().isEmpty());
    EXPECT_EQ(rig.line->sent.size(), 1) << "the tick still polls";
}
