/*
 * Tests QDomParser on configuration directories in a sandbox: the full run through
 * initDataXMLList, each file reader on its own, and the static helpers parseTriggerUp and
 * buildTaskList. initDataXMLList reads the link file, LinkList.xml, XMLConfig.xml, AlmList.xml,
 * DBList.xml and VarList.xml in that order, then merges the relate variables into relate groups.
 * Each step writes one log line, which parserLogLines rebuilds for comparison. Warnings and
 * standard output are captured around each parse, since AlmList.xml reports on standard output and
 * the other files report as Qt warnings.
 */
#include "configtest.h"
#include "domparser.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// The Unicode texts of the two `type` values.
const QString kAnalog = QString::fromUtf8("模拟量");
const QString kDigital = QString::fromUtf8("数字量");

QStringList parserLogLines(const QString &dir, const QString &linkFile, const char *outcomes)
{
    // outcomes: one 'o' (ok) or 'f' (failed) per file, in reading order.
    const QStringList files = {linkFile,         QStringLiteral("LinkList.xml"), QStringLiteral("XMLConfig.xml"),
                               QStringLiteral("AlmList.xml"), QStringLiteral("DBList.xml"), QStringLiteral("VarList.xml")};
    QStringList lines;
    for (int i = 0; i < files.size(); ++i) {
        // outcomes must hold at least six letters; only 'o' counts as ok, and any other letter
        // counts as failed.
        const bool ok = outcomes[i] == 'o';
        // Only the LinkList.xml line carries the extra word, as in "parser <dir>/LinkList.xml xml
        // ok.".
        const QString extra = i == 1 ? QStringLiteral(" xml") : QString();
        lines.append(QStringLiteral("[g_domparser]parser %1/%2%3 %4.").arg(dir, files[i], extra,
                                                                          ok ? QStringLiteral("ok") : QStringLiteral("failed")));
    }
    lines.append(QStringLiteral("[g_domparser]merage relate varlist to group ok."));
    return lines;
}

// Names come out in list order, so a comparison also checks the order of the variables.
QStringList names(const QList<_data_info> &vars)
{
    QStringList out;
    for (const _data_info &v : vars)
        out.append(v.name);
    return out;
}

QByteArray linkFile(const QByteArray &root, const QByteArray &body)
{
    // Builds a whole document around body: root gw1 with body "<stateVar>1</stateVar>" gives an
    // XML declaration followed by <gw1><stateVar>1</stateVar></gw1>.
    return "<?xml version=\"1.0\"?>\n<" + root + ">" + body + "</" + root + ">\n";
}

} // namespace

