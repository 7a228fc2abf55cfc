// The request table: registers sorted and merged into Modbus read requests with their
// frames and reply lengths, and the CRC they are sealed with.
#include "domparser.h"
#include "fdtest.h"

#include <gtest/gtest.h>

namespace {

// Values as the tests pass them. The register type shows up as the second byte of each request
// frame, so a Holding request starts 01 03 and an InputRegs one 01 04. The data type sets the
// span: one register for Word, two for Float and four for Double.
enum { Coils = 1, Inputs = 2, Holding = 3, InputRegs = 4 };
enum { Bit = 1, Word = 4, Float = 5, Double = 12 };

// Builds one row for slave id at address add, with k fixed at 1. Tests that check order pass their
// own index to tell rows apart, because it otherwise defaults to 0.
structTable reg(int id, int add, unsigned char regType, unsigned char dataType, int index = 0)
{
    structTable t;
    t.id = id;
    t.add = add;
    t.regType = regType;
    t.dataType = dataType;
    t.index = index;
    t.k = 1;
    return t;
}

// Builds the table the way the register file does: sort, merge, frames.
void build(QDomParser &p, int frameLen, const QList<structTable> &regs)
{
    // frameLen is set before buildRequests because maxWords and maxBits, which cap each merged
    // request, are derived from it.
    p.frameLen = frameLen;
    p.readTable = regs;
    p.buildRequests();
    p.initRequestReg();
}

QByteArray frameOf(const structReg &q)
{
    // Each request frame is 8 bytes: the 6 bytes the tests write in hex plus the two CRC bytes
    // that withCrc appends.
    return QByteArray(reinterpret_cast<const char *>(q.requestFrame), 8);
}

QList<int> offsetsOf(const structReg &q)
{
    QList<int> out;
    for (const requestEntry &e : q.entries)
        out.append(e.wordOffset);
    return out;
}

} // namespace

TEST(Crc16, StandardVectors)
{
    struct Case
    {
        const char *bytes;
        unsigned short crc; // first byte sent in the high byte
    } cases[] = {
        {"", 0xFFFF},
        {"01 03 00 00 00 0A", 0xC5CD},
        {"01 03 00 00 00 06", 0xC5C8},
        {"31 32 33 34 35 36 37 38 39", 0x374B}, // "123456789", the CRC-16/MODBUS check value
        {"01 83 02", 0xC0F1},
        {"01 05 00 AC FF 00", 0x4C1B},
    };
    QDomParser p;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        QByteArray b = hexBytes(c.bytes);
        // The empty input yields 0xFFFF because no byte is folded into the starting value. The
        // length travels as unsigned short, so one call covers at most 65535 bytes.
        EXPECT_EQ(p.CRC16(reinterpret_cast<const unsigned char *>(b.constData()), static_cast<unsigned short>(b.size())),
                  c.crc);
        // Cross-check against the bitwise computation on every vector.
        QByteArray sealed = withCrc(b);
        // withCrc appends the high byte of crc first and then the low byte, which gives the
        // trailing C5 CD of 01 03 00 00 00 0A C5 CD.
        EXPECT_EQ(static_cast<quint8>(sealed.at(sealed.size() - 2)), c.crc >> 8);
        EXPECT_EQ(static_cast<quint8>(sealed.at(sealed.size() - 1)), c.crc & 0xFF);
    }
}

TEST(RequestTable, SizeLimitsFollowFrameLengthWithinModbusCeilings)
{
    struct Case
    {
        int frameLen, words, bits;
    } cases[] = {{255, 123, 1968}, {29, 10, 160}, {9, 0, 0}, {5, -2, -32}, {1024, 125, 2000}, {259, 125, 2000}};
    // The cases follow words = (frameLen − 9) / 2 capped at 125, and bits = words × 16 capped at
    // 2000. For example, 29 gives 10 and 160, while 1024 gives 507 and 8112, capped to 125 and
    // 2000. A frameLen of 5 gives −2 and −32, with no floor at zero.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frameLen);
        QDomParser p;
        p.frameLen = c.frameLen;
        EXPECT_EQ(p.maxWords(), c.words);
        EXPECT_EQ(p.maxBits(), c.bits);
    }
}

