// The mxcheck programs on configuration directories: what they print for the fixtures,
// the warnings of configurations that work but surprise, and the failure on broken
// files.
#include "sandbox.h"
#include "toolstest.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// Root of the fixtures, fixed at build time by TOOLS_TEST_DATA; the driver fixture lives under
// "/driver" and the gateway fixture under "/gateway".
const QString kData = QStringLiteral(TOOLS_TEST_DATA);

// Runs the front end with the kind ("driver" or "gateway"), the directory and the configuration
// name. The Result carries the exit code and the captured stdout and stderr.
toolstest::Result check(const QString &kind, const QString &dir, const QString &name)
{
    return toolstest::run(QStringLiteral("tools/mxcheck/mxcheck"), {kind, dir, name});
}

// Everything after the first line, which names the directory.
QString body(const QString &out)
{
    // The first line holds the directory path, which changes with kData or with each sandbox, so
    // whole-report comparisons skip it. With no newline, indexOf gives -1, so mid(0) returns the
    // whole text.
    return out.mid(out.indexOf(QLatin1Char('\n')) + 1);
}

// Returns an empty array when the file cannot be opened. The broken-file tests treat an empty
// array as "write no file".
QByteArray readFile(const QString &path)
{
    QFile f(path);
    // An unreadable fixture is not reported here; it shows up later as a case whose output does
    // not match.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The fixture's file with one text replaced.
QByteArray edited(const QString &path, const char *from, const char *to)
{
    // Every occurrence of from is replaced, not only the first. The fixtures are chosen so that
    // each edited text names one spot.
    QByteArray text = readFile(path);
    // EXPECT rather than ASSERT, so a fixture that lacks the text still runs unchanged and fails
    // its case's expectations. This message names the text that was not found.
    EXPECT_TRUE(text.contains(from)) << path.toStdString() << " lacks " << from;
    return text.replace(from, to);
}

} // namespace

// Compares the driver's whole report for the unmodified fixture, so any change in wording, order
// or numbers fails here.
TEST(MxcheckDriver, PrintsTheRequestTableOfItsFixture)
{
    MX_SKIP_IF_NO_FORK();
    // Reads the fixture in place, with no sandbox, since a clean configuration is expected to
    // change nothing.
    const toolstest::Result r = check(QStringLiteral("driver"), kData + QStringLiteral("/driver"), QStringLiteral("meter1"));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The first line embeds kData, so it is checked on its own against the expected path.
    EXPECT_EQ(r.out.section(QLatin1Char('\n'), 0, 0),
              QStringLiteral("field driver configuration \"meter1\" in %1/driver").arg(kData));
    // Holding registers of slave 1 at 0, 1 and 5 with frameLen 255: one request from 0
    // for 6 registers, offsets 0, 1, 5, reply 17 bytes, frame 01 03 00 00 00 06 + CRC.
    EXPECT_EQ(body(r.out).toStdString(),
              "files:\n"
              "  meter1.xml: ok\n"
              "  meter1_Reg.xml: ok\n"
              "serial line:\n"
              "  /dev/ttySAC2 (sComNum \"COM2\"), 9600 baud, 8 data bits, even parity, 1 stop bit\n"
              "  reply timeout 200 ms, one request every 100 ms (cycTime) or as long as an exchange takes\n"
              "  frameLen 255: a request reads at most 123 registers or 1968 coils or inputs\n"
              "  debug monitor on port 5005 (rmtPort 3 + 5002)\n"
              "read requests (2), one per tick in this order:\n"
              "  request 0: slave 1 read holding registers (function 3) address 0 quantity 6\n"
              "    frame 01 03 00 00 00 06 C5 C8, reply 17 bytes\n"
              "    address 0 (+0) Word16位无符号数 -> item 10, k 0.1, zero 0\n"
              "    address 1 (+1) Word16位无符号数 -> item 11, k 1, zero -40, max 100\n"
              "    address 5 (+5) Word16位无符号数 -> item 12, k 1, zero 0\n"
              "  request 1: slave 1 read coils (function 1) address 172 quantity 1\n"
              "    frame 01 01 00 AC 00 01 3D EB, reply 6 bytes\n"
              "    address 172 (+0) Bit1位开关量 -> item 20, one bit\n"
              "writable registers (1), for control commands:\n"
              "  item 20: slave 1 coil 172: one value: function 5, several: function 15\n"
              "device-status items (1):\n"
              "  slave 1 -> item 30 (1 while it answers, 0 after four silent polls)\n"
              "warnings (0):\n"
              "errors (0):\n"
              "result: ok, 0 warnings\n");

    // The back-end alone prints the same.
    const toolstest::Result direct = toolstest::run(QStringLiteral("tools/mxcheck/mxcheck-driver"),
                                                    {kData + QStringLiteral("/driver"), QStringLiteral("meter1")});
    // mxcheck-driver takes only DIR and NAME, without the kind. Its whole output, including the
    // first line, must equal the front end's.
    EXPECT_EQ(direct.exitCode, 0);
    EXPECT_EQ(direct.out, r.out);
}

