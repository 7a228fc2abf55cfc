// mxcheck-driver: reads a field driver's run configuration and register file with the
// driver's own parser and prints what the driver will do: the serial line, the read
// requests it polls (frames, reply lengths, the registers each one serves), the
// registers control commands may write, the device-status items, and every warning.
// Exits 1 when the driver could not work from it. See --help.
//
// The driver's configuration class shares its name with the gateway's: this program
// links the driver's code only.
#include "checkreport.h"
#include "domparser.h"
#include "ramrt.h"
#include "serial.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDomDocument>
#include <QDomElement>
#include <QHash>
#include <QSet>
#include <cstdio>

namespace {

// The register file's data type names, in code order 1..12.
const char16_t *const kDataTypeNames[] = {
    u"Bit1位开关量",        u"Byte8位无符号数",     u"Short16位有符号数",   u"Word16位无符号数",
    u"Float单精度浮点数",   u"Dword32位无符号数",   u"Long32位有符号数",    u"Float单精度浮点数_1",
    u"Dword32位无符号数_1", u"Long32位有符号数_1",  u"Float单精度浮点数_2", u"Double双精度浮点数",
};
const char16_t *const kRegTypeNames[] = {u"DO线圈", u"DI离散输入寄存器", u"AO保持寄存器", u"AI输入寄存器"};
// The parity names accepted in sVerifyBit; a value that matches none of them draws a warning.
const char16_t *const kParityNames[] = {u"无校验", u"偶校验", u"奇校验", u"固定1校验", u"固定0校验"};
// Indexed by QDomParser::parityCode, so the entries follow that code's order.
const char *const kParityMeaning[] = {"no parity", "even parity", "odd parity", "mark parity", "space parity"};
// Indexed by the read function code minus one, for codes 1..4.
const char *const kReadNames[] = {"read coils", "read discrete inputs", "read holding registers",
                                  "read input registers"};
// The object a write-table entry addresses, indexed by its regType minus one.
const char *const kObjectNames[] = {"coil", "discrete input", "holding register", "input register"};

QString quoted(const QString &s)
{
    return QLatin1Char('"') + s + QLatin1Char('"');
}

// Asks the parser for the code of each table name, so the name printed is the one the parser maps
// to that code; an unmatched code prints as "type N".
QString dataTypeName(int code)
{
    for (const char16_t *n : kDataTypeNames) {
        const QString name = QString::fromUtf16(n);
        if (QDomParser::dataTypeCode(name) == code)
            return name;
    }
    return QStringLiteral("type %1").arg(code);
}

// An exact match against the table; checkRawRegisters uses it to report dtype names that the
// parser accepts without a word.
bool knownDataType(const QString &name)
{
    for (const char16_t *n : kDataTypeNames) {
        if (name == QStringView(n))
            return true;
    }
    return false;
}

// Upper-case hex bytes separated by spaces; for example, bytes 1, 3 and 0 give "01 03 00".
QString hexBytes(const unsigned char *b, int n)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(b), n).toHex(' ').toUpper());
}

// Checks the driver NAME in DIR. The parser holds everything read, and the report collects what
// gets printed. The report is a member, so its message handler catches the parser's qWarning
// output for the whole check.
class DriverCheck
{
public:
    DriverCheck(const QString &dir, const QString &name) : dir(dir), name(name) {}

    int run();

private:
    bool readRunConfiguration();
    void readRegisters();
    void describeRequests();
    void describeWrites();
    void describeStatus();
    void checkRawRegisters();

    QString dir;
    QString name;
    QDomParser parser;
    CheckReport report;
    // Set only when the register file was read; checkRawRegisters does nothing otherwise.
    bool registersRead = false;
};

int DriverCheck::run()
{
    report.section(QStringLiteral("field driver configuration %1 in %2").arg(quoted(name), dir));
    // The driver reads the register file only when the run configuration is usable.
    if (readRunConfiguration()) {
        // readRegisters calls initRequestReg, and the describe steps after it read the parser's
        // request, write and status lists.
        readRegisters();
        describeRequests();
        describeWrites();
        describeStatus();
        checkRawRegisters();
    }
    // finish runs even when the run configuration failed, so the file result and its error still
    // get printed.
    return report.finish();
}