// A complete configuration: every setting, the comments between the entries, the
// GB2312 variable list, groups, status items, relate groups and the alarm units.
TEST(ConfigFiles, FullSetBuildsTheWholeModel)
{
    // copyConfigFrom places the fixture files in the sandbox configuration directory that is read
    // below.
    Sandbox sandbox;
    sandbox.copyConfigFrom(fixtureDir(QStringLiteral("full")));
    QDomParser p;
    WarningCapture warnings;
    StdoutCapture out;
    EXPECT_TRUE(p.initDataXMLList(sandbox.configDir(), QStringLiteral("gw1")));
    // Nothing on standard output means AlmList.xml parsed without complaint.
    EXPECT_EQ(out.finish(), QByteArray());

    // Only the two malformed relate calls are reported.
    EXPECT_EQ(warnings.messages,
              QStringList({QStringLiteral("The variable bad1 is dropped: TriggerUp(12) is not TriggerUp(index, value)"),
                           QStringLiteral("The variable bad2 is dropped: TriggerUp(1,2,3) is not TriggerUp(index, value)")}));
    // All six files are read ok, followed by the merge line.
    EXPECT_EQ(logTexts(sandbox), parserLogLines(sandbox.configDir(), QStringLiteral("gw1.xml"), "oooooo"));

    // Link file; the second iPort overwrites the first.
    EXPECT_EQ(p.programName, QStringLiteral("gw1"));
    EXPECT_EQ(p.sName, QStringLiteral("gateway one"));
    EXPECT_EQ(p.frameLen, 1024);
    EXPECT_EQ(p.sProName, QStringLiteral("vemra"));
    EXPECT_EQ(p.rdyType, QStringLiteral("tcp"));
    EXPECT_EQ(p.cycTime, 5000);
    EXPECT_TRUE(p.bStop);
    EXPECT_EQ(p.ipAddress, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(p.iPort, 6001);
    EXPECT_EQ(p.ipAddress2, QStringLiteral("10.0.0.2"));
    EXPECT_EQ(p.iPort2, 6002);
    EXPECT_EQ(p.stateVar, 30);
    EXPECT_EQ(p.ctlVar, 1);
    EXPECT_EQ(p.rmtPort, 100);

    // XMLConfig.xml.
    EXPECT_EQ(p.buildingid, QStringLiteral("12345678"));
    EXPECT_EQ(p.gatewayid, QStringLiteral("42"));
    EXPECT_EQ(p.md5key, QStringLiteral("0123456789abcdef"));
    EXPECT_EQ(p.aeskey, QStringLiteral("key"));
    EXPECT_EQ(p.aesvector, QStringLiteral("vector"));
    EXPECT_EQ(p.aesleng, QStringLiteral("128"));
    EXPECT_EQ(p.aesmode, QStringLiteral("cbc"));
    EXPECT_EQ(p.cyctime, QStringLiteral("7"));
    EXPECT_EQ(p.meternum, QStringLiteral("1000"));
    // meternum stays the text "1000" and is also kept as the integer meterBase.
    EXPECT_EQ(p.meterBase, 1000);

    // LinkList.xml: every element child whatever its tag; the comment is no entry.
    ASSERT_EQ(p.driverLinkList.size(), 2);
    EXPECT_EQ(p.driverLinkList[0].linkType, QStringLiteral("modbus"));
    EXPECT_EQ(p.driverLinkList[0].ramId, 0);
    EXPECT_EQ(p.driverLinkList[0].linkName, QStringLiteral("fd1"));
    EXPECT_EQ(p.driverLinkList[1].linkType, QStringLiteral("dlt645"));
    EXPECT_EQ(p.driverLinkList[1].ramId, 2);
    EXPECT_EQ(p.driverLinkList[1].linkName, QStringLiteral("fd2"));

    // Groups in DBList.xml order; the duplicate "A" gets nothing, the comment is no group.
    ASSERT_EQ(p.groupList.size(), 4);
    const group_data &a = p.groupList[0];
    EXPECT_EQ(a.name, QStringLiteral("A"));
    EXPECT_EQ(names(a.vars), QStringList({"v1", "st1", "st2"}));
    EXPECT_EQ(a.statusIndex, 14); // the last status item wins
    const group_data &b = p.groupList[1];
    EXPECT_EQ(b.name, QStringLiteral("B"));
    EXPECT_EQ(names(b.vars), QStringList({"v2", "v3", "v4"}));
    // -1 stands for a group without a status item.
    EXPECT_EQ(b.statusIndex, -1);
    EXPECT_EQ(p.groupList[2].name, QStringLiteral("A"));
    // Variables naming A all land in the first group of that name.
    EXPECT_TRUE(p.groupList[2].vars.isEmpty());
    EXPECT_EQ(p.groupList[3].name, QStringLiteral("C"));
    EXPECT_TRUE(p.groupList[3].vars.isEmpty());
    EXPECT_EQ(p.groupList[3].statusIndex, -1);

    // Every attribute of an ordinary variable, decoded from GB2312.
    const _data_info &v1 = a.vars[0];
    EXPECT_EQ(v1.zone, QStringLiteral("A"));
    EXPECT_EQ(v1.func, QString());
    EXPECT_EQ(v1.unit, QStringLiteral("101"));
    EXPECT_EQ(v1.note, QStringLiteral("1"));
    EXPECT_EQ(v1.index, 12);
    EXPECT_EQ(v1.triggerIndex, -1);
    EXPECT_EQ(v1.lastValue, 0.0f);
    EXPECT_EQ(v1.compareValue, 0.0f);
    EXPECT_EQ(v1.desc, QString::fromUtf8("电压"));
    EXPECT_TRUE(v1.analog);
    // A grouped variable starts with six lastTime entries, while the relate copy below has none.
    EXPECT_EQ(v1.lastTime.size(), 6);
    EXPECT_FALSE(a.vars[1].analog);           // "数字量"
    EXPECT_FALSE(b.vars[0].analog);           // "数字量"
    EXPECT_FALSE(b.vars[1].analog);           // neither text
    EXPECT_TRUE(b.vars[2].analog);            // "triggerup" is not "TriggerUp": ordinary
    EXPECT_EQ(b.vars[2].triggerIndex, -1);

    // Relate variables: parsed, kept out of the groups.
    EXPECT_EQ(names(p.relateVarList), QStringList({"r1", "r2", "r3"}));
    EXPECT_EQ(p.relateVarList[0].triggerIndex, 12);
    EXPECT_EQ(p.relateVarList[0].triggerValue, 1.0f);
    EXPECT_EQ(p.relateVarList[1].triggerIndex, 12);
    EXPECT_EQ(p.relateVarList[1].triggerValue, 3.5f);
    EXPECT_EQ(p.relateVarList[2].triggerIndex, 20);
    EXPECT_EQ(p.relateVarList[2].triggerValue, 2.0f);
    // triggerIndexList holds each trigger index once, in order of first appearance.
    EXPECT_EQ(p.triggerIndexList, QList<int>({12, 20}));

    // One relate group per trigger; the last variable's trigger value counts.
    ASSERT_EQ(p.relateGroupList.size(), 2);
    const group_relate_data &r12 = p.relateGroupList[0];
    EXPECT_EQ(r12.triggerIndex, 12);
    EXPECT_EQ(r12.triggerValue, 3.5f);
    ASSERT_EQ(r12.vars.size(), 2);
    // A relate group keeps a copy of each variable with only unit, note, index and desc; the
    // values are reset to 0, and zone, func, name and lastTime are left empty.
    const _data_info &copy = r12.vars[1];
    EXPECT_EQ(copy.unit, QStringLiteral("402"));
    EXPECT_EQ(copy.note, QStringLiteral("4"));
    EXPECT_EQ(copy.index, 41);
    EXPECT_EQ(copy.desc, QString::fromUtf8("冻结值二"));
    EXPECT_EQ(copy.lastValue, 0.0f);
    EXPECT_EQ(copy.compareValue, 0.0f);
    EXPECT_TRUE(copy.zone.isEmpty());
    EXPECT_TRUE(copy.func.isEmpty());
    EXPECT_TRUE(copy.name.isEmpty());
    EXPECT_TRUE(copy.lastTime.isEmpty());
    EXPECT_EQ(r12.vars[0].index, 40);
    const group_relate_data &r20 = p.relateGroupList[1];
    EXPECT_EQ(r20.triggerIndex, 20);
    EXPECT_EQ(r20.triggerValue, 2.0f);
    ASSERT_EQ(r20.vars.size(), 1);
    EXPECT_EQ(r20.vars[0].index, 42);

    // Alarm entries: the first entry of an index gets the unit, also from a variable
    // in no group; a variable without note completes nothing.
    ASSERT_EQ(p.alarmList.size(), 4);
    // Entries stay in AlmList.xml order. Index 99 matches no variable, and the second entry for 12
    // is not the first of its index, so both keep unit 0.
    EXPECT_EQ(p.alarmList[0].itemIndex, 12);
    EXPECT_EQ(p.alarmList[0].unitNumber, 101);
    EXPECT_EQ(p.alarmList[1].itemIndex, 30);
    EXPECT_EQ(p.alarmList[1].unitNumber, 300);
    EXPECT_EQ(p.alarmList[2].itemIndex, 99);
    EXPECT_EQ(p.alarmList[2].unitNumber, 0);
    EXPECT_EQ(p.alarmList[3].itemIndex, 12);
    EXPECT_EQ(p.alarmList[3].unitNumber, 0);
}

TEST(ConfigFiles, MissingFilesAreReportedAndDefaultsStay)
{
    Sandbox sandbox;
    QDomParser p;
    WarningCapture warnings;
    StdoutCapture out;
    EXPECT_TRUE(p.initDataXMLList(sandbox.configDir(), QStringLiteral("gw1")));
    const QString missing = QStringLiteral("Line 0, column 0: No such file or directory");
    // Five readers warn and AlmList.xml prints, each with Qt's missing-file message, yet
    // initDataXMLList still returns true.
    EXPECT_EQ(out.finish(), missing.toUtf8() + '\n'); // AlmList.xml reports on stdout
    EXPECT_EQ(warnings.messages, QStringList({missing, missing, missing, missing, missing}));
    EXPECT_EQ(logTexts(sandbox), parserLogLines(sandbox.configDir(), QStringLiteral("gw1.xml"), "ffffff"));

    // The failed reads leave the defaults in place, so stateVar is 5 and cyctime is "15" rather
    // than 0 and empty.
    EXPECT_EQ(p.stateVar, 5);
    EXPECT_EQ(p.iPort, 0);
    EXPECT_EQ(p.cycTime, 0);
    EXPECT_EQ(p.cyctime, QStringLiteral("15"));
    EXPECT_EQ(p.meterBase, 0);
    EXPECT_TRUE(p.buildingid.isEmpty());
    EXPECT_TRUE(p.groupList.isEmpty());
    EXPECT_TRUE(p.alarmList.isEmpty());
    EXPECT_TRUE(p.relateGroupList.isEmpty());
    // With no relate variables the merge reports false.
    EXPECT_FALSE(p.merageRelateVarlistToGroup());
}

TEST(ConfigFiles, WrongRootsAreRefusedAndStoreNothing)
{
    Sandbox sandbox;
    sandbox.copyConfigFrom(fixtureDir(QStringLiteral("badroots")));
    QDomParser p;
    WarningCapture warnings;
    StdoutCapture out;
    p.initDataXMLList(sandbox.configDir(), QStringLiteral("gw1"));
    EXPECT_EQ(out.finish(), QByteArray("The file is not a almlist file\n"));
    // The second message comes from LinkList.xml, whose reader uses the xmlconfig wording;
    // AlmList.xml's message is on standard output instead.
    EXPECT_EQ(warnings.messages, QStringList({QStringLiteral("The file is not a ethernet file"),
                                              QStringLiteral("The file is not a xmlconfig file"),
                                              QStringLiteral("The file is not a xmlconfig file"),
                                              QStringLiteral("The file is not a List file"),
                                              QStringLiteral("The file is not a VarList file")}));
    EXPECT_EQ(logTexts(sandbox), parserLogLines(sandbox.configDir(), QStringLiteral("gw1.xml"), "ffffff"));

    EXPECT_EQ(p.iPort, 0);
    EXPECT_EQ(p.stateVar, 5);
    EXPECT_TRUE(p.buildingid.isEmpty());
    EXPECT_EQ(p.cyctime, QStringLiteral("15"));
    EXPECT_TRUE(p.driverLinkList.isEmpty());
    EXPECT_TRUE(p.alarmList.isEmpty());
    EXPECT_TRUE(p.groupList.isEmpty());
}

TEST(ConfigFiles, MalformedFilesReportLineAndColumn)
{
    Sandbox sandbox;
    sandbox.copyConfigFrom(fixtureDir(QStringLiteral("malformed")));
    QDomParser p;
    // cyctime is preset so the check below shows that a failed XMLConfig.xml read puts it back to
    // "15".
    p.cyctime = QStringLiteral("7");
    WarningCapture warnings;
    StdoutCapture out;
    p.initDataXMLList(sandbox.configDir(), QStringLiteral("gw1"));
    const QByteArray stdoutText = out.finish();
    EXPECT_EQ(logTexts(sandbox), parserLogLines(sandbox.configDir(), QStringLiteral("gw1.xml"), "ffffff"));
    EXPECT_EQ(p.cyctime, QStringLiteral("15"));
    EXPECT_TRUE(p.driverLinkList.isEmpty());

    // Qt words the messages; the position is where each file goes wrong.
    const QRegularExpression position(QStringLiteral("^Line (\\d+), column (\\d+): (.+)$"));
    // Each warning is matched only on its line number, in file reading order without AlmList.xml,
    // whose message is checked on standard output below.
    const QList<int> expectedLines = {4, 4, 4, 1, 3}; // link file, LinkList, XMLConfig, DBList, VarList
    ASSERT_EQ(warnings.messages.size(), expectedLines.size()) << warnings.messages.join('|').toStdString();
    for (int i = 0; i < expectedLines.size(); ++i) {
        SCOPED_TRACE(warnings.messages[i].toStdString());
        const QRegularExpressionMatch m = position.match(warnings.messages[i]);
        ASSERT_TRUE(m.hasMatch());
        EXPECT_EQ(m.captured(1).toInt(), expectedLines[i]);
    }
    EXPECT_TRUE(position.match(QString::fromUtf8(stdoutText.trimmed())).hasMatch()) << stdoutText.constData();
    EXPECT_TRUE(stdoutText.startsWith("Line 4, column ")) << stdoutText.constData();
}

// A file beyond the size limit is refused before it is parsed, however it is built;
// the limit is the only thing wrong with this one.
TEST(ConfigFiles, FileBeyondSizeLimitIsRefused)
{
    Sandbox sandbox;
    QByteArray content = "<?xml version=\"1.0\"?>\n<List><Group name=\"A\"/></List>\n<!--";
    // The padding is sized so that content is exactly kMaxFileBytes including the closing "-->",
    // and the line feed appended when writing makes the file one byte over.
    content += QByteArray(QDomParser::kMaxFileBytes - content.size() - 3, 'x') + "-->";
    ASSERT_EQ(content.size(), QDomParser::kMaxFileBytes);
    sandbox.writeConfig(QStringLiteral("DBList.xml"), content + "\n");
    QDomParser p;
    WarningCapture warnings;
    EXPECT_FALSE(p.readDBListXml(sandbox.configDir(), QStringLiteral("DBList.xml")));
    // The refusal uses the same line and column form as Qt's messages, with 0 for both.
    EXPECT_EQ(warnings.messages,
              QStringList({QStringLiteral("Line 0, column 0: file larger than 16777216 bytes")}));
    EXPECT_TRUE(p.groupList.isEmpty());
}

// Absent integer settings are 0; the start-up wait is kept inside 1..30 seconds.
TEST(ConfigFiles, LinkFileStateVarAndAbsentSettings)
{
    // Each body goes into a link file whose root gw1 matches programName. A stateVar outside
    // 1..30, or one that is not a number, falls back to 5, and spaces around the number are
    // ignored.
    struct Case
    {
        const char *body;
        int stateVar;
    } cases[] = {
        {"<stateVar>0</stateVar>", 5},   {"<stateVar>31</stateVar>", 5}, {"<stateVar>1</stateVar>", 1},
        {"<stateVar>30</stateVar>", 30}, {"<stateVar>-2</stateVar>", 5}, {"<stateVar>abc</stateVar>", 5},
        {"<stateVar> 12 </stateVar>", 12}, {"", 5},
    };
    Sandbox sandbox;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        // The same sandbox is reused and writeConfig replaces the file for each case, while each
        // case gets a fresh parser.
        sandbox.writeConfig(QStringLiteral("gw1.xml"), linkFile("gw1", c.body));
        QDomParser p;
        p.programName = QStringLiteral("gw1");
        EXPECT_TRUE(p.readEtherNetLinkLayer(sandbox.configDir(), QStringLiteral("gw1.xml")));
        EXPECT_EQ(p.stateVar, c.stateVar);
        EXPECT_EQ(p.iPort, 0);
        EXPECT_EQ(p.iPort2, 0);
        EXPECT_EQ(p.cycTime, 0);
        EXPECT_EQ(p.rmtPort, 0);
        EXPECT_EQ(p.ctlVar, 0);
        EXPECT_EQ(p.frameLen, 0);
        EXPECT_FALSE(p.bStop);
        EXPECT_TRUE(p.ipAddress.isEmpty());
    }
}

