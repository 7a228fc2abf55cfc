// The centre's readable view (dcsim --names): names read from VarList.xml, frames
// turned into exact lines.
#include "dcframe.h"
#include "dcview.h"

#include <QTemporaryDir>
#include <QTextCodec>
#include <gtest/gtest.h>

#include <QFile>

using dcframe::bcdBytes;

// Readable QStrings in failures.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
// Closing the Qt namespace only after PrintTo keeps the printer beside QString, so gtest finds it
// by argument-dependent lookup and failed QString comparisons print as quoted text instead of
// bytes.
QT_END_NAMESPACE

namespace {

// The fixed reception time passed to every viewFrame call; each expected line therefore begins
// with 04:45:30, while the times inside tables come from the payload.
const QDateTime kNow(QDate(2026, 12, 6), QTime(4, 45, 30));

// Builds a whole VarList.xml whose declaration names the encoding and whose bytes really are in
// it, so the parser must honour the declaration rather than assume UTF-8.
QByteArray varList(const QString &body, const char *encoding = "UTF-8")
{
    const QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>\n<VarList>\n").arg(QLatin1String(encoding))
                         + body + QStringLiteral("</VarList>\n");
    QTextCodec *codec = QTextCodec::codecForName(encoding);
    // If Qt has no codec for the name, the text is still declared under that name but returned as
    // UTF-8 bytes.
    return codec ? codec->fromUnicode(text) : text.toUtf8();
}

const QString kVars = QStringLiteral(
    "<Var name=\"Ua\" index=\"1\" unit=\"101\" note=\"1\" desc=\"A相电压\" zone=\"meter1\" func=\"\" type=\"模拟量\"/>\n"
    "<Var name=\"Ep\" index=\"8\" unit=\"104\" note=\"1\" desc=\"正向有功电能\" zone=\"meter1\" func=\"\" type=\"模拟量\"/>\n"
    "<Var name=\"QF\" index=\"9\" unit=\"105\" note=\"1\" desc=\"断路器位置\" zone=\"meter1\" func=\"\" type=\"数字量\"/>\n"
    "<Var name=\"Ep_frz\" index=\"8\" unit=\"104\" note=\"1\" desc=\"冻结电能\" zone=\"meter1\" func=\"TriggerUp(20, 1)\" type=\"模拟量\"/>\n"
    "<Var name=\"Q\" index=\"11\" unit=\"201\" note=\"02\" desc=\"瞬时流量\" zone=\"meter2\" func=\"\" type=\"模拟量\"/>\n"
    "<Var name=\"orphan\" index=\"30\" unit=\"101\" desc=\"no note\" zone=\"meter1\"/>\n");

// Parse failure is only a non-fatal expectation here, so a caller still gets whatever was filled
// in; meterBase is set afterwards and overrides anything the parse left.
dcview::Names names(int meterBase = 0)
{
    dcview::Names n;
    QString error;
    EXPECT_TRUE(dcview::parseVarList(varList(kVars), &n, &error)) << error.toStdString();
    n.meterBase = meterBase;
    return n;
}

// A 13-byte record: unit, data number, then the 7-byte value as sign, 4 BCD bytes of
// integer part, 00, BCD hundredths.
QByteArray record(int unit, int dataNumber, int integer, int hundredths, bool negative = false)
{
    // 3 + 3 + 1 + 4 + 1 + 1 bytes make the 13. For example record(101, 101, 230, 39) holds unit
    // 101, data number 101, sign 0, 230, 00, 39, which the view prints as 230.39.
    return bcdBytes(unit, 3) + bcdBytes(dataNumber, 3) + QByteArray(1, negative ? 1 : 0) + bcdBytes(integer, 4)
           + QByteArray(1, 0) + bcdBytes(hundredths, 1);
}

// Every test frame comes from building 12345678, gateway 1, and goes through dcframe::build then
// parse, so the view sees the same Frame that real traffic would give.
dcframe::Frame frame(int code, const QByteArray &payload)
{
    dcframe::Frame f;
    EXPECT_TRUE(dcframe::parse(dcframe::build(code, 12345678, 1, payload), &f));
    return f;
}

QByteArray realData(int line, const QList<QByteArray> &records)
{
    // Line in 2 BCD bytes, then the record bytes' length (three records give 39) in 3 BCD bytes,
    // then a fixed 7-byte time that the tables print as 04:45:00.
    QByteArray p = bcdBytes(line, 2) + bcdBytes(13 * records.size(), 3) + QByteArray::fromHex("20261206044500");
    for (const QByteArray &r : records)
        p += r;
    return p;
}

} // namespace