TEST(RequestTable, WorkedExamples)
{
    {
        SCOPED_TRACE("holding registers 0, 1, 5 of slave 1 in one request");
        QDomParser p;
        // The rows arrive as 5, 0, 1 and are sorted before merging. One request spans 0..5, so
        // quantity 6 includes the unused 2..4. replyLength 17 is 5 bytes of overhead plus 2 × 6
        // data bytes, and the next case gives 25 = 5 + 2 × 10.
        build(p, 255, {reg(1, 5, Holding, Word), reg(1, 0, Holding, Word), reg(1, 1, Holding, Word)});
        ASSERT_EQ(p.requestList.size(), 1);
        const structReg &q = p.requestList.at(0);
        EXPECT_EQ(q.startAddress, 0);
        EXPECT_EQ(q.quantity, 6);
        EXPECT_EQ(q.lastAddress, 5);
        EXPECT_EQ(q.entryCount, 3);
        EXPECT_EQ(offsetsOf(q), QList<int>({0, 1, 5}));
        EXPECT_EQ(q.replyLength, 17);
        EXPECT_EQ(frameOf(q), withCrc(hexBytes("01 03 00 00 00 06")));
    }
    {
        SCOPED_TRACE("quantity 10 from address 0");
        QDomParser p;
        build(p, 255, {reg(1, 0, Holding, Word), reg(1, 9, Holding, Word)});
        ASSERT_EQ(p.requestList.size(), 1);
        EXPECT_EQ(frameOf(p.requestList.at(0)), hexBytes("01 03 00 00 00 0A C5 CD"));
        EXPECT_EQ(p.requestList.at(0).replyLength, 25);
    }
    {
        SCOPED_TRACE("frameLen 9: every register its own request");
        QDomParser p;
        // With frameLen 9, maxWords is 0, yet each register still gets its own request. The
        // Float's request reads its full 2 registers rather than being refused.
        build(p, 9, {reg(1, 0, Holding, Word), reg(1, 1, Holding, Word), reg(1, 2, Holding, Float)});
        ASSERT_EQ(p.requestList.size(), 3);
        EXPECT_EQ(p.requestList.at(2).quantity, 2);
        EXPECT_EQ(frameOf(p.requestList.at(1)), withCrc(hexBytes("01 03 00 01 00 01")));
    }
}

TEST(RequestTable, InterleavedSlavesAndTypesStayApart)
{
    QDomParser p;
    // Rows of slave 2 and of the input-register type sit between slave 1's holding rows. Merging
    // joins only rows of the same slave and type: slave 1's addresses 0, 2 and 5 form one request
    // of 6, and slave 2's addresses 1 and 3 form one of 3 from address 1. The input register at 4
    // gets its own request, and the three come in that order.
    build(p, 255,
          {reg(1, 0, Holding, Word, 1), reg(2, 1, Holding, Word, 2), reg(1, 2, Holding, Word, 3),
           reg(2, 3, Holding, Word, 4), reg(1, 4, InputRegs, Word, 5), reg(1, 5, Holding, Word, 6)});
    ASSERT_EQ(p.requestList.size(), 3);
    EXPECT_EQ(p.requestList.at(0).slaveId, 1);
    EXPECT_EQ(p.requestList.at(0).quantity, 6);
    EXPECT_EQ(offsetsOf(p.requestList.at(0)), QList<int>({0, 2, 5}));
    EXPECT_EQ(p.requestList.at(1).slaveId, 2);
    EXPECT_EQ(p.requestList.at(1).startAddress, 1);
    EXPECT_EQ(p.requestList.at(1).quantity, 3);
    EXPECT_EQ(p.requestList.at(2).regType, InputRegs);
    EXPECT_EQ(frameOf(p.requestList.at(2)), withCrc(hexBytes("01 04 00 04 00 01")));
}

