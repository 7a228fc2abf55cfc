// Relate-triggered report frames: the pure builder, the line bytes, the frame time
// and the conversions of item values. Expected frames were summed with a separate
// script (Python: sum of bytes 1 .. L-4, low byte first).
#include "g_11.h"
#include "history_helpers.h"

#include <QByteArray>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

using namespace historytest;

namespace {

// Builds a variable through the shared helper and fixes lastValue, so each case chooses the value
// that the frame or the line bytes must carry; analog passes through and defaults to false.
_data_info captured(const QString &note, const QString &unit, int index, float value, bool analog = false)
{
    _data_info v = variable(note, unit, index, analog);
    v.lastValue = value;
    return v;
}

// The trigger time is kept in its dashed form here, while the tests hand buildFrame the compact
// form separately.
_relateTaskList captureOf(const QList<_data_info> &vars)
{
    _relateTaskList c;
    c.vars = vars;
    c.triggerTime = QStringLiteral("2026-12-06 04:45:17");
    return c;
}

// Lowercase hex lets whole frames be compared as readable strings, and a failure shows the
// differing bytes.
QByteArray hexOf(const unsigned char *data, int n)
{
    return QByteArray(reinterpret_cast<const char *>(data), n).toHex();
}

} // namespace

TEST(RelateFrame, ExactBytes)
{
    // Two included variables (the second digital) among the status item and one
    // without unit: 53 bytes, code 0x11, the item index alone as data number, the
    // captured values and the capture's seconds.
    const _relateTaskList c = captureOf({captured(QStringLiteral("12"), QStringLiteral("100"), 20, 231.5f, true),
                                         captured(QStringLiteral("x"), QStringLiteral("10000"), 21, 1.0f),
                                         captured(QStringLiteral("y"), QString(), 22, 5.0f),
                                         captured(QStringLiteral("z"), QStringLiteral("200"), 23, -3.25f)});
    unsigned char out[4096];
    // The frame with no records below uses the same numeric arguments and is 27 bytes, and each
    // included variable adds a 13-byte record: 27 + 2 * 13 = 53, as the two excluded variables add
    // nothing.
    const int n = relatedata::buildFrame(out, int(sizeof out), 17, 1234, 7, c, QStringLiteral("20261206044517"));
    ASSERT_EQ(n, 53);
    EXPECT_EQ(hexOf(out, n), QByteArray("6811000000380000123400070012000026202612060445170001000000200000000231005000"
                                        "0200000023010000000300257e0216"));
    // Every built frame is also checked by the separate upframe validator, so the builder and the
    // validator must agree.
    EXPECT_TRUE(upframe::isValid(out, n));
}

