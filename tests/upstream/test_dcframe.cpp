// The simulator's decoding: the end-to-end tests and the demo read the gateway's
// reports through it, so it is checked against hand-made bytes.
#include "dcframe.h"
#include "upstream_support.h"

#include <gtest/gtest.h>

using namespace dcframe;

namespace {

// Works like toolstest's hex: blanks are removed, then the rest is decoded as hex.
QByteArray hx(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

} // namespace

TEST(DcFrame, BuildsTheWorkedExamples)
{
    // A frame is 15 bytes plus its payload: 15 for none, 21 for six bytes. Building 1234 appears
    // as the bytes 12 34 and gateway 7 as 00 07.
    EXPECT_EQ(build(0x01, 1234, 7, {}), hx("68 01 00 00 00 00 00 00 12 34 00 07 4E 00 16"));
    EXPECT_EQ(build(0x02, 1234, 7, QByteArray(6, '\0')),
              hx("68 02 00 00 00 06 00 00 12 34 00 07 00 00 00 00 00 00 55 00 16"));
    EXPECT_EQ(identifyAnswer(1234, 7, 1), hx("68 01 00 00 00 01 00 00 12 34 00 07 01 50 00 16"));
    // The answer's payload is 00 followed by the time's digits written as hex digits, so
    // 2026-12-06 04:44:28 becomes 20 26 12 06 04 44 28.
    EXPECT_EQ(heartbeatAnswer(1234, 7, QDateTime(QDate(2026, 12, 6), QTime(4, 44, 28))),
              build(0x02, 1234, 7, hx("00 20 26 12 06 04 44 28")));
    EXPECT_EQ(ackAnswer(0x06, 1, 2, 0), build(0x06, 1, 2, hx("00")));
    EXPECT_EQ(liveDataRequest(1, 2, true), build(0x08, 1, 2, hx("01")));
    // 4081 payload bytes make a 4096-byte frame. One more byte and build returns an empty array.
    EXPECT_TRUE(build(0x08, 1, 1, QByteArray(4082, '\0')).isEmpty());
    EXPECT_EQ(build(0x08, 1, 1, QByteArray(4081, '\0')).size(), 4096);
}

TEST(DcFrame, ParseRejectsBrokenFrames)
{
    // The 16-byte identify answer with result 1, whose parsed payload is that one byte.
    const QByteArray good = hx("68 01 00 00 00 01 00 00 12 34 00 07 01 50 00 16");
    Frame f;
    ASSERT_TRUE(parse(good, &f));
    EXPECT_EQ(f.code, 1);
    EXPECT_EQ(f.building, 1234);
    EXPECT_EQ(f.gateway, 7);
    EXPECT_EQ(f.payload, hx("01"));
    // Three damaged copies: the two bytes before the last one swapped, the last byte cut off, and
    // the last byte changed. Each of them, like an empty array, must fail with a reason.
    QByteArray swapped = good;
    std::swap(swapped[13], swapped[14]);
    QByteArray shortened = good.left(15);
    QByteArray end = good;
    end[15] = 0x17;
    for (const QByteArray &bad : {swapped, shortened, end, QByteArray()}) {
        QString why;
        EXPECT_FALSE(parse(bad, &f, &why));
        EXPECT_FALSE(why.isEmpty());
    }
}

TEST(DcFrame, RealDataPayload)
{
    // Line 1, two records (26 bytes), 6 December 2026 04:45:00; unit 1 data 12 = 231.50,
    // unit 1 data 13 = -3.25.
    const QByteArray payload = hx("00 01 00 00 26 20 26 12 06 04 45 00"
                                  "00 00 01 00 00 12 00 00 00 02 31 00 50"
                                  "00 00 01 00 00 13 01 00 00 00 03 00 25");
    RealData d;
    QString error;
    ASSERT_TRUE(decodeRealData(payload, &d, &error)) << error.toStdString();
    EXPECT_EQ(d.line, QStringLiteral("1"));
    EXPECT_EQ(d.recordBytes, 26);
    EXPECT_EQ(d.time, QStringLiteral("2026-12-06 04:45:00"));
    ASSERT_EQ(d.records.size(), 2);
    EXPECT_EQ(d.records[0].unit, 1);
    EXPECT_EQ(d.records[0].dataNumber, 12);
    EXPECT_EQ(d.records[0].value, QStringLiteral("231.50"));
    EXPECT_EQ(d.records[1].value, QStringLiteral("-3.25"));

    // 12 head bytes plus 26 record bytes make a 38-byte payload, which is 53 bytes once framed.
    const QByteArray f = build(0x06, 1234, 7, payload);
    ASSERT_EQ(f.size(), 53);
    Frame parsed;
    ASSERT_TRUE(parse(f, &parsed));
    EXPECT_EQ(describe(parsed), QStringLiteral("0x06 report building=1234 gateway=7 line=1 time=2026-12-06 04:45:00 "
                                               "records=2: 12=231.50 (unit 1), 13=-3.25 (unit 1)"));

    // Count 25 is not a multiple of 13, count 39 means three records where only two are present,
    // and 0x2A is not a pair of decimal digits. Each of these payloads must be refused.
    struct Bad
    {
        const char *name;
        QByteArray payload;
    } bad[] = {
        {"head cut", payload.left(11)},
        {"count not a multiple of 13", hx("00 01 00 00 25 20 26 12 06 04 45 00") + payload.mid(12, 25)},
        {"count beyond the payload", hx("00 01 00 00 39 20 26 12 06 04 45 00") + payload.mid(12)},
        {"count not BCD", hx("00 01 00 00 2A 20 26 12 06 04 45 00") + payload.mid(12)},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_FALSE(decodeRealData(b.payload, &d, &error));
    }

    // Values and times that are not BCD are shown raw instead of misread.
    EXPECT_EQ(decodeValue(hx("00 00 00 00 0A 00 00"), 0), QStringLiteral("?000000000a0000"));
    EXPECT_EQ(decodeValue(hx("00 23 45 67 89 00 25"), 0), QStringLiteral("23456789.25"));
    // Times follow the same rule, since 4F is not a pair of decimal digits.
    EXPECT_EQ(decodeTime(hx("20 26 12 06 04 4F 00"), 0), QStringLiteral("?20261206044f00"));
}

TEST(DcFrame, DescribesEveryKindOfFrame)
{
    // In the 0x11 cases the line is shown as its hex digits and also read as ASCII. The short 0x05
    // payload still parses as a frame, and describe reports the bad payload.
    struct Case
    {
        QByteArray frame;
        const char *text;
    } cases[] = {
        {build(0x01, 1234, 7, {}), "0x01 identify building=1234 gateway=7"},
        {identifyAnswer(1234, 7, 0), "0x01 identify building=1234 gateway=7 result=0"},
        {build(0x02, 1234, 7, QByteArray(6, '\0')), "0x02 heartbeat building=1234 gateway=7"},
        {build(0x02, 1, 2, hx("00 20 26 12 06 04 44 28")), "0x02 heartbeat building=1 gateway=2 time=2026-12-06 04:44:28"},
        {ackAnswer(0x07, 1, 2, 1), "0x07 upload building=1 gateway=2 ack flag=1"},
        {ackAnswer(0x05, 1, 2, 1), "0x05 event building=1 gateway=2 ack flag=1"},
        {liveDataRequest(1, 2, false), "0x08 live building=1 gateway=2 call stop"},
        {build(0x11, 1, 2, hx("35 37 00 00 00 20 26 12 06 04 45 00")),
         "0x11 relate building=1 gateway=2 line=3537 (ascii 57) time=2026-12-06 04:45:00 records=0"},
        {build(0x11, 1, 2, hx("37 00 00 00 00 20 26 12 06 04 45 00")),
         "0x11 relate building=1 gateway=2 line=3700 (ascii 7) time=2026-12-06 04:45:00 records=0"},
        {build(0x06, 1, 2, hx("00 12 00 00 00 20 26 12 06 04 45 00")),
         "0x06 report building=1 gateway=2 line=12 time=2026-12-06 04:45:00 records=0"},
        {build(0x09, 1, 2, hx("01 00 02  00 00 12 00 00 00 00 05 00 50  00 00 13 01 00 00 00 03 00 25")),
         "0x09 control building=1 gateway=2 type=1 orders=2: 12=5.50, 13=-3.25"},
        // One event: line 3, type 1, number 2, 2026-12-06 04:44:28, unit 1, data 12,
        // values 1.00 and 0.00.
        {build(0x05, 1, 2,
               hx("00 00 31  00 03 01 02 20 26 12 06 04 44 28 00 00 01 00 00 12"
                  "00 00 00 00 01 00 00  00 00 00 00 00 00 00")),
         "0x05 event building=1 gateway=2 events=1: line=3 type=1 number=2 time=2026-12-06 04:44:28 unit=1 data=12 "
         "a=1.00 b=0.00"},
        {build(0x05, 1, 2, hx("00 00 31 00")), "0x05 event building=1 gateway=2 bad payload: event record bytes do not "
                                               "match a payload of 4 bytes"},
        {build(0x12, 1, 2, hx("AB")), "0x12 unknown building=1 gateway=2 payload=ab"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Frame f;
        ASSERT_TRUE(parse(c.frame, &f));
        EXPECT_EQ(describe(f), QString::fromLatin1(c.text));
    }
}

TEST(DcFrame, SplitterSeparatesFramesAndJunk)
{
    // a is a whole identify frame, and b is a report whose first 10 bytes are fed first.
    const QByteArray a = build(0x01, 1234, 7, {});
    const QByteArray b = build(0x06, 1, 2, hx("00 01 00 00 00 20 26 12 06 04 45 00"));
    Splitter s;
    // Junk before a frame comes out as its own non-frame item, the whole frame a follows, and b's
    // first 10 bytes wait in pending.
    QList<Splitter::Item> items = s.feed(hx("01 02") + a + b.left(10));
    ASSERT_EQ(items.size(), 2);
    EXPECT_FALSE(items[0].isFrame);
    EXPECT_EQ(items[0].bytes, hx("01 02"));
    EXPECT_TRUE(items[1].isFrame);
    EXPECT_EQ(items[1].bytes, a);
    EXPECT_EQ(s.pending(), b.left(10));
    // The rest of b completes it. The bytes 68 99 99 99 99 99 come out as junk, and nothing is
    // left pending.
    items = s.feed(b.mid(10) + hx("68 99 99 99 99 99"));
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].bytes, b);
    EXPECT_FALSE(items[1].isFrame);
    EXPECT_TRUE(s.pending().isEmpty());
}

TEST(DcFrame, HexInput)
{
    QByteArray out;
    // Blanks and lower-case digits are accepted. An odd number of digits or a non-hex character is
    // refused.
    EXPECT_TRUE(parseHex(QStringLiteral("68 01 0a"), &out));
    EXPECT_EQ(out, hx("68010a"));
    EXPECT_FALSE(parseHex(QStringLiteral("680"), &out));
    EXPECT_FALSE(parseHex(QStringLiteral("zz"), &out));
}