TEST(RequestTable, MultiRegisterTypesJoinOnlyWhenTheirWholeWidthFits)
{
    // frameLen 29: at most 10 registers per request.
    struct Case
    {
        const char *name;
        unsigned char dataType;
        int offset;
        int requests;
        int firstQuantity;
    } cases[] = {
        {"Float at +8 ends at +9", Float, 8, 1, 10},
        {"Float at +9 would need +10", Float, 9, 2, 1},
        {"Double at +6 ends at +9", Double, 6, 1, 10},
        {"Double at +7 would need +10", Double, 7, 2, 1},
        {"Word at +9", Word, 9, 1, 10},
        {"Word at +10", Word, 10, 2, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDomParser p;
        // From address 100, a request of 10 ends at 109. A Float at +9 or a Double at +7 would end
        // at 110, so the second row opens a new request and the first stays at quantity 1.
        build(p, 29, {reg(1, 100, Holding, Word), reg(1, 100 + c.offset, Holding, c.dataType)});
        ASSERT_EQ(p.requestList.size(), c.requests);
        EXPECT_EQ(p.requestList.at(0).quantity, c.firstQuantity);
        for (const structReg &q : p.requestList)
            EXPECT_LE(q.quantity, 10);
    }
}

TEST(RequestTable, CoilsAndInputs)
{
    {
        SCOPED_TRACE("20 coils of one slave");
        QList<structTable> regs;
        // The coils are added from 19 down to 0, so the sort must reverse them. Twenty coils pack
        // into 3 data bytes, giving replyLength 8 = 5 + 3.
        for (int a = 19; a >= 0; --a)
            regs.append(reg(1, a, Coils, Bit, a));
        QDomParser p;
        build(p, 255, regs);
        ASSERT_EQ(p.requestList.size(), 1);
        EXPECT_EQ(p.requestList.at(0).quantity, 20);
        EXPECT_EQ(p.requestList.at(0).replyLength, 8);
        EXPECT_EQ(p.requestList.at(0).entryCount, 20);
        EXPECT_EQ(p.requestList.at(0).entries.at(19).wordOffset, 19);
        EXPECT_EQ(frameOf(p.requestList.at(0)), withCrc(hexBytes("01 01 00 00 00 14")));
    }
    {
        SCOPED_TRACE("a coil without a data type reads two");
        QDomParser p;
        // A coil row typed Float reads two coils, and replyLength 6 is 5 + 1 data byte.
        build(p, 255, {reg(1, 7, Coils, Float)});
        ASSERT_EQ(p.requestList.size(), 1);
        EXPECT_EQ(p.requestList.at(0).quantity, 2);
        EXPECT_EQ(p.requestList.at(0).replyLength, 6);
    }
    {
        SCOPED_TRACE("discrete inputs: 8 and 9 inputs");
        QDomParser p;
        // Inputs 0 and 7 make 8 bits in one byte, giving length 6. Inputs 0 and 8 make 9 bits in
        // two bytes, giving length 7.
        build(p, 255, {reg(3, 0, Inputs, Bit), reg(3, 7, Inputs, Bit)});
        EXPECT_EQ(p.requestList.at(0).replyLength, 6);
        QDomParser p9;
        build(p9, 255, {reg(3, 0, Inputs, Bit), reg(3, 8, Inputs, Bit)});
        EXPECT_EQ(p9.requestList.at(0).replyLength, 7);
        EXPECT_EQ(frameOf(p9.requestList.at(0)), withCrc(hexBytes("03 02 00 00 00 09")));
    }
}

TEST(RequestTable, RepeatedAddressKeepsTheFurthestEnd)
{
    // In document order a Word16 and then a Float at address 4: the sort puts the Float
    // first, and the narrower Word16 merged after it must not shrink the read.
    QDomParser p;
    // Of the two rows at address 4, the later one sorts first (index 2 before 1). lastAddress
    // stays 5 from the Float, and replyLength 9 = 5 + 2 × 2.
    build(p, 255, {reg(1, 4, Holding, Word, 1), reg(1, 4, Holding, Float, 2)});
    ASSERT_EQ(p.requestList.size(), 1);
    const structReg &q = p.requestList.at(0);
    EXPECT_EQ(q.entries.at(0).index, 2);
    EXPECT_EQ(q.entries.at(1).index, 1);
    EXPECT_EQ(q.quantity, 2);
    EXPECT_EQ(q.lastAddress, 5);
    EXPECT_EQ(q.replyLength, 9);

    QDomParser wide;
    // The Double from 0 ends at 3, so the Word at 2 falls inside it and quantity stays 4.
    build(wide, 255, {reg(1, 0, Holding, Double, 1), reg(1, 2, Holding, Word, 2)});
    EXPECT_EQ(wide.requestList.at(0).quantity, 4);
}

TEST(RequestTable, SortKeepsTheOrderOfEqualAddressesFixed)
{
    QDomParser p;
    p.readTable = {reg(1, 5, Holding, Word, 1), reg(1, 2, Holding, Word, 2), reg(1, 5, Holding, Word, 3),
                   reg(1, 0, Holding, Word, 4)};
    // tidy is given the row count. The addresses end ascending 0, 2, 5, 5, and of the two rows at
    // 5 the one added later (index 3) comes before index 1.
    p.tidy(p.readTable.size());
    QList<int> order;
    for (const structTable &t : p.readTable)
        order.append(t.index);
    // The first of the equal largest addresses moves last.
    EXPECT_EQ(order, QList<int>({4, 2, 3, 1}));
}

TEST(RequestTable, EntryAndRequestLimits)
{
    {
        SCOPED_TRACE("1024 entries per request");
        QList<structTable> regs;
        // The addresses are distinct and below 4000, so index equals the address. At frameLen 1024
        // a request may hold 2000 coils, so the split after 1024 comes from the entry limit,
        // leaving 76 for a request starting at 1024.
        for (int a = 0; a < 1100; ++a)
            regs.append(reg(1, a, Coils, Bit, a % 4000));
        QDomParser p;
        build(p, 1024, regs);
        ASSERT_EQ(p.requestList.size(), 2);
        EXPECT_EQ(p.requestList.at(0).entryCount, 1024);
        EXPECT_EQ(p.requestList.at(0).quantity, 1024);
        EXPECT_EQ(p.requestList.at(1).startAddress, 1024);
        EXPECT_EQ(p.requestList.at(1).quantity, 76);
    }
    {
        SCOPED_TRACE("125 registers and 2000 coils per read whatever frameLen says");
        QList<structTable> regs;
        for (int a = 0; a < 130; ++a)
            regs.append(reg(1, a, Holding, Word));
        regs.append(reg(1, 0, Coils, Bit));
        regs.append(reg(1, 1999, Coils, Bit));
        regs.append(reg(1, 2000, Coils, Bit));
        QDomParser p;
        // The 130 holding rows split 125 + 5. Coils 0 and 1999 span exactly 2000 and share a
        // request, while coil 2000 would make 2001 and starts its own. Every reply fits 255 bytes:
        // 5 + 2 × 125 and 5 + 2000 / 8 both equal 255.
        build(p, 1024, regs);
        ASSERT_EQ(p.requestList.size(), 4);
        QList<int> holding, coils;
        for (const structReg &q : p.requestList) {
            (q.regType == Holding ? holding : coils).append(q.quantity);
            EXPECT_LE(q.replyLength, 255);
        }
        EXPECT_EQ(holding, QList<int>({125, 5}));
        EXPECT_EQ(coils, QList<int>({2000, 1}));
    }
    {
        SCOPED_TRACE("1000 requests");
        WarningCatcher warnings;
        QList<structTable> regs;
        for (int a = 0; a < 1002; ++a)
            regs.append(reg(1, a, Holding, Word, a));
        QDomParser p;
        // Since frameLen 9 gives one request per register, 1002 rows would need 1002 requests.
        // Only the first 1000 are kept, ending at address 999, and each dropped row is warned
        // about with its address and item.
        build(p, 9, regs);
        EXPECT_EQ(p.requestList.size(), 1000);
        EXPECT_EQ(p.requestList.last().startAddress, 999);
        EXPECT_TRUE(warnings.contains(QStringLiteral("address 1000 (item 1000) is not polled")));
        EXPECT_TRUE(warnings.contains(QStringLiteral("address 1001 (item 1001) is not polled")));
    }
    {
        SCOPED_TRACE("a register reaching past address 65535");
        WarningCatcher warnings;
        QDomParser p;
        // A Float at 65535 would need address 65536. The Word at the same address sorts first and
        // is polled, while the Float is left out with a warning.
        build(p, 255, {reg(1, 65535, Holding, Float, 7), reg(1, 65535, Holding, Word, 8)});
        ASSERT_EQ(p.requestList.size(), 1);
        EXPECT_EQ(p.requestList.at(0).entries.at(0).index, 8);
        EXPECT_TRUE(warnings.contains(QStringLiteral("not polled")));
    }
}
