// Reply checking and decoding: reply bytes in, outcome and item values out.
#include "Modbus.h"
#include "fdtest.h"

#include <QRandomGenerator>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Checks CModbus::Parse against the request that QDomParser builds from register entries. reg
// makes a slave 1 entry with k 1, and requestFor merges entries into exactly one request.
// replyWith frames data as a normal reply, and parse hands the bytes to Parse. The tests cover the
// twelve data types with scaling and limits, entry offsets inside one reply, coils, each refusal
// outcome, and random bytes that must never decode unless they form the exact expected reply.
structTable reg(int add, unsigned char regType, unsigned char dataType, int index)
{
    structTable t;
    t.id = 1;
    t.add = add;
    t.regType = regType;
    t.dataType = dataType;
    t.index = index;
    t.k = 1;
    return t;
}

// The one request the registers merge into.
structReg requestFor(const QList<structTable> &regs)
{
    // frameLen 255 leaves room to merge every entry the tests give into one request.
    QDomParser p;
    p.frameLen = 255;
    p.readTable = regs;
    p.buildRequests();
    p.initRequestReg();
    EXPECT_EQ(p.requestList.size(), 1);
    return p.requestList.value(0);
}

// A normal reply of slave 1: address, function, byte count, data, CRC.
QByteArray replyWith(unsigned char function, const QByteArray &data)
{
    // The byte count is data.size(), so a caller can make it disagree with the request's quantity.
    QByteArray f;
    f.append(char(1));
    f.append(static_cast<char>(function));
    f.append(static_cast<char>(data.size()));
    f.append(data);
    return withCrc(f);
}

CModbus::ParseResult parse(const structReg &q, const QByteArray &reply)
{
    return CModbus::Parse(q, reinterpret_cast<const unsigned char *>(reply.constData()), reply.size());
}

} // namespace