bool DriverCheck::readRunConfiguration()
{
    const QString file = name + QStringLiteral(".xml");
    // Warnings caught while the parser reads are prefixed with the file name; the context is
    // cleared right after, so later findings name their own file.
    report.setContext(file);
    const bool ok = parser.readCommLinkLayer(dir, name);
    report.setContext(QString());
    report.section(QStringLiteral("files:"));
    report.line(QStringLiteral("%1: %2").arg(file, ok ? QStringLiteral("ok") : QStringLiteral("FAILED")));
    if (!ok) {
        report.error(QStringLiteral("%1/%2 could not be used (see its warnings): the driver does not start").arg(dir, file));
        return false;
    }
    return true;
}

void DriverCheck::readRegisters()
{
    const QString runFile = name + QStringLiteral(".xml");
    const QString file = name + QStringLiteral("_Reg.xml");
    report.setContext(file);
    const bool ok = parser.readCommLinkLayer_Reg(dir, name);
    registersRead = ok;
    report.setContext(QString());
    // Called whatever ok is, before the request list is described.
    parser.initRequestReg();
    report.line(QStringLiteral("%1: %2").arg(file, ok ? QStringLiteral("ok") : QStringLiteral("FAILED")));
    if (!ok)
        report.error(QStringLiteral("%1/%2 could not be used (see its warnings): the driver polls nothing").arg(dir, file));

    // The serial line, as CCom sets it up.
    report.section(QStringLiteral("serial line:"));
    // Takes the text after "COM": "COM2" gives "2" and port 2. Without that prefix, mid(3) still
    // drops three characters, and toInt gives 0 for text that is not a number.
    const QString comNumber = parser.sComNum.mid(3).trimmed();
    const int port = comNumber.toInt();
    // The device path is still printed from port, so the warning names the device that the text
    // yields.
    if (!parser.sComNum.startsWith(QLatin1String("COM")) || !checktext::isInteger(comNumber) || port < 0)
        report.warn(QStringLiteral("%1: sComNum %2 is not COM<n>: the driver opens /dev/ttySAC%3")
                        .arg(runFile, quoted(parser.sComNum))
                        .arg(port));
    // parityCode decides which value is used and shown; the loop below only checks whether the
    // text exactly matches a known name.
    const int parity = QDomParser::parityCode(parser.sVerifyBit);
    bool parityKnown = false;
    for (const char16_t *p : kParityNames)
        parityKnown = parityKnown || parser.sVerifyBit == QStringView(p);
    if (!parityKnown)
        report.warn(QStringLiteral("%1: sVerifyBit %2 is none of the parity names: no parity")
                        .arg(runFile, quoted(parser.sVerifyBit)));
    static const char *const kStop[] = {"1 stop bit", "1.5 stop bits", "2 stop bits"};
    QString stop = QStringLiteral("stop bit code %1").arg(parser.iStopBit);
    // Codes 0..2 map to kStop; any other code keeps the "stop bit code N" text and is warned
    // about.
    if (parser.iStopBit >= 0 && parser.iStopBit <= 2)
        stop = QString::fromLatin1(kStop[parser.iStopBit]);
    else
        report.warn(QStringLiteral("%1: iStopBit %2 is not 0 (one), 1 (one and a half) or 2 (two)")
                        .arg(runFile)
                        .arg(parser.iStopBit));
    if (parser.iDataBit < 5 || parser.iDataBit > 8)
        report.warn(QStringLiteral("%1: iDataBit %2 is not 5..8").arg(runFile).arg(parser.iDataBit));
    report.line(QStringLiteral("/dev/ttySAC%1 (sComNum %2), %3 baud, %4 data bits, %5, %6")
                    .arg(port)
                    .arg(quoted(parser.sComNum))
                    .arg(parser.iBaudRate)
                    .arg(parser.iDataBit)
                    .arg(QLatin1String(kParityMeaning[parity]), stop));
    // A negative result from getBaudRate means the speed is unsupported; among the line settings,
    // only this one counts as an error.
    if (CSerial::getBaudRate(parser.iBaudRate) < 0)
        report.error(QStringLiteral("%1: iBaudRate %2 is not a speed the line supports: the driver does not start")
                         .arg(runFile)
                         .arg(parser.iBaudRate));

    // Timeouts under 10 ms are shown as 10; for example, iTimeOut 3 prints 10 and draws the
    // warning below.
    const int timeout = qMax(parser.iTimeOut, 10);
    report.line(QStringLiteral("reply timeout %1 ms, one request every %2 ms (cycTime) or as long as an exchange takes")
                    .arg(timeout)
                    .arg(parser.cycTime));
    if (parser.iTimeOut < 10)
        report.warn(QStringLiteral("%1: iTimeOut %2 ms is raised to 10 ms").arg(runFile).arg(parser.iTimeOut));
    if (parser.cycTime <= 0)
        report.warn(QStringLiteral("%1: cycTime %2: the driver polls without pause").arg(runFile).arg(parser.cycTime));

    // maxWords and maxBits are derived by the parser from frameLen; zero or fewer words means no
    // request can hold a register.
    const int words = parser.maxWords();
    if (words > 0)
        report.line(QStringLiteral("frameLen %1: a request reads at most %2 registers or %3 coils or inputs")
                        .arg(parser.frameLen)
                        .arg(words)
                        .arg(parser.maxBits()));
    else
        report.warn(QStringLiteral("%1: frameLen %2 leaves no room for a register: every register is read on its own")
                        .arg(runFile)
                        .arg(parser.frameLen));

    // rmtPort is an offset: rmtPort 10 gives port 5012. The range test warns for rmtPort below
    // -5001 or above 60533.
    const int wanted = parser.rmtPort + 5002;
    report.line(QStringLiteral("debug monitor on port %1 (rmtPort %2 + 5002)").arg(wanted).arg(parser.rmtPort));
    if (wanted < 1 || wanted > 65535)
        report.warn(QStringLiteral("%1: rmtPort %2 + 5002 = %3 is not a TCP port").arg(runFile).arg(parser.rmtPort).arg(wanted));
}

