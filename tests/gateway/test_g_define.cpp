/*
 * Exercises the codec helpers of G_Define against fixed byte strings: packing integers and text
 * into BCD, reading BCD back, the 16-bit checksum and the 7-byte value layout from VerifyValue.
 * Output buffers carry 0xEE past the expected bytes, so writing past the count fails the
 * comparison. The log tests write through SaveLogData inside a Sandbox and check the line format,
 * the size bound and a log path that cannot be created.
 */
#include "g_define.h"
#include "sandbox.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Parses space-separated hex pairs into bytes.
Bytes hex(const char *text)
{
    Bytes out;
    QByteArray raw = QByteArray::fromHex(QByteArray(text).replace(' ', ""));
    for (char c : raw)
        out.push_back(static_cast<unsigned char>(c));
    return out;
}

} // namespace

TEST(Codec, DectoBCD)
{
    struct Case
    {
        int value, count;
        const char *expect;
    } cases[] = {
        {1234, 2, "12 34"},       {1234, 4, "00 00 12 34"}, {123456, 2, "34 56"},
        {-56, 1, "56"},           {100000000, 4, "00 00 00 00"}, {99999999, 4, "99 99 99 99"},
        {0, 3, "00 00 00"},       {-2147483647 - 1, 5, "21 47 48 36 48"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        Bytes out(static_cast<size_t>(c.count) + 2, 0xEE);
        // DectoBCD keeps the lowest 2 × count decimal digits of the absolute value, most
        // significant byte first. So 123456 in 2 bytes gives 34 56 and −56 gives 56. INT_MIN gives
        // 2147483648 across 5 bytes without overflowing.
        G_Define::DectoBCD(c.value, out.data(), c.count);
        Bytes expect = hex(c.expect);
        expect.push_back(0xEE);
        expect.push_back(0xEE);
        EXPECT_EQ(out, expect);
    }
}

TEST(Codec, DectoBCDNeverWritesBeyondCount)
{
    Bytes out(4, 0xEE);
    G_Define::DectoBCD(7, out.data(), 0);
    EXPECT_EQ(out, Bytes(4, 0xEE));
    G_Define::DectoBCD(7, out.data(), 1);
    EXPECT_EQ(out, hex("07 EE EE EE"));
}

TEST(Codec, BCDtoDec)
{
    struct Case
    {
        const char *bytes;
        int expect;
    } cases[] = {
        {"12 34", 1234}, {"20 26", 2026}, {"00 00 00 06", 6}, {"99 99 99 99", 99999999},
        {"1A", 20},      {"FF", 165},     {"10", 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        Bytes b = hex(c.bytes);
        // Each byte counts as high nibble × 10 + low nibble, and bytes combine by × 100.
        // Non-decimal nibbles pass through this arithmetic: 1A gives 20 and FF gives 165.
        EXPECT_EQ(G_Define::BCDtoDec(b.data(), int(b.size())), c.expect);
    }
    EXPECT_EQ(G_Define::BCDtoDec(nullptr, 4), 0);
    Bytes b = hex("12");
    EXPECT_EQ(G_Define::BCDtoDec(b.data(), 0), 0);
}

TEST(Codec, CheckSum)
{
    Bytes ff(300, 0xFF);
    // The sum is kept in 16 bits: 300 × 0xFF = 76500, and 76500 − 65536 = 10964. For the id bytes,
    // 01 + 12 + 34 + 07 hex gives 0x4E.
    EXPECT_EQ(G_Define::CheckSum(ff.data(), 300), 10964);
    Bytes id = hex("01 00 00 00 00 00 00 12 34 00 07");
    EXPECT_EQ(G_Define::CheckSum(id.data(), int(id.size())), 0x4E);
    EXPECT_EQ(G_Define::CheckSum(ff.data(), 0), 0);
    EXPECT_EQ(G_Define::CheckSum(nullptr, 5), 0);
}

TEST(Codec, AscToBcdAndIdToBcd)
{
    struct AscCase
    {
        const char *text;
        const char *expect;
    } asc[] = {{"12AB", "12 AB"}, {"1a", "1A"}, {"123", "12 30"}};
    for (const AscCase &c : asc) {
        SCOPED_TRACE(c.text);
        Bytes out(4, 0xEE);
        const int len = int(strlen(c.text));
        // AscToBcd packs two hex characters per byte, upper-cased, and pads an odd length with a 0
        // nibble, so "123" becomes 12 30. Only ceil(len / 2) bytes change.
        G_Define::AscToBcd(reinterpret_cast<const unsigned char *>(c.text), out.data(), len);
        Bytes expect = hex(c.expect);
        expect.resize(4, 0xEE);
        EXPECT_EQ(out, expect);
    }

    struct IdCase
    {
        const char *text;
        int width;
        const char *expect;
    } ids[] = {
        {"123", 4, "00 00 12 30"},
        {"00000000000", 6, "00 00 00 00 00 00"},
        {"1234", 2, "12 34"},
        {"12345", 4, "00 12 34 50"},
        // Longer than the field: the leading digits are kept, nothing is written beyond it.
        {"20261206044500", 4, "20 26 12 06"},
        {"", 2, "00 00"},
    };
    for (const IdCase &c : ids) {
        SCOPED_TRACE(c.text);
        Bytes out(size_t(c.width) + 1, 0xEE);
        // IdToBcd right-aligns the packed digits in width bytes behind zero bytes. For example,
        // "12345" packs to 12 34 50 and gets one leading 00 at width 4.
        G_Define::IdToBcd(reinterpret_cast<const unsigned char *>(c.text), int(strlen(c.text)), c.width, out.data());
        Bytes expect = hex(c.expect);
        expect.push_back(0xEE);
        EXPECT_EQ(out, expect);
    }
}

TEST(Codec, VerifyValue)
{
    struct Case
    {
        double value;
        const char *expect;
    } cases[] = {
        {12.345, "00 00 00 00 12 00 34"},        {-0.5, "01 00 00 00 00 00 50"},
        {1.999, "00 00 00 00 01 00 99"},         {123456789.25, "00 23 45 67 89 00 25"},
        {0.0000004, "00 00 00 00 00 00 00"},     {0.0, "00 00 00 00 00 00 00"},
        {-0.0000004, "01 00 00 00 00 00 00"},    {0.995, "00 00 00 00 00 00 99"},
        {-3.25, "01 00 00 00 03 00 25"},         {231.5, "00 00 00 02 31 00 50"},
        {3e10, "00 00 00 00 00 00 00"}, // integer part outside 32 bits gives 0
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        Bytes out(8, 0xEE);
        // The 7 bytes are laid out as follows. A sign byte comes first, 01 when negative even if
        // nothing else survives. Next come 4 BCD bytes of the integer part's last 8 digits, so
        // 123456789 loses its 1, then a 00. Last is one BCD byte of two fraction digits,
        // truncated: 1.999 and 0.995 both give 99.
        G_Define::VerifyValue(c.value, out.data());
        Bytes expect = hex(c.expect);
        expect.push_back(0xEE);
        EXPECT_EQ(out, expect);
    }
}

TEST(LogFile, LineFormatAndSizeBound)
{
    Sandbox box;
    G_Define codec;
    codec.SaveLogData(QStringLiteral("[g_main]set max repeat conn count = 10."));
    QByteArray log = box.readLog();
    QRegularExpression line(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\[ver2\\.6\\]\\[g_main\\]set max repeat conn count = 10\\.\\n$"));
    // The line is a millisecond timestamp, then the version tag and the message, ending in a
    // single newline.
    EXPECT_TRUE(line.match(QString::fromUtf8(log)).hasMatch()) << log.constData();

    // A file of exactly the bound is appended to; once beyond it, the next write starts afresh.
    QFile f(box.logPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray(G_Define::kMaxLogBytes, 'x'));
    f.close();
    codec.SaveLogData(QStringLiteral("[g_01]a"));
    EXPECT_GT(QFile(box.logPath()).size(), G_Define::kMaxLogBytes);
    codec.SaveLogData(QStringLiteral("[g_01]b"));
    QByteArray fresh = box.readLog();
    EXPECT_TRUE(fresh.endsWith("[ver2.6][g_01]b\n"));
    EXPECT_LT(fresh.size(), 100);
}

TEST(LogFile, UnwritableLogLosesTheLineQuietly)
{
    Sandbox box;
    // With MX_ROOT pointing under a directory that does not exist, SaveLogData creates no part of
    // the path.
    qputenv("MX_ROOT", (box.root() + "/missing").toLocal8Bit());
    G_Define codec;
    codec.SaveLogData(QStringLiteral("[g_main]nowhere"));
    EXPECT_FALSE(QFile::exists(box.root() + "/missing/home/mxstor/mxfiles/log_vemra"));
}