// Each case edits one fixture file. It expects exit 0, the case's warning, and a total of exactly
// one warning, so no edit may also trigger a second warning.
TEST(MxcheckDriver, WarnsAboutWhatTheDriverTakesSilently)
{
    MX_SKIP_IF_NO_FORK();
    const QString run = kData + QStringLiteral("/driver/meter1.xml");
    const QString reg = kData + QStringLiteral("/driver/meter1_Reg.xml");
    // The status-item element at the end of the register file. Cases replace it to add an element,
    // which also drops the status item for slave 1 in those cases.
    const char *lastRegister = "  <s reg=\"设备状态\" id=\"1\" index=\"30\"/>\n";
    // runConfig and registers are the full contents written as meter1.xml and meter1_Reg.xml. One
    // of the two is the fixture as read, the other is edited.
    struct Case
    {
        const char *name;
        QByteArray runConfig;
        QByteArray registers;
        const char *warning;
    } cases[] = {
        {"unknown data type", readFile(run),
         edited(reg, "dtype=\"Word16位无符号数\" id=\"1\" add=\"5\"", "dtype=\"Float单精度浮点数_3\" id=\"1\" add=\"5\""),
         "warning: meter1_Reg.xml line 6: dtype \"Float单精度浮点数_3\" is unknown: read as Float单精度浮点数 (two "
         "registers)"},
        {"no scale factor", readFile(run), edited(reg, "k=\"0.1\" ", ""),
         "warning: meter1_Reg.xml line 7: no k: the scale factor is 0, so item 10 always reads zero (0)"},
        {"limit not a number", readFile(run), edited(reg, "max=\"100\"", "max=\"1OO\""),
         "warning: meter1_Reg.xml line 8: max \"1OO\" is not a number: read as 0"},
        {"unknown register type", readFile(run), edited(reg, "reg=\"DO线圈\"", "reg=\"DO\""),
         "meter1_Reg.xml line 9: register type \"DO\" is unknown; element skipped"},
        {"bit number", readFile(run),
         edited(reg, lastRegister,
                "  <r rtype=\"只读\" dtype=\"Bit1位开关量\" id=\"1\" add=\"2\" k=\"1\" offsetadd=\"16\" index=\"15\" "
                "reg=\"AO保持寄存器\"/>\n"),
         "warning: meter1_Reg.xml line 10: offsetadd \"16\" is not a bit 0..15: the value reads 0"},
        {"item outside the memory", readFile(run), edited(reg, "index=\"12\"", "index=\"4000\""),
         "warning: meter1_Reg.xml line 6: index \"4000\" is not an item 0..3999: the value goes nowhere"},
        {"input register made writable", readFile(run),
         edited(reg, lastRegister,
                "  <r dtype=\"Word16位无符号数\" id=\"1\" add=\"40\" k=\"1\" index=\"40\" reg=\"AI输入寄存器\"/>\n"),
         "warning: item 40: input registers cannot be written; give it rtype \"只读\""},
        {"two registers, one item", readFile(run), edited(reg, "index=\"12\"", "index=\"11\""),
         "warning: item 11 is written by 2 polled registers: the last one read wins"},
        {"status item of an unpolled slave", readFile(run),
         edited(reg, lastRegister, "  <s reg=\"设备状态\" id=\"9\" index=\"31\"/>\n"),
         "warning: status item 31: slave 9 has no polled register, so the item never changes"},
        {"parity name", edited(run, "偶校验", "even"), readFile(reg),
         "warning: meter1.xml: sVerifyBit \"even\" is none of the parity names: no parity"},
        {"port name", edited(run, "COM2", "ttyS2"), readFile(reg),
         "warning: meter1.xml: sComNum \"ttyS2\" is not COM<n>: the driver opens /dev/ttySAC0"},
        {"short timeout", edited(run, "<iTimeOut>200", "<iTimeOut>5"), readFile(reg),
         "warning: meter1.xml: iTimeOut 5 ms is raised to 10 ms"},
        {"no room in a frame", edited(run, "<frameLen>255", "<frameLen>9"), readFile(reg),
         "warning: meter1.xml: frameLen 9 leaves no room for a register: every register is read on its own"},
    };
    // Examples from the table: index 4000 lies beyond items 0..3999 and offsetadd 16 beyond bits
    // 0..15. A frameLen of 9 leaves no room for even one register per request.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh sandbox per case keeps one case's files out of the next.
        Sandbox box;
        box.writeConfig(QStringLiteral("meter1.xml"), c.runConfig);
        box.writeConfig(QStringLiteral("meter1_Reg.xml"), c.registers);
        const toolstest::Result r = check(QStringLiteral("driver"), box.configDir(), QStringLiteral("meter1"));
        EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
        // Warnings contain UTF-8 text, so they are converted with fromUtf8 before matching.
        EXPECT_TRUE(r.out.contains(QString::fromUtf8(c.warning))) << r.out.toStdString();
        // The exact "1 warning" line, surrounded by newlines, rejects any report with a different
        // count.
        EXPECT_TRUE(r.out.contains(QLatin1String("\nresult: ok, 1 warning\n"))) << r.out.toStdString();
    }
}