void DriverCheck::describeRequests()
{
    const int n = static_cast<int>(parser.requestList.size());
    report.section(QStringLiteral("read requests (%1), one per tick in this order:").arg(n));
    if (n == 0)
        report.warn(QStringLiteral("no register is polled"));
    // Counts, for each item index, how many polled entries store into it; this feeds the duplicate
    // and status-clash warnings below.
    QHash<int, int> itemWriters; // item -> polled registers writing it
    for (int r = 0; r < n; ++r) {
        const structReg &q = parser.requestList.at(r);
        const int type = q.regType;
        // Function codes outside 1..4 have no name in kReadNames and are printed by number.
        const QString what = type >= 1 && type <= 4 ? QLatin1String(kReadNames[type - 1])
                                                    : QStringLiteral("function %1").arg(type);
        report.line(QStringLiteral("request %1: slave %2 %3 (function %4) address %5 quantity %6")
                        .arg(r)
                        .arg(q.slaveId)
                        .arg(what)
                        .arg(type)
                        .arg(q.startAddress)
                        .arg(q.quantity));
        // Shows the first 8 bytes of requestFrame together with the expected reply length.
        report.detail(QStringLiteral("frame %1, reply %2 bytes").arg(hexBytes(q.requestFrame, 8)).arg(q.replyLength));
        // Functions 1 and 2 return bits, so their entries are printed without scale, bit or
        // limits.
        const bool bits = type == 1 || type == 2;
        for (const requestEntry &e : q.entries) {
            // The address shown is the request start plus the entry's word offset; for example,
            // start 100 with offset 3 prints "address 103 (+3)".
            QString text = QStringLiteral("address %1 (+%2) %3 -> item %4")
                               .arg(q.startAddress + e.wordOffset)
                               .arg(e.wordOffset)
                               .arg(dataTypeName(e.dataType))
                               .arg(e.index);
            if (bits) {
                text += QStringLiteral(", one bit");
            } else {
                text += QStringLiteral(", k %1, zero %2").arg(checktext::number(e.k), checktext::number(e.zero));
                // Data type code 1 takes a single bit of the register, so its bit number is shown.
                if (e.dataType == 1)
                    text += QStringLiteral(", bit %1").arg(e.bit);
                if (e.hasMin)
                    text += QStringLiteral(", min %1").arg(e.min);
                if (e.hasMax)
                    text += QStringLiteral(", max %1").arg(e.max);
            }
            report.detail(text);
            itemWriters[e.index] += 1;
        }
    }
    // QHash iteration order is unspecified, so these warnings may come out in a different order
    // between runs.
    for (auto it = itemWriters.constBegin(); it != itemWriters.constEnd(); ++it) {
        if (it.value() > 1)
            report.warn(QStringLiteral("item %1 is written by %2 polled registers: the last one read wins")
                            .arg(it.key())
                            .arg(it.value()));
    }
    for (const structStatu &s : std::as_const(parser.statusList)) {
        if (itemWriters.contains(s.index))
            report.warn(QStringLiteral("item %1 is both a polled register and the status item of slave %2")
                            .arg(s.index)
                            .arg(s.id));
    }
}