TEST(DcView, ReadsVarListInItsDeclaredEncodingAndFindsVariablesByDataNumber)
{
    // The same assertions must hold for a UTF-8 file and for one declared and encoded as GB2312.
    for (const char *encoding : {"UTF-8", "GB2312"}) {
        SCOPED_TRACE(encoding);
        dcview::Names n;
        QString error;
        ASSERT_TRUE(dcview::parseVarList(varList(kVars, encoding), &n, &error)) << error.toStdString();
        ASSERT_EQ(n.vars.size(), 5); // the element without a note is no variable
        EXPECT_EQ(n.vars.at(0).desc, QStringLiteral("A相电压"));
        EXPECT_TRUE(n.vars.at(3).relate);

        n.meterBase = 100;
        // find takes the data number, then the unit, then whether the frame is a relate capture;
        // with base 100, data number 101 is index 1.
        ASSERT_NE(n.find(101, 101, false), nullptr);
        EXPECT_EQ(n.find(101, 101, false)->name, QStringLiteral("Ua"));
        EXPECT_EQ(n.find(1, 101, false), nullptr); // data numbers carry the meter base
        // Item 8 is both an ordinary and a relate variable: each frame kind its own.
        EXPECT_EQ(n.find(108, 104, false)->name, QStringLiteral("Ep"));
        EXPECT_EQ(n.find(108, 104, true)->name, QStringLiteral("Ep_frz"));
        // The unit decides before the frame kind.
        EXPECT_EQ(n.find(109, 105, true)->name, QStringLiteral("QF"));
        // groupOfLine gives the zone of the variables whose note is that line; a line no variable
        // has gives an empty string.
        EXPECT_EQ(n.groupOfLine(QStringLiteral("1")), QStringLiteral("meter1"));
        EXPECT_EQ(n.groupOfLine(QStringLiteral("2")), QStringLiteral("meter2")); // note "02" is line 2
        EXPECT_EQ(n.groupOfLine(QStringLiteral("7")), QString());
    }

    dcview::Names n;
    QString error;
    // A root other than VarList fails with an error that names the expected root; XML cut off
    // mid-element fails too.
    EXPECT_FALSE(dcview::parseVarList("<List><Var note=\"1\"/></List>", &n, &error));
    EXPECT_NE(error.indexOf(QStringLiteral("VarList")), -1);
    EXPECT_FALSE(dcview::parseVarList("<VarList><Var", &n, &error));
    // The base is the meternum element under XMLConf; without that element, or without readable
    // XML, it is 0.
    EXPECT_EQ(dcview::parseMeterBase("<XMLConf><meternum>250</meternum></XMLConf>"), 250);
    EXPECT_EQ(dcview::parseMeterBase("<XMLConf><cyctime>1</cyctime></XMLConf>"), 0);
    EXPECT_EQ(dcview::parseMeterBase("not xml"), 0);
}

TEST(DcView, LoadsTheMeterBaseFromTheConfigurationBesideVarList)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile v(dir.filePath(QStringLiteral("VarList.xml")));
    ASSERT_TRUE(v.open(QIODevice::WriteOnly));
    v.write(varList(kVars, "GB2312"));
    v.close();
    dcview::Names n;
    QString error;
    ASSERT_TRUE(dcview::loadNames(v.fileName(), &n, &error)) << error.toStdString();
    // No XMLConfig.xml beside VarList.xml yet, so loadNames leaves the base at 0.
    EXPECT_EQ(n.meterBase, 0);

    QFile c(dir.filePath(QStringLiteral("XMLConfig.xml")));
    ASSERT_TRUE(c.open(QIODevice::WriteOnly));
    c.write("<?xml version=\"1.0\"?><XMLConf><meternum>100</meternum></XMLConf>");
    c.close();
    // Loading again into the same Names after the configuration appears gives base 100 and still
    // five variables, so a reload replaces the list rather than appending to it.
    ASSERT_TRUE(dcview::loadNames(v.fileName(), &n, &error)) << error.toStdString();
    EXPECT_EQ(n.meterBase, 100);
    EXPECT_EQ(n.vars.size(), 5);

    EXPECT_FALSE(dcview::loadNames(dir.filePath(QStringLiteral("missing.xml")), &n, &error));
    EXPECT_NE(error.indexOf(QStringLiteral("missing.xml")), -1);
}

