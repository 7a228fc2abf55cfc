// mxcheck-gateway: reads a gateway's configuration with the gateway's own parser and
// prints what the gateway will do with it: the link, the ids its frames carry, the
// schedule, the groups with their variables and status items, the relate groups, and
// every warning. Exits 1 when the gateway could not work from it. See --help.
//
// The gateway's configuration class shares its name with the field driver's: this
// program links the gateway's code only.
#include "checkreport.h"
#include "domparser.h"
#include "g_06.h"
#include "g_11.h"
#include "g_define.h"
#include "livedata.h"
#include "ramrt.h"
#include "upframe.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTextCodec>
#include <cstdio>

namespace {

// The VarList.xml `type` texts in Unicode: analog quantity, digital quantity.
const QString kAnalogType = QString::fromUtf8("\xE6\xA8\xA1\xE6\x8B\x9F\xE9\x87\x8F");
const QString kDigitalType = QString::fromUtf8("\xE6\x95\xB0\xE5\xAD\x97\xE9\x87\x8F");

// Most records a group frame can hold: 27 + 13 x 312 = 4083 bytes.
constexpr int kMaxRecords = (realdata::kMaxFrameLength - realdata::kEmptyFrame) / realdata::kRecordSize;

// Shows the bytes a frame carries for an id. G_Define::DectoBCD writes value into a zeroed buffer
// of `bytes` bytes, which is then printed as spaced upper-case hex. checkIds asks for 4 bytes for
// the building and 2 for the gateway.
QString bcdText(int value, int bytes)
{
    QByteArray b(bytes, '\0');
    G_Define::DectoBCD(value, reinterpret_cast<unsigned char *>(b.data()), bytes);
    return QString::fromLatin1(b.toHex(' ').toUpper());
}

// Used around every name, id and value in the report, so an empty or blank-padded value stays
// visible.
QString quoted(const QString &s)
{
    return QLatin1Char('"') + s + QLatin1Char('"');
}

// VarList.xml as written, for what the parser leaves out without a word (variables
// without a note or without a group). Decoded by its declared encoding, as the
// gateway does; false when it cannot be read (the parser has said why).
bool loadRaw(const QString &path, QDomDocument *doc)
{
    // Failure here adds nothing to the report. checkRawVariables then returns, and it only runs
    // after the parser has accepted this file.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // Reading one byte past the limit tells an oversized file apart from one exactly at
    // QDomParser::kMaxFileBytes without loading the rest of it. An oversized file is refused here
    // too.
    const QByteArray raw = f.read(static_cast<qint64>(QDomParser::kMaxFileBytes) + 1);
    if (raw.size() > QDomParser::kMaxFileBytes)
        return false;
    // Only a declaration at the very start of the file is searched, within its first 1024 bytes
    // read as Latin-1, which is enough for an ASCII encoding name. The captured name must begin
    // with a letter.
    static const QRegularExpression encodingPattern(
        QStringLiteral("^<\\?xml[^>]*encoding\\s*=\\s*[\"']([A-Za-z][A-Za-z0-9._-]*)[\"']"));
    const QRegularExpressionMatch m = encodingPattern.match(QString::fromLatin1(raw.left(1024)));
    // A declared name Qt has no codec for gives nullptr. The raw bytes then go to QDomDocument,
    // which picks the encoding itself, as it does for a file without a declaration.
    QTextCodec *codec = m.hasMatch() ? QTextCodec::codecForName(m.captured(1).toLatin1()) : nullptr;
    if (codec)
        return static_cast<bool>(doc->setContent(codec->toUnicode(raw), true));
    return static_cast<bool>(doc->setContent(raw, true));
}

// Runs the gateway's own readers over one directory and writes what the gateway would make of the
// result into a CheckReport. run() is the only entry point and calls each step once, in a fixed
// order.
class GatewayCheck
{
public:
    GatewayCheck(const QString &dir, const QString &name) : dir(dir), name(name) {}