void DriverCheck::describeWrites()
{
    report.section(QStringLiteral("writable registers (%1), for control commands:").arg(parser.writeTable.size()));
    // Item indexes already listed; every later entry with the same index is warned about.
    QSet<int> seen;
    for (const structTable &t : std::as_const(parser.writeTable)) {
        const int type = t.regType;
        QString how;
        // Only coils (1) and holding registers (3) are writable, using the Modbus single and
        // multiple write function codes.
        if (type == 1)
            how = QStringLiteral("one value: function 5, several: function 15");
        else if (type == 3)
            how = QStringLiteral("one value: function 6, several: function 16");
        else
            how = QStringLiteral("cannot be written: commands are refused");
        report.line(QStringLiteral("item %1: slave %2 %3 %4: %5")
                        .arg(t.index)
                        .arg(t.id)
                        .arg(type >= 1 && type <= 4 ? QLatin1String(kObjectNames[type - 1]) : QStringLiteral("register"))
                        .arg(t.add)
                        .arg(how));
        if (type == 2 || type == 4)
            report.warn(QStringLiteral("item %1: %2 cannot be written; give it rtype %3")
                            .arg(t.index)
                            .arg(QLatin1String(type == 2 ? "discrete inputs" : "input registers"),
                                 quoted(QStringLiteral("只读"))));
        if (seen.contains(t.index))
            report.warn(QStringLiteral("item %1 names several writable registers: commands write the first").arg(t.index));
        seen.insert(t.index);
    }
}

void DriverCheck::describeStatus()
{
    report.section(QStringLiteral("device-status items (%1):").arg(parser.statusList.size()));
    // Slave ids that have at least one read request; a status item for any other slave is warned
    // about.
    QSet<int> slaves;
    for (const structReg &q : std::as_const(parser.requestList))
        slaves.insert(q.slaveId);
    QSet<int> seen;
    for (const structStatu &s : std::as_const(parser.statusList)) {
        report.line(QStringLiteral("slave %1 -> item %2 (1 while it answers, 0 after four silent polls)").arg(s.id).arg(s.index));
        if (!slaves.contains(s.id))
            report.warn(QStringLiteral("status item %1: slave %2 has no polled register, so the item never changes")
                            .arg(s.index)
                            .arg(s.id));
        // A slave's second and later status items are each warned about.
        if (seen.contains(s.id))
            report.warn(QStringLiteral("slave %1 has several status items: only the first is kept up").arg(s.id));
        seen.insert(s.id);
        if (s.index < 0 || s.index >= ramlayout::kItemCount)
            report.warn(QStringLiteral("status item %1 of slave %2 is outside 0..%3").arg(s.index).arg(s.id).arg(ramlayout::kItemCount - 1));
    }
}