TEST(ConfigFiles, CyctimeDefaultsToFifteen)
{
    // cyctime stays a text. A value that is empty, not a number or not above 0 becomes "15", and
    // 60 shows there is no upper cut. meternum sets meterBase only when it is a number.
    struct Case
    {
        const char *body;
        const char *cyctime;
        int meterBase;
    } cases[] = {
        {"", "15", 0},
        {"<cyctime>0</cyctime>", "15", 0},
        {"<cyctime>-5</cyctime>", "15", 0},
        {"<cyctime>abc</cyctime>", "15", 0},
        {"<cyctime></cyctime><meternum>x</meternum>", "15", 0},
        {"<cyctime>7</cyctime><meternum>2000</meternum>", "7", 2000},
        {"<cyctime>60</cyctime>", "60", 0},
    };
    Sandbox sandbox;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        sandbox.writeConfig(QStringLiteral("XMLConfig.xml"), linkFile("XMLConf", c.body));
        QDomParser p;
        EXPECT_TRUE(p.readXMLConfig(sandbox.configDir(), QStringLiteral("XMLConfig.xml")));
        EXPECT_EQ(p.cyctime, QString::fromLatin1(c.cyctime));
        EXPECT_EQ(p.meterBase, c.meterBase);
    }
}

TEST(ConfigFiles, TriggerUpArguments)
{
    // Spaces around the call and the arguments are ignored, and empty pieces between commas are
    // dropped. Anything other than exactly two pieces inside a closed TriggerUp(...) is refused.
    struct Case
    {
        const char *func;
        bool ok;
        int index;
        float value;
    } cases[] = {
        {"TriggerUp(12, 3.5)", true, 12, 3.5f},
        {"TriggerUp( 12 ,  3.5 )", true, 12, 3.5f},
        {"  TriggerUp(12,3.5)  ", true, 12, 3.5f},
        {"TriggerUp(12,,3.5)", true, 12, 3.5f},  // empty pieces are dropped
        {"TriggerUp(4000, 1)", true, 4000, 1.0f}, // out of the item range: refused where it is used
        {"TriggerUp(-1, -2.25)", true, -1, -2.25f},
        {"TriggerUp(x, y)", true, 0, 0.0f},       // not a number gives 0
        {"TriggerUp(12)", false, 0, 0},
        {"TriggerUp(1,2,3)", false, 0, 0},
        {"TriggerUp()", false, 0, 0},
        {"TriggerUp", false, 0, 0},
        {"TriggerUp(12, 3.5", false, 0, 0},      // unclosed
        {"TriggerUp)12, 3(", false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.func);
        // index and value start at -77, so a refused text is seen to leave both untouched.
        int index = -77;
        float value = -77.0f;
        EXPECT_EQ(QDomParser::parseTriggerUp(QString::fromLatin1(c.func), &index, &value), c.ok);
        EXPECT_EQ(index, c.ok ? c.index : -77);
        EXPECT_EQ(value, c.ok ? c.value : -77.0f);
    }
}