    int run();

private:
    void readFiles();
    void describeLink();
    void describeSchedule();
    void describeGroups();
    void describeRelateGroups();
    void describeAlarmsAndLinks();
    void checkIds();
    void checkRawVariables();

    QString dir;
    QString name;
    // Filled by readFiles. Every later step reads from it, and only checkRawVariables opens a file
    // again.
    QDomParser parser;
    CheckReport report;
    // Set by readFiles. checkRawVariables runs only when the parser accepted VarList.xml.
    bool varListRead = false;
};

// readFiles must come first because every later step reads the parser's fields, and the sections
// print in the order of the calls. The value of report.finish is the process's exit status.
int GatewayCheck::run()
{
    report.section(QStringLiteral("gateway configuration %1 in %2").arg(quoted(name), dir));
    readFiles();
    describeLink();
    checkIds();
    describeSchedule();
    describeGroups();
    describeRelateGroups();
    describeAlarmsAndLinks();
    if (varListRead)
        checkRawVariables();
    return report.finish();
}

void GatewayCheck::readFiles()
{
    // The readers of the gateway's start-up, in its order: groups and alarm entries must
    // exist before the variables are placed into them. The start-up's own log lines go
    // to the device's log file, which a check must not touch, hence not
    // initDataXMLList itself.
    report.section(QStringLiteral("files:"));
    // For example, NAME "gateway" reads gateway.xml from DIR.
    const QString linkFile = name + QStringLiteral(".xml");
    // The name the gateway runs under is handed to the parser before any reader runs.
    parser.programName = name;
    // Each reader runs with the file name as the report's context, so the warnings it raises name
    // that file, and the context is cleared afterwards. A failed read adds an error but does not
    // stop the later readers, so one run lists the problems of every file.
    auto read = [this](const QString &file, const std::function<bool()> &reader) {
        report.setContext(file);
        const bool ok = reader();
        report.setContext(QString());
        report.line(QStringLiteral("%1: %2").arg(file, ok ? QStringLiteral("ok") : QStringLiteral("FAILED")));
        if (!ok)
            report.error(QStringLiteral("%1/%2 could not be used (see its warnings)").arg(dir, file));
        return ok;
    };
    read(linkFile, [&] { return parser.readEtherNetLinkLayer(dir, linkFile); });
    read(QStringLiteral("LinkList.xml"), [&] { return parser.readDriverLinkList(dir, QStringLiteral("LinkList.xml")); });
    read(QStringLiteral("XMLConfig.xml"), [&] { return parser.readXMLConfig(dir, QStringLiteral("XMLConfig.xml")); });
    read(QStringLiteral("AlmList.xml"), [&] {
        bool ok = false;
        // This reader reports its problems on standard output.
        report.captureStdout([&] { ok = parser.readAlarmListXml(dir, QStringLiteral("AlmList.xml")); });
        return ok;
    });
    const bool groupsRead = read(QStringLiteral("DBList.xml"),
                                 [&] { return parser.readDBListXml(dir, QStringLiteral("DBList.xml")); });
    // A failed DBList.xml read already carries an error. This warning is only for a file that was
    // read but holds no groups.
    if (groupsRead && parser.groupList.isEmpty())
        report.warn(QStringLiteral("DBList.xml: no groups, so VarList.xml cannot place any variable"));
    // The result decides whether checkRawVariables runs at the end. The reader gets
    // parser.meterBase as the earlier readers left it.
    varListRead = read(QStringLiteral("VarList.xml"),
                       [&] { return parser.readVarListXml(dir, QStringLiteral("VarList.xml"), parser.meterBase); });
    // Called after all readers, whatever their results, and before any description reads the
    // parser.
    parser.merageRelateVarlistToGroup();
}

void GatewayCheck::describeLink()
{
    report.section(QStringLiteral("upstream link:"));
    // trimmed() makes a whitespace-only address count as missing.
    if (parser.ipAddress.trimmed().isEmpty())
        report.error(QStringLiteral("%1.xml: no ipAddress: the gateway has no data centre to connect to").arg(name));
    // Anything outside 1..65535 is an error, so the exit status becomes 1.
    if (parser.iPort < 1 || parser.iPort > 65535)
        report.error(QStringLiteral("%1.xml: iPort %2 is not a TCP port").arg(name).arg(parser.iPort));
    report.line(QStringLiteral("data centre %1:%2").arg(parser.ipAddress).arg(parser.iPort));
    report.line(QStringLiteral("start-up wait %1 s (stateVar)").arg(parser.stateVar));

    // G_Main listens on the low 16 bits of rmtPort + 5002.
    const int wanted = parser.rmtPort + 5002;
    // Examples: rmtPort 0 gives 5002. rmtPort 60600 gives 65602, whose low 16 bits are 66, so the
    // warning names port 66. rmtPort 60534 gives 65536, whose low bits are 0, reported as any free
    // port.
    const int port = wanted & 0xFFFF;
    report.line(QStringLiteral("debug monitor on port %1 (rmtPort %2 + 5002)").arg(port).arg(parser.rmtPort));
    if (wanted != port || port == 0)
        report.warn(QStringLiteral("%1.xml: rmtPort %2 + 5002 = %3 is not a TCP port; the monitor listens on %4")
                        .arg(name)
                        .arg(parser.rmtPort)
                        .arg(wanted)
                        .arg(port == 0 ? QStringLiteral("any free port") : QString::number(port)));
    // Only the exact value 1 selects the compressing path; every other value is reported as
    // sending frames unchanged.
    report.line(parser.ctlVar == 1 ? QStringLiteral("frames go out through the compressing send path (ctlVar 1)")
                                   : QStringLiteral("frames go out as they are (ctlVar %1)").arg(parser.ctlVar));

    // A positive cycTime means the gateway sends live data on its own timer. Zero or a negative
    // value leaves it to the centre's start and stop calls, always at livedata::kMinInterval.
    if (parser.cycTime > 0) {
        // The interval shown is never below kMinInterval; a smaller cycTime is shown raised and is
        // also warned about below.
        const int ms = qMax(parser.cycTime, static_cast<int>(livedata::kMinInterval));
        report.line(QStringLiteral("live data (0x08): every %1 ms while logged in; the centre's calls are ignored")
                        .arg(ms));
        if (parser.cycTime < livedata::kMinInterval)
            report.warn(QStringLiteral("%1.xml: cycTime %2 ms is raised to %3 ms")
                            .arg(name)
                            .arg(parser.cycTime)
                            .arg(livedata::kMinInterval));
    } else {
        report.line(QStringLiteral("live data (0x08): every %1 ms between the centre's start and stop calls")
                        .arg(livedata::kMinInterval));
    }
}

// upframe::idValue gives the number the frames are built from. Each id is shown as that number, as
// the bytes bcdText gives for it, and as the text written in XMLConfig.xml.
void GatewayCheck::checkIds()
{
    report.section(QStringLiteral("identity:"));
    const int building = upframe::idValue(parser.buildingid);
    const int gateway = upframe::idValue(parser.gatewayid);
    report.line(QStringLiteral("building %1, frame bytes %2 (buildingid %3)")
                    .arg(building)
                    .arg(bcdText(building, 4), quoted(parser.buildingid)));
    report.line(QStringLiteral("gateway %1, frame bytes %2 (gatewayid %3)")
                    .arg(gateway)
                    .arg(bcdText(gateway, 2), quoted(parser.gatewayid)));
    // A text that is not an integer is warned as carrying 0. An integer outside 0..max, meaning
    // more digits than the field holds or a minus sign, is warned with the bytes that value would
    // produce: digits / 2 bytes, so 4 for the 8-digit building id and 2 for the 4-digit gateway
    // id.
    auto checkId = [this](const QString &key, const QString &text, int value, int digits, int max) {
        if (!checktext::isInteger(text))
            report.warn(QStringLiteral("XMLConfig.xml: %1 %2 is not a number: frames carry 0")
                            .arg(key, quoted(text)));
        else if (value < 0 || value > max)
            report.warn(QStringLiteral("XMLConfig.xml: %1 %2 has more than %3 digits or a sign: frames carry %4")
                            .arg(key, quoted(text))
                            .arg(digits)
                            .arg(bcdText(value, digits / 2)));
    };
    checkId(QStringLiteral("buildingid"), parser.buildingid, building, 8, 99999999);
    checkId(QStringLiteral("gatewayid"), parser.gatewayid, gateway, 4, 9999);
    // An empty meternum raises nothing; only a non-empty text that is not an integer is warned.
    if (!parser.meternum.isEmpty() && !checktext::isInteger(parser.meternum))
        report.warn(QStringLiteral("XMLConfig.xml: meternum %1 is not a number: the meter base is 0")
                        .arg(quoted(parser.meternum)));
}

void GatewayCheck::describeSchedule()
{
    // A cyctime that is not a number becomes 0 through toInt.
    const int cycle = parser.cyctime.toInt();
    const QList<_taskList> tasks = QDomParser::buildTaskList(cycle);
    // Only the tasks of hour 0 are listed, as the minutes every hour repeats, while tasks.size()
    // counts the whole day.
    QStringList minutes;
    for (const _taskList &t : tasks) {
        if (t.hour == 0)
            minutes << QStringLiteral("%1").arg(t.minute, 2, 10, QLatin1Char('0'));
    }
    report.section(QStringLiteral("periodic report (0x06):"));
    report.line(QStringLiteral("every %1 minutes (cyctime): at minutes %2 of every hour, %3 walks over the groups a day")
                    .arg(parser.cyctime, minutes.join(QLatin1Char(' ')))
                    .arg(tasks.size()));
    report.line(QStringLiteral("data numbers are item + meter base %1").arg(parser.meterBase));
    // The test cycle > 0 keeps 60 % cycle from dividing by zero. For cyctime 7: 59 / 7 = 8, and 8
    // x 7 = 56 is the last multiple below 60, so the gap reported is 60 - 56 = 4 minutes.
    if (cycle > 0 && 60 % cycle != 0)
        report.warn(QStringLiteral("XMLConfig.xml: cyctime %1 does not divide the hour: the last report of each hour "
                                   "comes %2 minutes before the next hour's first")
                        .arg(cycle)
                        .arg(60 - (59 / cycle) * cycle));
}

// Prints the groups in parser.groupList order with their variables and warns about groups and
// variables the gateway would skip. The sets names and itemOwner carry state across groups for the
// duplicate checks.
void GatewayCheck::describeGroups()
{
    report.section(QStringLiteral("groups (%1), reported in this order:").arg(parser.groupList.size()));
    QSet<QString> names;
    // Keeps the first group that listed each item. A later group reusing the item is warned about
    // against that first group, even if a second group reused it before; a repeat within one group
    // is not warned.
    QHash<int, QString> itemOwner; // item -> first group reporting it
    for (const group_data &g : std::as_const(parser.groupList)) {
        // A group's line is the note of its first variable, or "-" for an empty group.
        const QString line = g.vars.isEmpty() ? QStringLiteral("-") : g.vars.first().note;
        // Counts the variables realdata::isIncluded puts into the periodic frame. The periodic
        // checks below compare against this count, not g.vars.size().
        int periodic = 0;
        for (const _data_info &v : g.vars)
            periodic += realdata::isIncluded(v) ? 1 : 0;
        QString head = QStringLiteral("group %1: line %2, %3, %4 in the periodic report")
                           .arg(quoted(g.name), line, checktext::count(static_cast<int>(g.vars.size()), "variable",
                                                                        "variables"))
                           .arg(periodic);
        // A negative statusIndex means the group has no status item.
        head += g.statusIndex >= 0
                    ? QStringLiteral(", status item %1 (the group is left out while it holds 0)").arg(g.statusIndex)
                    : QStringLiteral(", no status item (always reported)");
        report.line(head);

        // names holds the groups seen so far, so the second and every later use of a name warns.
        if (names.contains(g.name))
            report.warn(QStringLiteral("DBList.xml: group %1 is named twice: variables go to the first").arg(quoted(g.name)));
        names.insert(g.name);
        // Because of the else-if, an empty group gets only the "no variables" warning, not the
        // periodic one as well.
        if (g.vars.isEmpty())
            report.warn(QStringLiteral("group %1 has no variables: it is never reported").arg(quoted(g.name)));
        else if (periodic == 0)
            report.warn(QStringLiteral("group %1 has no analog variable with a unit: no periodic report").arg(quoted(g.name)));
        // Periodic frames hold only the included variables, while live-data frames hold every
        // variable, hence two checks against the same kMaxRecords. For example, a group of 320
        // variables with 300 periodic passes this check and fails the next.
        if (periodic > kMaxRecords)
            report.warn(QStringLiteral("group %1 has %2 variables in the periodic report; a frame holds %3: it is never "
                                       "sent")
                            .arg(quoted(g.name))
                            .arg(periodic)
                            .arg(kMaxRecords));
        if (g.vars.size() > kMaxRecords)
            report.warn(QStringLiteral("group %1 has %2 variables; a live-data frame holds %3: it is left out of live "
                                       "data")
                            .arg(quoted(g.name))
                            .arg(g.vars.size())
                            .arg(kMaxRecords));
        // Checked only for non-empty groups, since an empty one shows "-".
        if (!g.vars.isEmpty() && !checktext::isInteger(line))
            report.warn(QStringLiteral("group %1: line %2 (note of its first variable) is not a number: frames carry 0")
                            .arg(quoted(g.name), quoted(line)));

        for (const _data_info &v : g.vars) {
            QString role;
            // The role is chosen in this order. A status unit wins over inclusion, so such a
            // variable is never called periodic here, and among status-unit variables only the one
            // whose index equals g.statusIndex is the status item. Of the excluded rest, an empty
            // unit reads "no unit" and any other unit reads "digital".
            if (v.unit.toInt() == realdata::kStatusUnit)
                role = v.index == g.statusIndex ? QStringLiteral("status item") : QStringLiteral("status unit, not the one used");
            else if (realdata::isIncluded(v))
                role = QStringLiteral("periodic as data number %1").arg(v.index + parser.meterBase);
            else if (v.unit.isEmpty())
                role = QStringLiteral("no unit: live data only");
            else
                role = QStringLiteral("digital: live data only");
            report.detail(QStringLiteral("item %1 unit %2 %3 %4: %5")
                              .arg(v.index)
                              .arg(v.unit.isEmpty() ? QStringLiteral("-") : v.unit, quoted(v.name), quoted(v.desc), role));
            // Item indexes must lie in 0..ramlayout::kItemCount - 1.
            if (v.index < 0 || v.index >= ramlayout::kItemCount)
                report.warn(QStringLiteral("variable %1: item %2 is outside 0..%3: it always reads 0")
                                .arg(quoted(v.name))
                                .arg(v.index)
                                .arg(ramlayout::kItemCount - 1));
            // A unit must be an integer in 0..999999; an empty unit passes.
            if (!v.unit.isEmpty() && (!checktext::isInteger(v.unit) || v.unit.toInt() < 0 || v.unit.toInt() > 999999))
                report.warn(QStringLiteral("variable %1: unit %2 does not fit 6 decimal digits").arg(quoted(v.name), quoted(v.unit)));
            // Only periodic variables carry a data number, item + meter base. For example, item 12
            // with meter base 999990 gives 1000002, one digit too many.
            if (realdata::isIncluded(v) && (v.index + parser.meterBase < 0 || v.index + parser.meterBase > 999999))
                report.warn(QStringLiteral("variable %1: data number %2 does not fit 6 decimal digits")
                                .arg(quoted(v.name))
                                .arg(v.index + parser.meterBase));
            if (itemOwner.contains(v.index) && itemOwner.value(v.index) != g.name)
                report.warn(QStringLiteral("item %1 is reported in groups %2 and %3")
                                .arg(v.index)
                                .arg(quoted(itemOwner.value(v.index)), quoted(g.name)));
            else
                itemOwner.insert(v.index, g.name);
        }
    }
}

// Prints one line per entry of parser.relateGroupList: its trigger, the captured items with their
// units, and the note of its first variable as the line.
void GatewayCheck::describeRelateGroups()
{
    report.section(QStringLiteral("relate groups (0x11) (%1):").arg(parser.relateGroupList.size()));
    for (const group_relate_data &r : std::as_const(parser.relateGroupList)) {
        QStringList items;
        int included = 0;
        for (const _data_info &v : r.vars) {
            items << QStringLiteral("%1 (unit %2)").arg(v.index).arg(v.unit.isEmpty() ? QStringLiteral("-") : v.unit);
            // relatedata::isIncluded decides which values a relate frame carries; a group with
            // none is warned about below.
            included += relatedata::isIncluded(v) ? 1 : 0;
            if (v.index < 0 || v.index >= ramlayout::kItemCount)
                report.warn(QStringLiteral("relate variable of trigger item %1: item %2 is outside 0..%3: it always "
                                           "reads 0")
                                .arg(r.triggerIndex)
                                .arg(v.index)
                                .arg(ramlayout::kItemCount - 1));
        }
        report.line(QStringLiteral("when item %1 becomes %2: capture and report items %3, line %4")
                        .arg(r.triggerIndex)
                        .arg(checktext::number(r.triggerValue), items.join(QStringLiteral(", ")),
                             r.vars.isEmpty() ? QStringLiteral("-") : r.vars.first().note));
        if (r.triggerIndex < 0 || r.triggerIndex >= ramlayout::kItemCount)
            report.warn(QStringLiteral("relate trigger item %1 is outside 0..%2: it never fires")
                            .arg(r.triggerIndex)
                            .arg(ramlayout::kItemCount - 1));
        if (included == 0)
            report.warn(QStringLiteral("relate group of trigger item %1 has no variable with a unit: its frames carry no "
                                       "values")
                            .arg(r.triggerIndex));
        // Gathers the trigger values of every variable in parser.relateVarList that shares this
        // trigger item. More than one distinct value is warned, and the group's own r.triggerValue
        // is named as the one that counts. The values are compared as floats, exactly.
        QSet<float> values;
        for (const _data_info &v : std::as_const(parser.relateVarList)) {
            if (v.triggerIndex == r.triggerIndex)
                values.insert(v.triggerValue);
        }
        if (values.size() > 1)
            report.warn(QStringLiteral("relate variables of trigger item %1 name different trigger values: the last one, "
                                       "%2, counts")
                            .arg(r.triggerIndex)
                            .arg(checktext::number(r.triggerValue)));
    }
}

// Lists the alarm entries and driver links as they were read. The only check is an alarm item
// whose unit is 0.
void GatewayCheck::describeAlarmsAndLinks()
{
    report.section(QStringLiteral("alarm items (%1):").arg(parser.alarmList.size()));
    for (const _alarmDataInfo &a : std::as_const(parser.alarmList)) {
        report.line(QStringLiteral("item %1 unit %2").arg(a.itemIndex).arg(a.unitNumber));
        if (a.unitNumber == 0)
            report.warn(QStringLiteral("AlmList.xml: item %1 is no variable with a unit: its unit is 0").arg(a.itemIndex));
    }
    report.section(QStringLiteral("driver links (%1):").arg(parser.driverLinkList.size()));
    for (const _driverLinkInfo &l : std::as_const(parser.driverLinkList))
        report.line(QStringLiteral("%1 %2 ramid %3").arg(l.linkType, quoted(l.linkName)).arg(l.ramId));
}

// Reads VarList.xml a second time, apart from the parser, to warn about variables the parser drops
// silently: no note, a zone naming no group, a func resembling TriggerUp, or an unknown type.
void GatewayCheck::checkRawVariables()
{
    QDomDocument doc;
    // Any failure just returns, since the parser has already reported this file's problems.
    if (!loadRaw(dir + QStringLiteral("/VarList.xml"), &doc))
        return;
    QSet<QString> groups;
    for (const group_data &g : std::as_const(parser.groupList))
        groups.insert(g.name);
    // Every child element of the root is taken as one variable, and QDomDocument's line number
    // locates it in the message.
    for (QDomElement e = doc.documentElement().firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        const QString where = QStringLiteral("VarList.xml line %1: variable %2")
                                  .arg(e.lineNumber())
                                  .arg(quoted(e.attribute(QStringLiteral("name"))));
        // A variable without a note gets only this warning; continue skips the later checks for
        // it.
        if (e.attribute(QStringLiteral("note")).isEmpty()) {
            report.warn(where + QStringLiteral(" has no note: it is ignored"));
            continue;
        }
        const QString func = e.attribute(QStringLiteral("func"));
        // The test is case-sensitive and by contains, so any func text holding TriggerUp is left
        // to the parser.
        if (func.contains(QLatin1String("TriggerUp")))
            continue; // relate variables belong to no group; a malformed call is reported by the parser
        // A func holding the word in another case, such as "triggerUp", fails the test above. It
        // is warned as an ordinary variable and then checked like one.
        if (func.contains(QLatin1String("triggerup"), Qt::CaseInsensitive))
            report.warn(where + QStringLiteral(": func %1 is not TriggerUp (the name is case-sensitive): an ordinary "
                                               "variable")
                                    .arg(quoted(func)));
        const QString zone = e.attribute(QStringLiteral("zone"));
        // An exact, case-sensitive comparison with the group names as the parser read them.
        if (!groups.contains(zone))
            report.warn(where + QStringLiteral(": zone %1 names no group of DBList.xml: it is never reported").arg(quoted(zone)));
        const QString type = e.attribute(QStringLiteral("type"));
        // Anything other than the two exact texts, including a missing attribute, is warned as
        // taken for digital.
        if (type != kAnalogType && type != kDigitalType)
            report.warn(where + QStringLiteral(": type %1 is neither %2 nor %3: taken as digital")
                                    .arg(quoted(type), quoted(kAnalogType), quoted(kDigitalType)));
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("mxcheck-gateway"));

    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral(
        "Checks a gateway configuration with the gateway's own reader: DIR holds NAME.xml\n"
        "(NAME is the name the gateway is started under), LinkList.xml, XMLConfig.xml,\n"
        "AlmList.xml, DBList.xml and VarList.xml. Prints the link, the ids the frames\n"
        "carry, the report schedule, the groups with their variables and status items,\n"
        "the relate groups, the alarm items, then every warning and error.\n"
        "Writes nothing, not even the gateway's log.\n"
        "Example: mxcheck-gateway /home/mxstor/mxfiles gateway\n"
        "Exit status: 0 usable (warnings allowed), 1 errors, 2 bad arguments."));
    cli.addHelpOption();
    cli.addPositionalArgument(QStringLiteral("DIR"), QStringLiteral("Directory of the configuration files."));
    cli.addPositionalArgument(QStringLiteral("NAME"), QStringLiteral("Program name of the gateway."));
    // process() handles --help and unknown options itself and ends the program there.
    cli.process(app);
    const QStringList args = cli.positionalArguments();
    // Exactly DIR and NAME are needed. Any other count exits with CheckReport::BadArguments before
    // anything is read.
    if (args.size() != 2) {
        std::fprintf(stderr, "mxcheck-gateway: give DIR and NAME (see --help)\n");
        return CheckReport::BadArguments;
    }
    GatewayCheck check(args.at(0), args.at(1));
    // The exit status is whatever run() returns from report.finish.
    return check.run();
}