void DriverCheck::checkRawRegisters()
{
    // What the parser takes silently: unknown type names, absent scale factors, limits
    // that are not numbers.
    if (!registersRead)
        return; // the parser has said why
    QDomDocument doc;
    const QString file = name + QStringLiteral("_Reg.xml");
    // Loads the register file again, apart from the parser, and skips the pass if it does not load
    // or its root element is not named NAME.
    if (!QDomParser::loadDocument(dir + QLatin1Char('/') + file, &doc) || doc.documentElement().tagName() != name)
        return;
    for (QDomElement e = doc.documentElement().firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        const QString where = QStringLiteral("%1 line %2").arg(file).arg(e.lineNumber());
        const QString reg = e.attribute(QStringLiteral("reg"));
        // Status entries and unknown register kinds are skipped here, since the parser handles
        // them.
        if (QDomParser::isStatusReg(reg))
            continue;
        const int type = QDomParser::regTypeCode(reg);
        if (type == 0)
            continue; // skipped with a warning by the parser
        const QString dtype = e.attribute(QStringLiteral("dtype"));
        // An unknown dtype is reported as read with data type code 5, the two-register type named
        // by dataTypeName(5).
        if (!knownDataType(dtype))
            report.warn(where + QStringLiteral(": dtype %1 is unknown: read as %2 (two registers)")
                                    .arg(quoted(dtype), dataTypeName(5)));
        bool ok = false;
        // The index must be a whole number within 0..kItemCount-1; text such as "a" or "-1" is
        // warned about.
        const int index = e.attribute(QStringLiteral("index")).trimmed().toInt(&ok);
        if (!ok || index < 0 || index >= ramlayout::kItemCount)
            report.warn(where + QStringLiteral(": index %1 is not an item 0..%2: the value goes nowhere")
                                    .arg(quoted(e.attribute(QStringLiteral("index"))))
                                    .arg(ramlayout::kItemCount - 1));
        if (type == 1 || type == 2)
            continue; // bits are stored as they are: no scale, no limits
        // Except for entries with the rtype tested here, a missing k gives a scale of 0, so the
        // item stays at zero; the warning quotes the zero attribute, which defaults to "0".
        if (e.attribute(QStringLiteral("rtype")) != QStringView(u"只写") && !e.hasAttribute(QStringLiteral("k")))
            report.warn(where + QStringLiteral(": no k: the scale factor is 0, so item %1 always reads zero (%2)")
                                    .arg(index)
                                    .arg(e.attribute(QStringLiteral("zero"), QStringLiteral("0"))));
        // Each of the four attributes, when present, must parse as a double after trimming: " 1.5
        // " passes and "1,5" is warned about.
        for (const char *limit : {"min", "max", "k", "zero"}) {
            const QString text = e.attribute(QLatin1String(limit));
            if (!text.isEmpty()) {
                bool number = false;
                text.trimmed().toDouble(&number);
                if (!number)
                    report.warn(where + QStringLiteral(": %1 %2 is not a number: read as 0").arg(QLatin1String(limit), quoted(text)));
            }
        }
        // For data type code 1, offsetadd must be empty or a whole number 0..15; for example, "16"
        // or "x" is warned about.
        if (QDomParser::dataTypeCode(dtype) == 1) {
            const QString bit = e.attribute(QStringLiteral("offsetadd"));
            int b = 0;
            if (!bit.isEmpty() && (!checktext::isInteger(bit, &b) || b < 0 || b > 15))
                report.warn(where + QStringLiteral(": offsetadd %1 is not a bit 0..15: the value reads 0").arg(quoted(bit)));
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("mxcheck-driver"));

    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral(
        "Checks a field driver configuration with the driver's own reader: DIR holds\n"
        "NAME.xml (line settings) and NAME_Reg.xml (registers), NAME being the name the\n"
        "driver is started under. Prints the serial line, the read requests in polling\n"
        "order with their frames, reply lengths and the registers each one serves, the\n"
        "writable registers, the device-status items, then every warning and error.\n"
        "Opens no serial line and writes nothing.\n"
        "Example: mxcheck-driver /home/mxstor/mxfiles meter1\n"
        "Exit status: 0 usable (warnings allowed), 1 errors, 2 bad arguments."));
    cli.addHelpOption();
    cli.addPositionalArgument(QStringLiteral("DIR"), QStringLiteral("Directory of the configuration files."));
    cli.addPositionalArgument(QStringLiteral("NAME"), QStringLiteral("Program name of the driver."));
    // process handles --help itself; after that, anything other than exactly two positional
    // arguments exits with status 2.
    cli.process(app);
    const QStringList args = cli.positionalArguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "mxcheck-driver: give DIR and NAME (see --help)\n");
        return CheckReport::BadArguments;
    }
    // The check, and with it the report's message handler, lives until main returns the status
    // from finish.
    DriverCheck check(args.at(0), args.at(1));
    return check.run();
}
