/*
 * Checks upframe's builder and checker on worked frames. A frame opens with 68 and the type, then
 * a 4-byte payload length, the id and number in BCD, and the payload. Two checksum bytes and a
 * closing 16 end it, so the overhead is 15 bytes. The 4E 00 of the first example matches a byte
 * sum of 01 + 12 + 34 + 07 hex.
 */
#include "upframe.h"

#include <QByteArray>
#include <gtest/gtest.h>

namespace {

QByteArray bytes(const unsigned char *p, int n)
{
    return QByteArray(reinterpret_cast<const char *>(p), n);
}

} // namespace

TEST(UpFrame, WorkedExamples)
{
    unsigned char out[64];
    int n = upframe::build(out, sizeof out, 0x01, 1234, 7, nullptr, 0);
    EXPECT_EQ(bytes(out, n), QByteArray::fromHex("68010000000000001234000" "74E0016"));

    const unsigned char zeros[6] = {};
    n = upframe::build(out, sizeof out, 0x02, 1234, 7, zeros, 6);
    EXPECT_EQ(bytes(out, n), QByteArray::fromHex("680200000006000012340007000000000000550016"));
    EXPECT_TRUE(upframe::isValid(out, n));

    // Accepting identify answer from the centre.
    QByteArray answer = QByteArray::fromHex("680100000001000012340007015000" "16");
    EXPECT_TRUE(upframe::isValid(reinterpret_cast<const unsigned char *>(answer.constData()), answer.size()));
}

TEST(UpFrame, IdsAndLimits)
{
    EXPECT_EQ(upframe::idValue(QStringLiteral("12345678")), 12345678);
    // Text that is not decimal yields 0.
    EXPECT_EQ(upframe::idValue(QStringLiteral("12ab")), 0);
    unsigned char out[16];
    int n = upframe::build(out, sizeof out, 0x01, 12345678, 12, nullptr, 0);
    ASSERT_EQ(n, 15);
    EXPECT_EQ(bytes(out + 6, 6), QByteArray::fromHex("123456780012"));

    static unsigned char big[5000];
    // 15 bytes of overhead plus a 4081-byte payload make 4096, the largest frame seal accepts. One
    // more payload byte, or a buffer too small, returns 0.
    EXPECT_EQ(upframe::seal(big, sizeof big, 0x08, 1, 1, 4081), 4096);
    EXPECT_TRUE(upframe::isValid(big, 4096));
    EXPECT_EQ(upframe::seal(big, sizeof big, 0x08, 1, 1, 4082), 0);
    EXPECT_EQ(upframe::seal(out, sizeof out, 0x02, 1, 1, 6), 0); // does not fit the buffer
}

TEST(UpFrame, ValidityChecks)
{
    unsigned char f[32];
    const unsigned char payload[] = {0x01};
    const int n = upframe::build(f, sizeof f, 0x01, 1234, 7, payload, 1);
    ASSERT_EQ(n, 16);
    EXPECT_TRUE(upframe::isValid(f, n));
    EXPECT_FALSE(upframe::isValid(f, n - 1));
    unsigned char swapped[32];
    memcpy(swapped, f, n);
    std::swap(swapped[n - 3], swapped[n - 2]);
    EXPECT_FALSE(upframe::isValid(swapped, n));
    f[n - 1] = 0x17;
    EXPECT_FALSE(upframe::isValid(f, n));
}