TEST(ConfigFiles, Utf8VarListWithoutDeclaration)
{
    Sandbox sandbox;
    sandbox.copyConfigFrom(fixtureDir(QStringLiteral("utf8")));
    QDomParser p;
    // The files carry no encoding declaration, yet their Chinese texts must still come out right
    // as UTF-8.
    ASSERT_TRUE(p.readDBListXml(sandbox.configDir(), QStringLiteral("DBList.xml")));
    ASSERT_TRUE(p.readVarListXml(sandbox.configDir(), QStringLiteral("VarList.xml"), 0));
    ASSERT_EQ(p.groupList.size(), 1);
    EXPECT_EQ(p.groupList[0].name, QString::fromUtf8("电表"));
    ASSERT_EQ(p.groupList[0].vars.size(), 2);
    EXPECT_TRUE(p.groupList[0].vars[0].analog);
    EXPECT_EQ(p.groupList[0].vars[0].desc, QString::fromUtf8("有功电能"));
    EXPECT_FALSE(p.groupList[0].vars[1].analog);
}

TEST(ConfigFiles, VarListResultDependsOnGroupsOnly)
{
    Sandbox sandbox;
    sandbox.writeConfig(QStringLiteral("DBList.xml"), "<List><Group name=\"G\"/></List>");
    sandbox.writeConfig(QStringLiteral("VarList.xml"),
                        "<VarList><Var name=\"a\" index=\"1\" unit=\"1\" note=\"1\" zone=\"Other\"/>"
                        "<Var name=\"b\" index=\"2\" unit=\"1\" zone=\"G\"/></VarList>");
    {
        QDomParser p;
        ASSERT_TRUE(p.readDBListXml(sandbox.configDir(), QStringLiteral("DBList.xml")));
        EXPECT_TRUE(p.readVarListXml(sandbox.configDir(), QStringLiteral("VarList.xml"), 0));
        // Neither variable reaches G: a names another zone, and b names G but has no note. The
        // read still succeeds because a group exists.
        EXPECT_TRUE(p.groupList[0].vars.isEmpty());
    }
    {
        // Without groups nothing can be reported, however many variables parse.
        QDomParser p;
        sandbox.writeConfig(QStringLiteral("VarList.xml"),
                            "<VarList><Var name=\"a\" index=\"1\" unit=\"1\" note=\"1\" zone=\"G\"/></VarList>");
        EXPECT_FALSE(p.readVarListXml(sandbox.configDir(), QStringLiteral("VarList.xml"), 0));
    }
}

