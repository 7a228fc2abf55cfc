#include "domparser.h"

#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QRegularExpression>
#include <QStringConverter>
#include <QStringList>
#include <QTextCodec>
#include <QTime>
#include <cstdio>

namespace {

// The Unicode forms of the two `type` texts of VarList.xml (written in GB2312 on the
// device): analog quantity and digital quantity.
const QString kAnalogType = QString::fromUtf8("\xE6\xA8\xA1\xE6\x8B\x9F\xE9\x87\x8F");
const QString kDigitalType = QString::fromUtf8("\xE6\x95\xB0\xE5\xAD\x97\xE9\x87\x8F");

// The unit value that marks a group's status item.
constexpr int kStatusUnit = 10000;

// Report cycle used when XMLConfig.xml gives none that is usable.
const QString kDefaultCycTime = QStringLiteral("15");

void report(bool onStdout, const QString &text)
{
    if (onStdout) {
        const QByteArray line = text.toLocal8Bit() + '\n';
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
        std::fflush(stdout);
    } else {
        qWarning("%s", qPrintable(text));
    }
}

QString positionText(int line, int column, const QString &message)
{
    return QString::asprintf("Line %d, column %d: %s", line, column, qPrintable(message));
}

// Qt's XML reader decodes UTF-8, UTF-16 and Latin-1 by itself. The configuration
// tools of the device write GB2312 (sometimes GBK or GB18030) and declare it; whether
// the reader knows those depends on how Qt was built, so such files are decoded here
// with the declared codec and handed to the reader as text, whose declaration it then
// ignores. Returns false when the bytes should go to the reader as they are.
bool decodeDeclared(const QByteArray &raw, QString *text)
{
    if (!raw.startsWith("<?xml"))
        return false;
    const int end = raw.indexOf("?>");
    if (end < 0 || end > 1024) // a declaration is one short line
        return false;
    static const QRegularExpression encodingPattern(
        QStringLiteral("encoding\\s*=\\s*[\"']([A-Za-z][A-Za-z0-9._-]*)[\"']"));
    const QRegularExpressionMatch m = encodingPattern.match(QString::fromLatin1(raw.left(end)));
    if (!m.hasMatch())
        return false;
    const QByteArray name = m.captured(1).toLatin1();
    if (QStringConverter::encodingForName(name.constData()))
        return false;
    QTextCodec *codec = QTextCodec::codecForName(name);
    if (!codec)
        return false; // unknown: the reader reports the encoding as unsupported
    *text = codec->toUnicode(raw);
    return true;
}

// Every element child of `root`, in document order. Comments, processing
// instructions and text between the entries are not entries.
QList<QDomElement> childElements(const QDomElement &root)
{
    QList<QDomElement> out;
    for (QDomElement e = root.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        out.append(e);
    return out;
}

} // namespace

QDomParser::QDomParser(QObject *parent) : QObject(parent) {}

bool QDomParser::loadDocument(const QString &dir, const QString &file, QDomDocument *doc, bool reportOnStdout) const
{
    QFile f(dir + QLatin1Char('/') + file);
    if (!f.open(QIODevice::ReadOnly)) {
        report(reportOnStdout, positionText(0, 0, f.errorString()));
        return false;
    }
    // Read in pieces until the end or just past the limit: asking for the limit in one
    // read would allocate 16 MiB for every file of a few kilobytes.
    QByteArray raw;
    char chunk[16 * 1024];
    qint64 n = 0;
    while (raw.size() <= kMaxFileBytes && (n = f.read(chunk, sizeof chunk)) > 0)
        raw.append(chunk, static_cast<qsizetype>(n));
    f.close();
    if (raw.size() > kMaxFileBytes) {
        report(reportOnStdout,
               positionText(0, 0, QStringLiteral("file larger than %1 bytes").arg(int(kMaxFileBytes))));
        return false;
    }

    QString errorMsg;
    int errorLine = 0;
    int errorColumn = 0;
    QString text;
    const bool ok = decodeDeclared(raw, &text) ? doc->setContent(text, true, &errorMsg, &errorLine, &errorColumn)
                                               : doc->setContent(raw, true, &errorMsg, &errorLine, &errorColumn);
    if (!ok) {
        report(reportOnStdout, positionText(errorLine, errorColumn, errorMsg));
        return false;
    }
    return true;
}

bool QDomParser::initDataXMLList(const QString &dir, const QString &name)
{
    const QString linkFile = name + QStringLiteral(".xml");
    programName = linkFile.left(linkFile.size() - 4);

    const QString okLine = QStringLiteral("[g_domparser]parser %1/%2 ok.");
    const QString failedLine = QStringLiteral("[g_domparser]parser %1/%2 failed.");
    auto logOutcome = [&](bool ok, const QString &file) {
        codec.SaveLogData((ok ? okLine : failedLine).arg(dir, file));
    };

    // Groups and the alarm list must exist before VarList.xml is read: its variables
    // are placed into the groups and complete the alarm entries.
    logOutcome(readEtherNetLinkLayer(dir, linkFile), linkFile);

    const QString linkList = QStringLiteral("LinkList.xml");
    codec.SaveLogData((readDriverLinkList(dir, linkList) ? QStringLiteral("[g_domparser]parser %1/%2 xml ok.")
                                                         : QStringLiteral("[g_domparser]parser %1/%2 xml failed."))
                          .arg(dir, linkList));

    const QString xmlConfig = QStringLiteral("XMLConfig.xml");
    logOutcome(readXMLConfig(dir, xmlConfig), xmlConfig);
    const QString almList = QStringLiteral("AlmList.xml");
    logOutcome(readAlarmListXml(dir, almList), almList);
    const QString dbList = QStringLiteral("DBList.xml");
    logOutcome(readDBListXml(dir, dbList), dbList);
    const QString varList = QStringLiteral("VarList.xml");
    logOutcome(readVarListXml(dir, varList, meterBase), varList);

    // An empty relate list is a normal configuration, hence the same line either way.
    merageRelateVarlistToGroup();
    codec.SaveLogData(QStringLiteral("[g_domparser]merage relate varlist to group ok."));
    return true;
}

bool QDomParser::readEtherNetLinkLayer(const QString &dir, const QString &file)
{
    QDomDocument doc;
    bool ok = loadDocument(dir, file, &doc, false);
    if (ok && doc.documentElement().tagName() != programName) {
        qWarning("The file is not a ethernet file");
        ok = false;
    }
    if (ok) {
        for (const QDomElement &e : childElements(doc.documentElement())) {
            const QString tag = e.tagName();
            const QString value = e.text();
            if (tag == QLatin1String("sName"))
                sName = value;
            else if (tag == QLatin1String("frameLen"))
                frameLen = value.toInt();
            else if (tag == QLatin1String("sProName"))
                sProName = value;
            else if (tag == QLatin1String("rdyType"))
                rdyType = value;
            else if (tag == QLatin1String("cycTime"))
                cycTime = value.toInt();
            else if (tag == QLatin1String("bStop"))
                bStop = value.toInt() != 0;
            else if (tag == QLatin1String("ipAddress"))
                ipAddress = value;
            else if (tag == QLatin1String("iPort"))
                iPort = value.toInt();
            else if (tag == QLatin1String("ipAddress2"))
                ipAddress2 = value;
            else if (tag == QLatin1String("iPort2"))
                iPort2 = value.toInt();
            else if (tag == QLatin1String("stateVar"))
                stateVar = value.toInt();
            else if (tag == QLatin1String("ctlVar"))
                ctlVar = value.toInt();
            else if (tag == QLatin1String("rmtPort"))
                rmtPort = value.toInt();
        }
    }
    // The start-up wait is one to thirty seconds; an absent or unusable value is the
    // default of five.
    if (stateVar < 1 || stateVar > 30)
        stateVar = 5;
    return ok;
}

bool QDomParser::readDriverLinkList(const QString &dir, const QString &file)
{
    driverLinkList.clear();
    QDomDocument doc;
    if (!loadDocument(dir, file, &doc, false))
        return false;
    const QDomElement root = doc.documentElement();
    if (root.tagName() != QLatin1String("List")) {
        qWarning("The file is not a xmlconfig file");
        return false;
    }
    for (const QDomElement &e : childElements(root)) {
        _driverLinkInfo link;
        link.linkType = e.attribute(QStringLiteral("type"));
        link.ramId = e.attribute(QStringLiteral("ramid")).toInt();
        link.linkName = e.attribute(QStringLiteral("name"));
        driverLinkList.append(link);
    }
    return true;
}

bool QDomParser::readXMLConfig(const QString &dir, const QString &file)
{
    QDomDocument doc;
    if (!loadDocument(dir, file, &doc, false)) {
        cyctime = kDefaultCycTime;
        return false;
    }
    const QDomElement root = doc.documentElement();
    if (root.tagName() != QLatin1String("XMLConf")) {
        qWarning("The file is not a xmlconfig file");
        cyctime = kDefaultCycTime;
        return false;
    }
    for (const QDomElement &e : childElements(root)) {
        const QString tag = e.tagName();
        const QString value = e.text();
        if (tag == QLatin1String("buildingid"))
            buildingid = value;
        else if (tag == QLatin1String("gatewayid"))
            gatewayid = value;
        else if (tag == QLatin1String("md5key"))
            md5key = value;
        else if (tag == QLatin1String("aeskey"))
            aeskey = value;
        else if (tag == QLatin1String("aesvector"))
            aesvector = value;
        else if (tag == QLatin1String("aesleng"))
            aesleng = value;
        else if (tag == QLatin1String("aesmode"))
            aesmode = value;
        else if (tag == QLatin1String("cyctime"))
            cyctime = value;
        else if (tag == QLatin1String("meternum"))
            meternum = value;
    }
    meterBase = meternum.toInt();
    if (cyctime.toInt() < 1)
        cyctime = kDefaultCycTime;
    return true;
}

bool QDomParser::readAlarmListXml(const QString &dir, const QString &file)
{
    alarmList.clear();
    QDomDocument doc;
    if (!loadDocument(dir, file, &doc, true))
        return false;
    const QDomElement root = doc.documentElement();
    if (root.tagName() != QLatin1String("AlmList")) {
        report(true, QStringLiteral("The file is not a almlist file"));
        return false;
    }
    for (const QDomElement &e : childElements(root)) {
        _alarmDataInfo alarm;
        alarm.itemIndex = e.attribute(QStringLiteral("index")).toInt();
        alarm.unitNumber = 0;
        alarmList.append(alarm);
    }
    return true;
}

bool QDomParser::readDBListXml(const QString &dir, const QString &file)
{
    groupList.clear();
    QDomDocument doc;
    if (!loadDocument(dir, file, &doc, false))
        return false;
    const QDomElement root = doc.documentElement();
    if (root.tagName() != QLatin1String("List")) {
        qWarning("The file is not a List file");
        return false;
    }
    for (const QDomElement &e : childElements(root)) {
        group_data group;
        group.name = e.attribute(QStringLiteral("name"));
        group.statusIndex = -1;
        groupList.append(group);
    }
    return true;
}

bool QDomParser::parseTriggerUp(const QString &func, int *triggerIndex, float *triggerValue)
{
    // The closing parenthesis must end the call: taking "the last character" blindly
    // would cut a digit off an unclosed "TriggerUp(12, 3.5".
    const QString call = func.trimmed();
    const int open = call.indexOf(QLatin1Char('('));
    if (open < 0 || !call.endsWith(QLatin1Char(')')) || call.size() - 1 <= open)
        return false;
    const QStringList args =
        call.mid(open + 1, call.size() - open - 2).simplified().split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (args.size() != 2)
        return false;
    if (triggerIndex)
        *triggerIndex = args.at(0).trimmed().toInt();
    if (triggerValue)
        *triggerValue = args.at(1).trimmed().toFloat();
    return true;
}

bool QDomParser::readVarListXml(const QString &dir, const QString &file, int)
{
    // This file fills the groups, the relate list and the alarm units: start them afresh.
    relateVarList.clear();
    triggerIndexList.clear();
    for (group_data &group : groupList) {
        group.vars.clear();
        group.statusIndex = -1;
    }
    for (_alarmDataInfo &alarm : alarmList)
        alarm.unitNumber = 0;

    QDomDocument doc;
    if (!loadDocument(dir, file, &doc, false))
        return false;
    const QDomElement root = doc.documentElement();
    if (root.tagName() != QLatin1String("VarList")) {
        qWarning("The file is not a VarList file");
        return false;
    }

    const QString parseTime = QTime::currentTime().toString(QStringLiteral("hhmmss"));
    for (const QDomElement &e : childElements(root)) {
        const QString note = e.attribute(QStringLiteral("note"));
        if (note.isEmpty())
            continue;

        _data_info var;
        var.name = e.attribute(QStringLiteral("name"));
        var.index = e.attribute(QStringLiteral("index")).toInt();
        var.unit = e.attribute(QStringLiteral("unit"));
        var.note = note;
        var.desc = e.attribute(QStringLiteral("desc"));
        var.zone = e.attribute(QStringLiteral("zone"));
        var.func = e.attribute(QStringLiteral("func"));
        var.analog = e.attribute(QStringLiteral("type")) == kAnalogType;
        var.triggerIndex = -1;
        var.lastValue = 0;
        var.compareValue = 0;
        var.lastTime = parseTime;

        if (!var.func.isEmpty() && var.func.contains(QLatin1String("TriggerUp"))) {
            // A relate variable is reported only with its trigger, never in a group.
            int trigger = -1;
            float value = 0;
            if (!parseTriggerUp(var.func, &trigger, &value)) {
                qWarning("The variable %s is dropped: %s is not TriggerUp(index, value)", qPrintable(var.name),
                         qPrintable(var.func));
                continue;
            }
            var.triggerIndex = trigger;
            var.triggerValue = value;
            relateVarList.append(var);
            if (!triggerIndexList.contains(trigger))
                triggerIndexList.append(trigger);
            continue;
        }

        for (group_data &group : groupList) {
            if (group.name != var.zone)
                continue;
            if (var.unit.toInt() == kStatusUnit)
                group.statusIndex = var.index;
            group.vars.append(var);
            break;
        }

        // The alarm entry learns its unit even when the variable found no group.
        for (_alarmDataInfo &alarm : alarmList) {
            if (alarm.itemIndex == var.index) {
                alarm.unitNumber = var.unit.toInt();
                break;
            }
        }
    }
    return !groupList.isEmpty();
}

bool QDomParser::merageRelateVarlistToGroup()
{
    relateGroupList.clear();
    const QList<_data_info> vars = relateVarList;
    for (int trigger : std::as_const(triggerIndexList)) {
        group_relate_data group;
        group.triggerIndex = trigger;
        for (const _data_info &v : vars) {
            if (v.triggerIndex != trigger)
                continue;
            group.triggerValue = v.triggerValue; // with several variables the last one counts
            // A capture needs only what goes into the frame and the value it reads.
            _data_info copy;
            copy.unit = v.unit;
            copy.note = v.note;
            copy.index = v.index;
            copy.desc = v.desc;
            copy.lastValue = v.lastValue;
            copy.compareValue = 0;
            group.vars.append(copy);
        }
        relateGroupList.append(group);
    }
    return !relateGroupList.isEmpty();
}

QList<_taskList> QDomParser::buildTaskList(int cyctime)
{
    const int n = cyctime < 1 ? kDefaultCycTime.toInt() : cyctime;
    QList<_taskList> tasks;
    for (int hour = 0; hour < 24; ++hour) {
        for (int minute = 0; minute < 60; minute += n) {
            _taskList task;
            task.hour = hour;
            task.minute = minute;
            task.done = false;
            tasks.append(task);
        }
    }
    return tasks;
}