// Each case must end with exit 1 and "result: FAILED, 1 error". All listed fragments must appear
// somewhere in the report.
TEST(MxcheckDriver, FailsOnBrokenFiles)
{
    MX_SKIP_IF_NO_FORK();
    const QString run = kData + QStringLiteral("/driver/meter1.xml");
    const QString reg = kData + QStringLiteral("/driver/meter1_Reg.xml");
    // expected holds substrings, not whole lines. Several cases leave the prefix of a line, such
    // as "Line ", open because the parser's position text follows it.
    struct Case
    {
        const char *name;
        QByteArray runConfig;
        QByteArray registers;
        QStringList expected;
    } cases[] = {
        {"register file not well formed", readFile(run), edited(reg, "</meter1>", "</meter>"),
         {QStringLiteral("  meter1_Reg.xml: FAILED\n"), QStringLiteral("warning: meter1_Reg.xml: Line "),
          QStringLiteral("/meter1_Reg.xml could not be used (see its warnings): the driver polls nothing\n"),
          QStringLiteral("read requests (0)")}},
        {"register file of another program", readFile(run), edited(reg, "meter1>", "meter2>"),
         {QStringLiteral("warning: meter1_Reg.xml: The file is not a runconfig file\n")}},
        {"run configuration of another program", edited(run, "meter1>", "meter2>"), readFile(reg),
         {QStringLiteral("  meter1.xml: FAILED\n"), QStringLiteral("warning: meter1.xml: The file is not a runconfig file\n"),
          QStringLiteral("/meter1.xml could not be used (see its warnings): the driver does not start\n")}},
        {"no run configuration", QByteArray(), readFile(reg),
         {QStringLiteral("  meter1.xml: FAILED\n"), QStringLiteral("warning: meter1.xml: Line ")}},
        {"speed the line lacks", edited(run, "9600", "9601"), readFile(reg),
         {QStringLiteral("error: meter1.xml: iBaudRate 9601 is not a speed the line supports: the driver does not "
                         "start\n")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        // An empty runConfig means meter1.xml is not written at all. The reader then reports the
        // file as FAILED with a "Line" warning.
        if (!c.runConfig.isEmpty())
            box.writeConfig(QStringLiteral("meter1.xml"), c.runConfig);
        box.writeConfig(QStringLiteral("meter1_Reg.xml"), c.registers);
        const toolstest::Result r = check(QStringLiteral("driver"), box.configDir(), QStringLiteral("meter1"));
        // Exit 1 marks a configuration that fails. Usage mistakes give 2, as HelpAndArguments
        // checks.
        EXPECT_EQ(r.exitCode, 1) << r.out.toStdString();
        for (const QString &e : c.expected)
            EXPECT_TRUE(r.out.contains(e)) << e.toStdString() << "\n" << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(QLatin1String("\nresult: FAILED, 1 error"))) << r.out.toStdString();
    }
}

// The gateway fixture is copied into a sandbox so that any file or log the reader writes would be
// visible to the checks below.
TEST(MxcheckGateway, DescribesItsFixture)
{
    MX_SKIP_IF_NO_FORK();
    Sandbox box; // the gateway's reader must not write a log, not even under MX_ROOT
    box.copyConfigFrom(kData + QStringLiteral("/gateway"));
    // Unlike the driver fixture, this report includes derived values. The periodic report runs
    // every 15 minutes: 60 / 15 = 4 walks an hour, and 4 × 24 = 96 walks a day. Data number 112 is
    // item 12 plus meter base 100. The monitor port is rmtPort 1 + 5002 = 5003.
    const toolstest::Result r = check(QStringLiteral("gateway"), box.configDir(), QStringLiteral("gw1"));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(body(r.out).toStdString(),
              "files:\n"
              "  gw1.xml: ok\n"
              "  LinkList.xml: ok\n"
              "  XMLConfig.xml: ok\n"
              "  AlmList.xml: ok\n"
              "  DBList.xml: ok\n"
              "  VarList.xml: ok\n"
              "upstream link:\n"
              "  data centre 10.1.2.3:6000\n"
              "  start-up wait 3 s (stateVar)\n"
              "  debug monitor on port 5003 (rmtPort 1 + 5002)\n"
              "  frames go out as they are (ctlVar 0)\n"
              "  live data (0x08): every 1000 ms between the centre's start and stop calls\n"
              "identity:\n"
              "  building 1234, frame bytes 00 00 12 34 (buildingid \"1234\")\n"
              "  gateway 7, frame bytes 00 07 (gatewayid \"7\")\n"
              "periodic report (0x06):\n"
              "  every 15 minutes (cyctime): at minutes 00 15 30 45 of every hour, 96 walks over the groups a day\n"
              "  data numbers are item + meter base 100\n"
              "groups (2), reported in this order:\n"
              "  group \"A\": line 1, 3 variables, 1 in the periodic report, status item 14 (the group is left out "
              "while it holds 0)\n"
              "    item 12 unit 101 \"ua\" \"A相电压\": periodic as data number 112\n"
              "    item 13 unit 102 \"brk\" \"断路器\": digital: live data only\n"
              "    item 14 unit 10000 \"comm\" \"通讯状态\": status item\n"
              "  group \"B\": line 2, 1 variable, 1 in the periodic report, no status item (always reported)\n"
              "    item 20 unit 201 \"flow\" \"流量\": periodic as data number 120\n"
              "relate groups (0x11) (1):\n"
              "  when item 30 becomes 1: capture and report items 21 (unit 103), line 3\n"
              "alarm items (1):\n"
              "  item 13 unit 102\n"
              "driver links (1):\n"
              "  modbus \"meter1\" ramid 0\n"
              "warnings (0):\n"
              "errors (0):\n"
              "result: ok, 0 warnings\n");
    // Six files are the six listed under "files:". Any file created in the configuration directory
    // raises the count.
    EXPECT_EQ(QDir(box.configDir()).entryList(QDir::Files).size(), 6) << "nothing written next to the files";
    // Complements the comment above: the log must stay empty as well.
    EXPECT_TRUE(box.readLog().isEmpty());
}

// Each case replaces one gateway file and expects exit 0 and its warning. The warning count is not
// checked here.
TEST(MxcheckGateway, WarnsAboutWhatTheGatewayTakesSilently)
{
    MX_SKIP_IF_NO_FORK();
    // The trailing slash lets file names be appended directly.
    const QString data = kData + QStringLiteral("/gateway/");
    // The closing tag, which a case replaces to append an extra Var element before it.
    const char *lastVar = "</VarList>";
    struct Case
    {
        const char *name;
        const char *file;
        // Written over the copied fixture file of that name. The other files stay as in the
        // fixture.
        QByteArray content;
        const char *warning;
    } cases[] = {
        {"variable without a group", "VarList.xml",
         edited(data + QStringLiteral("VarList.xml"), lastVar,
                "<Var name=\"lost\" index=\"40\" unit=\"1\" note=\"1\" zone=\"C\" type=\"模拟量\"/></VarList>"),
         "warning: VarList.xml line 10: variable \"lost\": zone \"C\" names no group of DBList.xml: it is never "
         "reported"},
        {"variable without a note", "VarList.xml", edited(data + QStringLiteral("VarList.xml"), "note=\"2\" ", ""),
         "warning: VarList.xml line 8: variable \"flow\" has no note: it is ignored"},
        {"unknown type", "VarList.xml",
         edited(data + QStringLiteral("VarList.xml"), "zone=\"B\" func=\"\" type=\"模拟量\"", "zone=\"B\" func=\"\" type=\"analog\""),
         "warning: VarList.xml line 8: variable \"flow\": type \"analog\" is neither \"模拟量\" nor \"数字量\": taken as digital"},
        {"trigger in lower case", "VarList.xml",
         edited(data + QStringLiteral("VarList.xml"), "TriggerUp(30, 1)", "triggerup(30, 1)"),
         "warning: VarList.xml line 9: variable \"frz\": func \"triggerup(30, 1)\" is not TriggerUp (the name is "
         "case-sensitive): an ordinary variable"},
        {"malformed trigger", "VarList.xml",
         edited(data + QStringLiteral("VarList.xml"), "TriggerUp(30, 1)", "TriggerUp(30)"),
         "warning: VarList.xml: The variable frz is dropped: TriggerUp(30) is not TriggerUp(index, value)"},
        {"cycle that does not divide the hour", "XMLConfig.xml",
         edited(data + QStringLiteral("XMLConfig.xml"), "<cyctime>15", "<cyctime>7"),
         "warning: XMLConfig.xml: cyctime 7 does not divide the hour: the last report of each hour comes 4 minutes "
         "before the next hour's first"},
        {"building id not a number", "XMLConfig.xml",
         edited(data + QStringLiteral("XMLConfig.xml"), "<buildingid>1234", "<buildingid>12a4"),
         "warning: XMLConfig.xml: buildingid \"12a4\" is not a number: frames carry 0"},
        {"gateway id too long", "XMLConfig.xml",
         edited(data + QStringLiteral("XMLConfig.xml"), "<gatewayid>7", "<gatewayid>12345"),
         "warning: XMLConfig.xml: gatewayid \"12345\" has more than 4 digits or a sign: frames carry 23 45"},
        {"group named twice", "DBList.xml",
         edited(data + QStringLiteral("DBList.xml"), "<Group name=\"B\"/>", "<Group name=\"B\"/><Group name=\"A\"/>"),
         "warning: DBList.xml: group \"A\" is named twice: variables go to the first"},
        {"alarm item that is no variable", "AlmList.xml",
         edited(data + QStringLiteral("AlmList.xml"), "index=\"13\"", "index=\"99\""),
         "warning: AlmList.xml: item 99 is no variable with a unit: its unit is 0"},
        {"relate variable outside the memory", "VarList.xml",
         edited(data + QStringLiteral("VarList.xml"), "index=\"21\"", "index=\"5000\""),
         "warning: relate variable of trigger item 30: item 5000 is outside 0..3999: it always reads 0"},
        {"monitor port beyond the last", "gw1.xml",
         edited(data + QStringLiteral("gw1.xml"), "<rmtPort>1", "<rmtPort>60534"),
         "warning: gw1.xml: rmtPort 60534 + 5002 = 65536 is not a TCP port; the monitor listens on any free port"},
    };
    // Examples from the table: cyctime 7 gives reports at minutes 0, 7, ..., 56, and 60 − 56 = 4
    // minutes before the next hour. gatewayid 12345 keeps its last four digits as bytes 23 45.
    // rmtPort 60534 + 5002 = 65536 is one past the highest TCP port.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        // The fixture is copied first so that each case differs from it in only one file.
        box.copyConfigFrom(kData + QStringLiteral("/gateway"));
        box.writeConfig(QString::fromLatin1(c.file), c.content);
        const toolstest::Result r = check(QStringLiteral("gateway"), box.configDir(), QStringLiteral("gw1"));
        EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(QString::fromUtf8(c.warning))) << r.out.toStdString();
    }
}