TEST(ConfigFiles, ExampleConfigurationParses)
{
    Sandbox sandbox;
    sandbox.copyConfigFrom(QStringLiteral(MX_SOURCE_DIR) + QStringLiteral("/examples/gateway"));
    QDomParser p;
    WarningCapture warnings;
    StdoutCapture out;
    // The example shipped in the source tree must parse with no output, no warnings and all six
    // files ok; its values are checked by shape, not by exact content.
    p.initDataXMLList(sandbox.configDir(), QStringLiteral("gateway"));
    EXPECT_EQ(out.finish(), QByteArray());
    EXPECT_TRUE(warnings.messages.isEmpty()) << warnings.messages.join('|').toStdString();
    EXPECT_EQ(logTexts(sandbox), parserLogLines(sandbox.configDir(), QStringLiteral("gateway.xml"), "oooooo"));

    EXPECT_EQ(p.ipAddress, QStringLiteral("127.0.0.1"));
    EXPECT_GT(p.iPort, 0);
    EXPECT_FALSE(p.buildingid.isEmpty());
    EXPECT_FALSE(p.gatewayid.isEmpty());
    ASSERT_EQ(p.groupList.size(), 2);
    int statusItems = 0;
    int analogVars = 0;
    for (const group_data &g : p.groupList) {
        EXPECT_FALSE(g.vars.isEmpty());
        statusItems += g.statusIndex >= 0 ? 1 : 0;
        for (const _data_info &v : g.vars)
            analogVars += v.analog ? 1 : 0;
    }
    EXPECT_GE(statusItems, 1);
    EXPECT_GE(analogVars, 2);
    ASSERT_EQ(p.relateGroupList.size(), 1);
    EXPECT_FALSE(p.relateGroupList[0].vars.isEmpty());
    ASSERT_FALSE(p.alarmList.isEmpty());
    EXPECT_NE(p.alarmList[0].unitNumber, 0);
}