TEST(DcView, ColumnsCountWideCharactersTwice)
{
    // Wide characters count as two columns: "A相电压" is 1 + 3 × 2 = 7. padded adds 9 − 7 = 2 spaces
    // and returns a string already wider than the width unchanged.
    EXPECT_EQ(dcview::displayWidth(QStringLiteral("Ua")), 2);
    EXPECT_EQ(dcview::displayWidth(QStringLiteral("A相电压")), 7);
    EXPECT_EQ(dcview::displayWidth(QStringLiteral("ＡＢ")), 4); // full-width forms
    EXPECT_EQ(dcview::padded(QStringLiteral("A相电压"), 9), QStringLiteral("A相电压  "));
    EXPECT_EQ(dcview::padded(QStringLiteral("正向有功电能"), 4), QStringLiteral("正向有功电能"));
}

TEST(DcView, RealDataFramesBecomeOneTablePerLine)
{
    // With base 100, data numbers 101 and 108 resolve to Ua and Ep, while 999 matches nothing.
    const dcview::Names n = names(100);
    const QByteArray payload = realData(1, {record(101, 101, 230, 39), record(104, 108, 12346, 22),
                                            record(101, 999, 3, 25, true)});
    // The title carries the line's zone and the value count; columns are aligned by display width,
    // not character count, the unknown record shows ? with a placeholder description, and the sign
    // byte makes -3.25.
    EXPECT_EQ(dcview::viewFrame(frame(0x06, payload), true, n, kNow),
              QStringList({
                  QStringLiteral("04:45:30  SCHEDULED REPORT (0x06)  line 1 (meter1)  time 2026-12-06 04:45:00  3 values"),
                  QStringLiteral("    no.  name  description              value  time"),
                  QStringLiteral("    101  Ua    A相电压                 230.39  04:45:00"),
                  QStringLiteral("    108  Ep    正向有功电能          12346.22  04:45:00"),
                  QStringLiteral("    999  ?     (not in VarList.xml)     -3.25  04:45:00"),
              }));

    // The other data codes: their own title; a relate capture names the relate variable.
    const struct
    {
        int code;
        const char *title;
        const char *name;
    } kinds[] = {
        {0x07, "STORED REPORT UPLOADED (0x07)", "Ep    正向有功电能"},
        {0x08, "LIVE DATA (0x08)", "Ep    正向有功电能"},
        {0x11, "TRIGGERED CAPTURE (0x11)", "Ep_frz  冻结电能"},
    };
    // One record per code: each title, the singular "1 value", and only 0x11 resolving item 8 to
    // the relate variable Ep_frz.
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.code);
        const QStringList lines = dcview::viewFrame(frame(k.code, realData(1, {record(104, 108, 1, 0)})), true, n, kNow);
        ASSERT_EQ(lines.size(), 3);
        EXPECT_TRUE(lines.at(0).startsWith(QStringLiteral("04:45:30  ") + QLatin1String(k.title)));
        EXPECT_TRUE(lines.at(0).endsWith(QStringLiteral("1 value")));
        EXPECT_NE(lines.at(2).indexOf(QString::fromUtf8(k.name)), -1) << lines.at(2).toStdString();
    }

    // A line that no variable has, a group without records, and a broken payload.
    EXPECT_EQ(dcview::viewFrame(frame(0x06, realData(7, {})), true, n, kNow),
              QStringList(QStringLiteral(
                  "04:45:30  SCHEDULED REPORT (0x06)  line 7  time 2026-12-06 04:45:00  0 values")));
    // Dropping the last byte leaves fewer record bytes than the declared 13, so the whole frame
    // collapses to a single bad-payload line after its title.
    QByteArray broken = realData(1, {record(101, 101, 1, 0)});
    broken.chop(1);
    const QStringList bad = dcview::viewFrame(frame(0x06, broken), true, n, kNow);
    ASSERT_EQ(bad.size(), 1);
    EXPECT_TRUE(bad.at(0).startsWith(QStringLiteral("04:45:30  SCHEDULED REPORT (0x06)  bad payload: ")));
}