TEST(RelateFrame, LineBytes)
{
    // One line-bytes case: a trace label, the variables and the two expected bytes in hex.
    struct Case
    {
        const char *what;
        QList<_data_info> vars;
        QByteArray expect;
    };
    const QString n63000 = QStringLiteral("63000");
    // For a 63000 variable the bytes are the first two characters of its truncated value in
    // decimal (57.9 gives 57, 123.4 gives 12, -5.5 gives -5), with a zero second byte for one
    // character such as 7; otherwise the last four digits of the note are packed as BCD, and a
    // note that is not a number gives zeros.
    const QList<Case> cases = {
        {"note as BCD, last four digits", {captured(QStringLiteral("12345"), QStringLiteral("1"), 1, 0)}, "2345"},
        {"note not a number", {captured(QStringLiteral("A-1"), QStringLiteral("1"), 1, 0)}, "0000"},
        {"63000 holding 57.9", {captured(QStringLiteral("9"), QStringLiteral("1"), 1, 0), captured(QStringLiteral("8"), n63000, 2, 57.9f)}, "3537"},
        {"63000 holding 7", {captured(QStringLiteral("9"), n63000, 2, 7.0f)}, "3700"},
        {"63000 holding 0", {captured(QStringLiteral("9"), n63000, 2, 0.0f)}, "3000"},
        {"63000 holding 123.4", {captured(QStringLiteral("9"), n63000, 2, 123.4f)}, "3132"},
        {"63000 holding -5.5", {captured(QStringLiteral("9"), n63000, 2, -5.5f)}, "2d35"},
        {"63000 holding NaN", {captured(QStringLiteral("9"), n63000, 2, NAN)}, "3000"},
        {"63000 holding 1e20", {captured(QStringLiteral("9"), n63000, 2, 1e20f)}, "3231"}, // saturates to 2147483647
        {"last 63000 counts", {captured(QStringLiteral("9"), n63000, 2, 41.0f), captured(QStringLiteral("9"), n63000, 3, 86.0f)}, "3836"},
        {"no variables", {}, "0000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both bytes start as 0xAA, so a case passes only if lineBytes overwrites both, including
        // the no-variables case, which must write zeros.
        unsigned char out[2] = {0xAA, 0xAA};
        relatedata::lineBytes(c.vars, out);
        EXPECT_EQ(hexOf(out, 2), c.expect);
    }

    // In a frame the bytes land at 12..13 and the 63000 variable is also a record.
    const _relateTaskList c = captureOf({captured(QStringLiteral("9"), QStringLiteral("100"), 1, 1.0f),
                                         captured(QStringLiteral("8"), n63000, 2, 57.9f)});
    unsigned char frame[128];
    ASSERT_EQ(relatedata::buildFrame(frame, int(sizeof frame), 17, 1, 1, c, QStringLiteral("20261206044517")), 53);
    EXPECT_EQ(hexOf(frame + 12, 2), QByteArray("3537"));
    // Records start at 24 and are 13 bytes each, so the second one, the 63000 variable, begins at
    // 37.
    EXPECT_EQ(hexOf(frame + 37, 13), QByteArray("06300000000200000000570090"));
    EXPECT_TRUE(upframe::isValid(frame, 53));
}

TEST(RelateFrame, NoRecordsTooLongAndSmallBuffers)
{
    const QString t = QStringLiteral("20261206044517");
    // The buffer is larger than 4096, so the refusal below comes from the builder's own bound and
    // not from the buffer size, and out[4099] checks the tail.
    unsigned char out[4100];

    // Every variable excluded: still a frame, 27 bytes, N = 12, no record bytes.
    const _relateTaskList excluded = captureOf({captured(QStringLiteral("3"), QStringLiteral("10000"), 1, 1.0f),
                                                captured(QStringLiteral("4"), QString(), 2, 1.0f)});
    // An empty unit and the unit 10000 are both excluded, so only the fixed 27 bytes remain.
    ASSERT_EQ(relatedata::buildFrame(out, int(sizeof out), 17, 1234, 7, excluded, t), 27);
    EXPECT_EQ(hexOf(out, 27), QByteArray("681100000012000012340007000300000020261206044517310116"));
    EXPECT_TRUE(upframe::isValid(out, 27));

    // No variables at all: nothing to frame.
    EXPECT_EQ(relatedata::buildFrame(out, int(sizeof out), 17, 1, 1, captureOf({}), t), 0);

    // 312 records fill 4083 bytes; a 313th is refused with its length, nothing written.
    QList<_data_info> vars;
    // 27 + 312 * 13 = 4083 bytes, the most records that still fit.
    for (int i = 0; i < 312; ++i)
        vars << captured(QStringLiteral("1"), QStringLiteral("1"), i, 1.0f);
    EXPECT_EQ(relatedata::buildFrame(out, int(sizeof out), 17, 1, 1, captureOf(vars), t), 4083);
    EXPECT_TRUE(upframe::isValid(out, 4083));
    vars << captured(QStringLiteral("1"), QStringLiteral("1"), 312, 1.0f);
    // Filling with 0xAA first lets the checks on the first and last bytes prove the refused frame
    // wrote nothing.
    std::memset(out, 0xAA, sizeof out);
    // 27 + 313 * 13 = 4096: the needed length is returned even though nothing is written.
    EXPECT_EQ(relatedata::buildFrame(out, int(sizeof out), 17, 1, 1, captureOf(vars), t), 4096);
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(out[4099], 0xAA);

    // A frame that fits the bound but not the caller's buffer is not written.
    EXPECT_EQ(relatedata::buildFrame(out, 26, 17, 1, 1, excluded, t), 0);
    // A caller capacity of 26 against a 27-byte frame leaves the buffer untouched and returns 0.
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(relatedata::buildFrame(nullptr, 100, 17, 1, 1, excluded, t), 0);
}

TEST(RelateFrame, FrameTimeFromTheCaptureTime)
{
    // Only the exact shape of four-digit year, two-digit fields, one space and seconds converts; a
    // missing field, a T separator, a non-digit, an extra digit or an empty string all give an
    // empty result.
    const QList<QPair<QString, QString>> cases = {
        {QStringLiteral("2026-12-06 04:45:17"), QStringLiteral("20261206044517")},
        {QStringLiteral("1999-01-31 23:59:59"), QStringLiteral("19990131235959")},
        {QStringLiteral("2026-12-06 04:45"), QString()},
        {QStringLiteral("2026-12-06T04:45:17"), QString()},
        {QStringLiteral("2026-12-06 04:45:1x"), QString()},
        {QStringLiteral("2026-12-06 04:45:177"), QString()},
        {QString(), QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first.toStdString());
        EXPECT_EQ(relatedata::frameTime(c.first), c.second);
    }
}

TEST(RelateFrame, ValueConversions)
{
    // Doubles beyond the float range become infinities of the same sign, and NaN stays NaN.
    EXPECT_EQ(relatedata::toSingle(0.1), 0.1f);
    EXPECT_EQ(relatedata::toSingle(1e300), INFINITY);
    EXPECT_EQ(relatedata::toSingle(-1e300), -INFINITY);
    EXPECT_TRUE(std::isnan(relatedata::toSingle(NAN)));

    // Truncation goes toward zero, NaN gives 0, and values beyond the 32-bit range clamp to its
    // ends, infinity included.
    EXPECT_EQ(relatedata::truncatedValue(57.9), 57);
    EXPECT_EQ(relatedata::truncatedValue(-5.5), -5);
    EXPECT_EQ(relatedata::truncatedValue(NAN), 0);
    EXPECT_EQ(relatedata::truncatedValue(1e20), 2147483647);
    EXPECT_EQ(relatedata::truncatedValue(-1e20), -2147483647 - 1);
    EXPECT_EQ(relatedata::truncatedValue(INFINITY), 2147483647);

    // In these cases a variable is included only when its unit is non-empty and not 10000.
    EXPECT_TRUE(relatedata::isIncluded(variable(QStringLiteral("1"), QStringLiteral("5"), 1, false)));
    EXPECT_FALSE(relatedata::isIncluded(variable(QStringLiteral("1"), QString(), 1, true)));
    EXPECT_FALSE(relatedata::isIncluded(variable(QStringLiteral("1"), QStringLiteral("10000"), 1, true)));
}