TEST(TaskList, OneEntryPerCycleMinute)
{
    struct Case
    {
        int cyctime;
        int count;
        QList<int> minutes; // the minutes of every hour
    } cases[] = {
        {15, 96, {0, 15, 30, 45}},
        {7, 216, {0, 7, 14, 21, 28, 35, 42, 49, 56}},
        {1, 1440, {}},
        {59, 48, {0, 59}},
        {60, 24, {0}},
        {61, 24, {0}},
        {1000, 24, {0}},
        {0, 96, {0, 15, 30, 45}},  // no usable cycle: the default of 15 minutes
        {-4, 96, {0, 15, 30, 45}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cyctime);
        // Each hour holds the minutes 0, c, 2c and so on below 60, so c = 7 gives 9 per hour and
        // 24 * 9 = 216 entries. A cycle of 60 or more leaves only minute 0, and a cycle of 0 or
        // less is treated as 15.
        const QList<_taskList> tasks = QDomParser::buildTaskList(c.cyctime);
        ASSERT_EQ(tasks.size(), c.count);
        QList<int> minutes = c.minutes;
        // An empty list stands for every minute, which is the cyctime 1 case.
        if (minutes.isEmpty())
            for (int m = 0; m < 60; ++m)
                minutes.append(m);
        // Checking the count against the minute list ties the count and the minutes together.
        ASSERT_EQ(tasks.size(), 24 * minutes.size());
        for (int i = 0; i < tasks.size(); ++i) {
            // Entries run hour by hour, with each hour's minutes in rising order.
            EXPECT_EQ(tasks[i].hour, i / minutes.size());
            EXPECT_EQ(tasks[i].minute, minutes[i % minutes.size()]);
            EXPECT_FALSE(tasks[i].done);
        }
    }
}