// Each case must end with exit 1 and a "result: FAILED" line. The error count is left open because
// the missing gw1.xml case lists two errors.
TEST(MxcheckGateway, FailsOnBrokenFiles)
{
    MX_SKIP_IF_NO_FORK();
    const QString data = kData + QStringLiteral("/gateway/");
    struct Case
    {
        const char *name;
        const char *file;
        QByteArray content; // empty: the file is missing
        QStringList expected;
    } cases[] = {
        {"variables not well formed", "VarList.xml", edited(data + QStringLiteral("VarList.xml"), "</VarList>", "</Var>"),
         {QStringLiteral("  VarList.xml: FAILED\n"), QStringLiteral("warning: VarList.xml: Line "),
          QStringLiteral("/VarList.xml could not be used (see its warnings)\n"), QStringLiteral("groups (2)")}},
        {"alarm list of another kind", "AlmList.xml", edited(data + QStringLiteral("AlmList.xml"), "AlmList>", "List>"),
         {QStringLiteral("warning: AlmList.xml: The file is not a almlist file\n")}},
        {"no link file", "gw1.xml", QByteArray(),
         {QStringLiteral("  gw1.xml: FAILED\n"), QStringLiteral("warning: gw1.xml: Line 0, column 0: "),
          QStringLiteral("error: gw1.xml: no ipAddress: the gateway has no data centre to connect to\n"),
          QStringLiteral("error: gw1.xml: iPort 0 is not a TCP port\n")}},
        {"groups of another kind", "DBList.xml", edited(data + QStringLiteral("DBList.xml"), "List>", "Groups>"),
         {QStringLiteral("warning: DBList.xml: The file is not a List file\n"), QStringLiteral("  VarList.xml: FAILED\n")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        box.copyConfigFrom(kData + QStringLiteral("/gateway"));
        // The file is removed from the copied set rather than written empty.
        if (c.content.isEmpty())
            QFile::remove(box.configDir() + QLatin1Char('/') + QString::fromLatin1(c.file));
        else
            box.writeConfig(QString::fromLatin1(c.file), c.content);
        const toolstest::Result r = check(QStringLiteral("gateway"), box.configDir(), QStringLiteral("gw1"));
        EXPECT_EQ(r.exitCode, 1) << r.out.toStdString();
        // The reader's own messages are part of the report, not printed ahead of it.
        EXPECT_TRUE(r.out.startsWith(QLatin1String("gateway configuration \"gw1\" in "))) << r.out.toStdString();
        for (const QString &e : c.expected)
            EXPECT_TRUE(r.out.contains(e)) << e.toStdString() << "\n" << r.out.toStdString();
        // Only the prefix is matched, so any number of errors passes.
        EXPECT_TRUE(r.out.contains(QLatin1String("\nresult: FAILED, "))) << r.out.toStdString();
    }
}

// Checks exit codes: 0 for help, printed on stdout. Unknown kinds and missing arguments give 2,
// with the usage text on stderr.
TEST(MxcheckFrontEnd, HelpAndArguments)
{
    MX_SKIP_IF_NO_FORK();
    toolstest::Result r = toolstest::run(QStringLiteral("tools/mxcheck/mxcheck"), {QStringLiteral("--help")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.contains(QLatin1String("Usage: mxcheck gateway DIR NAME"))) << r.out.toStdString();

    // "router" is no kind the front end knows, so it prints usage to stderr and exits 2.
    r = toolstest::run(QStringLiteral("tools/mxcheck/mxcheck"), {QStringLiteral("router"), QStringLiteral("x")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains(QLatin1String("Usage: mxcheck gateway DIR NAME")));

    // Each kind accepts --help after the kind and rejects a DIR given without NAME.
    for (const char *kind : {"gateway", "driver"}) {
        SCOPED_TRACE(kind);
        r = toolstest::run(QStringLiteral("tools/mxcheck/mxcheck"), {QLatin1String(kind), QStringLiteral("--help")});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(r.out.contains(QLatin1String("Usage:"))) << r.out.toStdString();
        // Only DIR is given, so the "give DIR and NAME" message is expected on stderr.
        r = toolstest::run(QStringLiteral("tools/mxcheck/mxcheck"), {QLatin1String(kind), QStringLiteral("/tmp")});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(QLatin1String("give DIR and NAME"))) << r.err.toStdString();
    }
}