// Each case decodes one register entry. With k 0.1 and zero 5, raw 100 becomes 100·0.1 + 5 = 15.
// Raw 0x78 = 120 is held at max 100. 0xFFEC = -20 is held at min -10. A bit with k 2 and zero 1
// gives 1·2 + 1 = 3. Type 9 with 00 02 00 01 gives 0x0001·65536 + 2 = 65538.
TEST(Decode, TwelveDataTypesScalingAndLimits)
{
    struct Case
    {
        const char *name;
        unsigned char dataType;
        const char *data; // the register bytes as sent, high byte first
        double k, zero;
        const char *max, *min, *offsetadd;
        double expected;
    } cases[] = {
        {"1 bit 15 of 80 00", 1, "80 00", 1, 0, "", "", "15", 1.0},
        {"1 bit 16 is outside the word", 1, "80 00", 1, 0, "", "", "16", 0.0},
        {"1 bit 0 when offsetadd is empty", 1, "00 01", 1, 0, "", "", "", 1.0},
        {"1 bit 3 clear", 1, "FF F7", 1, 0, "", "", "3", 0.0},
        {"1 negative bit number", 1, "FF FF", 1, 0, "", "", "-1", 0.0},
        {"2 low byte", 2, "FF FE", 1, 0, "", "", "", 254.0},
        {"3 signed 16", 3, "FF FE", 1, 0, "", "", "", -2.0},
        {"4 unsigned 16", 4, "FF FE", 1, 0, "", "", "", 65534.0},
        {"5 float, first register high", 5, "41 20 00 00", 1, 0, "", "", "", 10.0},
        {"6 unsigned 32, first register high", 6, "FF FF FF FE", 1, 0, "", "", "", 4294967294.0},
        {"7 signed 32, first register high", 7, "FF FF FF FE", 1, 0, "", "", "", -2.0},
        {"8 float, second register high", 8, "00 00 41 20", 1, 0, "", "", "", 10.0},
        {"9 unsigned 32, second register high", 9, "00 02 00 01", 1, 0, "", "", "", 65538.0},
        {"10 signed 32, second register high", 10, "FF FE FF FF", 1, 0, "", "", "", -2.0},
        {"11 float, bytes reversed", 11, "00 00 20 41", 1, 0, "", "", "", 10.0},
        {"12 double, last register high", 12, "00 00 00 00 00 00 3F F8", 1, 0, "", "", "", 1.5},
        {"k and zero", 4, "00 64", 0.1, 5, "", "", "", 15.0},
        {"no k: every value is zero", 4, "12 34", 0, 7.5, "", "", "", 7.5},
        {"above max", 4, "00 78", 1, 0, "100", "", "", 100.0},
        {"no max", 4, "00 78", 1, 0, "", "", "", 120.0},
        {"below min", 3, "FF EC", 1, 0, "", "-10", "", -10.0},
        {"bits are scaled too", 1, "00 01", 2, 1, "", "", "0", 3.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        structTable t = reg(0, 3, c.dataType, 42);
        t.k = c.k;
        t.zero = c.zero;
        t.max = QString::fromLatin1(c.max);
        t.min = QString::fromLatin1(c.min);
        t.offsetadd = QString::fromLatin1(c.offsetadd);
        // The register type 3 here is also the function code the reply must carry.
        structReg q = requestFor({t});
        CModbus::ParseResult r = parse(q, replyWith(3, hexBytes(c.data)));
        ASSERT_EQ(r.outcome, CModbus::Decoded);
        ASSERT_EQ(r.values.size(), 1);
        EXPECT_EQ(r.values.at(0).index, 42);
        EXPECT_DOUBLE_EQ(r.values.at(0).value, c.expected);
    }
}

// Entries at 10 (Word), 11–12 (float) and 14 (Short) span registers 10 to 14, so the quantity is
// 5. Register 13's AA AA is skipped, 43 67 80 00 is 231.5, and FF FF is -1.
TEST(Decode, SeveralEntriesAtTheirOffsetsAndInputRegisters)
{
    structReg q = requestFor({reg(10, 4, 4, 1), reg(11, 4, 5, 2), reg(14, 4, 3, 3)});
    ASSERT_EQ(q.quantity, 5);
    CModbus::ParseResult r = parse(q, replyWith(4, hexBytes("00 07 43 67 80 00 AA AA FF FF")));
    ASSERT_EQ(r.outcome, CModbus::Decoded);
    ASSERT_EQ(r.values.size(), 3);
    EXPECT_DOUBLE_EQ(r.values.at(0).value, 7.0);
    EXPECT_DOUBLE_EQ(r.values.at(1).value, 231.5);
    EXPECT_DOUBLE_EQ(r.values.at(2).value, -1.0);
}

// Coil a has k 5 and max 0.5, yet it still reads 1, so bit values from coils get neither scaling
// nor limits. The reply data 05 sets bits 0 and 2.
TEST(Decode, CoilsAreBitsWithoutScaling)
{
    structTable a = reg(0, 1, 1, 20), b = reg(1, 1, 1, 21), c = reg(2, 1, 1, 22);
    a.k = 5;
    a.max = QStringLiteral("0.5");
    structReg q = requestFor({a, b, c});
    CModbus::ParseResult r = parse(q, withCrc(hexBytes("01 01 01 05")));
    ASSERT_EQ(r.outcome, CModbus::Decoded);
    ASSERT_EQ(r.values.size(), 3);
    EXPECT_EQ(r.values.at(0).value, 1.0);
    EXPECT_EQ(r.values.at(1).value, 0.0);
    EXPECT_EQ(r.values.at(2).value, 1.0);

    // Inputs 0 and 9: bit 1 of the second data byte.
    structReg wide = requestFor({reg(0, 2, 1, 30), reg(9, 2, 1, 31)});
    // Inputs 0 to 9 give quantity 10, so two data bytes; input 9 is bit 1 of the second byte, 02.
    r = parse(wide, replyWith(2, hexBytes("00 02")));
    ASSERT_EQ(r.outcome, CModbus::Decoded);
    EXPECT_EQ(r.values.at(0).value, 0.0);
    EXPECT_EQ(r.values.at(1).value, 1.0);
}

// Two registers give a reply of 5 + 2·2 = 9 bytes. Each damaged variant must yield its own outcome
// and no values.
TEST(Decode, RepliesThatAreNotDecoded)
{
    structReg q = requestFor({reg(0, 3, 4, 1), reg(1, 3, 4, 2)}); // 2 registers, 9-byte reply
    ASSERT_EQ(q.replyLength, 9);
    const QByteArray good = replyWith(3, hexBytes("00 01 00 02"));
    ASSERT_EQ(parse(q, good).outcome, CModbus::Decoded);

    QByteArray badCrc = good;
    // Flips one bit of the last CRC byte only.
    badCrc[8] = static_cast<char>(badCrc.at(8) ^ 0x01);
    QByteArray damaged = good;
    damaged[4] = 0x55;
    QByteArray otherSlave = good;
    // Gets a fresh CRC below so only the slave address is wrong, not the CRC.
    otherSlave[0] = 2;

    struct Case
    {
        const char *name;
        QByteArray bytes;
        CModbus::Outcome outcome;
    } cases[] = {
        {"nothing", QByteArray(), CModbus::NoReply},
        {"three bytes", hexBytes("01 03 04"), CModbus::NoReply},
        {"exception", hexBytes("01 83 02 C0 F1"), CModbus::WrongReply},
        {"another slave", withCrc(otherSlave.left(7)), CModbus::WrongReply},
        {"another function", replyWith(4, hexBytes("00 01 00 02")), CModbus::WrongReply},
        {"CRC bytes damaged", badCrc, CModbus::CrcError},
        {"data damaged", damaged, CModbus::CrcError},
        {"short, with a CRC of its own", replyWith(3, hexBytes("00 01")), CModbus::BadLength},
        {"right length, wrong byte count", withCrc(hexBytes("01 03 02 00 01 00 02")), CModbus::BadLength},
        {"long, with a CRC of its own", replyWith(3, hexBytes("00 01 00 02 00 03")), CModbus::BadLength},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CModbus::ParseResult r = parse(q, c.bytes);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_TRUE(r.values.isEmpty());
    }
}

// Fuzzes 5000 inputs with a fixed seed so failures repeat. regs spans 0 to 4 (a 4-register double
// and a bit), so quantity 5 and a 15-byte reply. coils spans 0 to 12, so 5 + 2 = 7 bytes. Any
// Decoded result must have exactly that length and two values.
TEST(Decode, ArbitraryBytesNeverDecodeUnlessTheyFormTheReply)
{
    structReg regs = requestFor({reg(0, 3, 12, 1), reg(4, 3, 1, 2)});
    structReg coils = requestFor({reg(0, 1, 1, 1), reg(12, 1, 1, 2)});
    QRandomGenerator rng(20240611);
    for (int i = 0; i < 5000; ++i) {
        const structReg &q = (i & 1) ? regs : coils;
        QByteArray bytes(static_cast<int>(rng.bounded(40)), '\0');
        for (char &c : bytes)
            c = static_cast<char>(rng.bounded(256));
        // For every third input, the address and function are set and a valid CRC is written over
        // the random rest, so the length and byte count checks are reached.
        if (i % 3 == 0 && bytes.size() > 2) {
            // Keep the header right so the deeper checks run.
            bytes[0] = 1;
            bytes[1] = static_cast<char>(q.regType);
            bytes = withCrc(bytes.left(bytes.size() - 2));
        }
        CModbus::ParseResult r = parse(q, bytes);
        if (r.outcome == CModbus::Decoded) {
            EXPECT_EQ(bytes.size(), q.replyLength);
            EXPECT_EQ(r.values.size(), 2);
        } else {
            EXPECT_TRUE(r.values.isEmpty());
        }
    }
}