TEST(DcView, AlarmsLoginsAndControlCommandsAreShortLinesAndRoutineFramesAreLeftOut)
{
    // Base 0 here, so unit 101 with item 1 resolves to Ua.
    const dcview::Names n = names();
    // One event record: line, type 1, number 1, time, unit, item, value A, value B.
    const QByteArray event = bcdBytes(1, 2) + bcdBytes(1, 1) + bcdBytes(1, 1) + QByteArray::fromHex("20261206044517")
                             + bcdBytes(101, 3) + bcdBytes(1, 3) + QByteArray::fromHex("00000002450050")
                             + QByteArray::fromHex("00000002400000");
    // An alarm becomes a summary line naming the variable, the event text and both values, and an
    // indented detail line with line, item, type, number and event time.
    EXPECT_EQ(dcview::viewFrame(frame(0x05, bcdBytes(31, 3) + event), true, n, kNow),
              QStringList({QStringLiteral("04:45:30  ALARM (0x05)  Ua A相电压: above upper limit, values 245.50 / 240.00"),
                           QStringLiteral("          line 1, item 1, event type 1, no. 1, time 2026-12-06 04:45:17")}));
    EXPECT_EQ(dcview::eventTypeText(0), QStringLiteral("restored"));
    EXPECT_EQ(dcview::eventTypeText(21), QStringLiteral("breaker closed"));
    EXPECT_EQ(dcview::eventTypeText(99), QStringLiteral("other event"));
    EXPECT_EQ(dcview::eventTypeText(42), QStringLiteral("unknown event type"));

    // The second argument is false for frames the centre sends: a login reply byte of 1 reads
    // accepted and 0 refused.
    EXPECT_EQ(dcview::viewFrame(frame(0x01, bcdBytes(1, 1)), false, n, kNow),
              QStringList(QStringLiteral("04:45:30  LOGIN  building 12345678, gateway 1: accepted")));
    EXPECT_EQ(dcview::viewFrame(frame(0x01, bcdBytes(0, 1)), false, n, kNow),
              QStringList(QStringLiteral("04:45:30  LOGIN  building 12345678, gateway 1: refused")));
    // The breaker command of scripts/demo: type 1, one order, item 9, value 0.
    EXPECT_EQ(dcview::viewFrame(frame(0x09, QByteArray::fromHex("01000100000900000000000000")), false, n, kNow),
              QStringList(QStringLiteral(
                  "04:45:30  CONTROL sent (0x09, type 1, to the field driver)  item 9 QF 断路器位置 = 0.00")));
    EXPECT_EQ(dcview::viewFrame(frame(0x08, bcdBytes(1, 1)), false, n, kNow),
              QStringList(QStringLiteral("04:45:30  LIVE DATA call sent: start")));

    // Logins, heartbeats and acknowledgements carry nothing a person needs to see.
    EXPECT_TRUE(dcview::viewFrame(frame(0x01, QByteArray::fromHex("0012")), true, n, kNow).isEmpty());
    // Heartbeats are dropped in both directions, and so are one-byte replies sent to the data and
    // alarm codes.
    EXPECT_TRUE(dcview::viewFrame(frame(0x02, QByteArray(6, 0)), true, n, kNow).isEmpty());
    EXPECT_TRUE(dcview::viewFrame(frame(0x02, QByteArray::fromHex("002026120604453000")), false, n, kNow).isEmpty());
    for (int code : {0x05, 0x06, 0x07, 0x11})
        EXPECT_TRUE(dcview::viewFrame(frame(code, bcdBytes(1, 1)), false, n, kNow).isEmpty()) << code;
    // Anything else is shown decoded, as dcsim shows every frame without --names.
    EXPECT_EQ(dcview::viewFrame(frame(0x33, QByteArray::fromHex("abcd")), true, n, kNow),
              QStringList(QStringLiteral("04:45:30  RX 0x33 unknown building=12345678 gateway=1 payload=abcd")));
}

TEST(DcView, NamesFromTheFileCannotDisturbTheTerminal)
{
    dcview::Names n;
    QString error;
    ASSERT_TRUE(dcview::parseVarList(varList(QStringLiteral("<Var name=\"a&#x9;b\" index=\"1\" unit=\"1\" note=\"1\" "
                                                            "desc=\"x&#xA;y\" zone=\"g\"/>\n")),
                                     &n, &error))
        << error.toStdString();
    // The tab and newline put into name and desc by character references come out as ?, so a row
    // stays one terminal line with its columns intact.
    const QStringList lines = dcview::viewFrame(frame(0x08, realData(1, {record(1, 1, 5, 0)})), true, n, kNow);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines.at(2), QStringLiteral("      1  a?b   x?y           5.00  04:45:00"));
}
