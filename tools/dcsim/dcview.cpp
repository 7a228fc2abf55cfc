/*
 * Turns frames into the simulator's readable view, using names loaded from a VarList.xml and a
 * meter base from an XMLConfig.xml beside it. loadNames reads and parses both files into a Names;
 * viewFrame then picks, by direction and code, a table of values, alarm lines, a control line, a
 * short line or nothing. Names::find maps a frame's data number back to a variable by subtracting
 * meterBase and matching the variable's index, preferring the same unit and relate flag. Columns
 * are padded by display width, so East Asian wide characters count as two cells, and any text that
 * comes from files or frames passes through printable before it is shown.
 */
#include "dcview.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringConverter>
#include <QTextCodec>

namespace dcview {

namespace {

// Configuration files are a few kilobytes; anything far larger is not one.
constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;

// Qt's XML reader knows the UTF encodings and Latin-1 only. The device's configuration
// files are often GB2312 and say so in their declaration: such text is decoded here
// and handed over as a string. False when the bytes can go to the reader as they are.
bool decodeDeclared(const QByteArray &raw, QString *text)
{
    // Only a file that opens with a declaration is checked, and that declaration must end within
    // the first 1024 bytes.
    if (!raw.startsWith("<?xml"))
        return false;
    const qsizetype end = raw.indexOf("?>");
    if (end < 0 || end > 1024)
        return false;
    // Captures the declared encoding name, in single or double quotes.
    static const QRegularExpression pattern(QStringLiteral("encoding\\s*=\\s*[\"']([A-Za-z][A-Za-z0-9._-]*)[\"']"));
    const QRegularExpressionMatch m = pattern.match(QString::fromLatin1(raw.left(end)));
    if (!m.hasMatch())
        return false;
    const QByteArray name = m.captured(1).toLatin1();
    // Encodings that QStringConverter knows are left to the XML reader. An unknown name also
    // returns false, so the raw bytes go to the reader as they are.
    if (QStringConverter::encodingForName(name.constData()))
        return false;
    QTextCodec *codec = QTextCodec::codecForName(name);
    if (!codec)
        return false;
    *text = codec->toUnicode(raw);
    return true;
}

bool setContent(QDomDocument *doc, const QByteArray &raw, QString *error)
{
    QString text;
    QString message;
    int line = 0;
    int column = 0;
    // Decoded text uses the string overload; otherwise the reader works out the encoding from the
    // bytes itself.
    const bool ok = decodeDeclared(raw, &text) ? doc->setContent(text, &message, &line, &column)
                                               : doc->setContent(raw, &message, &line, &column);
    if (!ok)
        *error = QStringLiteral("line %1, column %2: %3").arg(line).arg(column).arg(message);
    return ok;
}

bool readFile(const QString &path, QByteArray *out, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, f.errorString());
        return false;
    }
    *out = f.read(kMaxFileBytes + 1);
    if (out->size() > kMaxFileBytes) {
        *error = QStringLiteral("%1: larger than %2 bytes").arg(path).arg(kMaxFileBytes);
        return false;
    }
    return true;
}

bool isWide(uint c)
{
    // East Asian wide and full-width ranges: Hangul Jamo, CJK radicals to Yi, Hangul
    // syllables, CJK compatibility, vertical and small forms, full-width forms, and the
    // CJK extension planes.
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F)
           || (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F)
           || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// Names, descriptions and times come from files and frames: control characters are
// shown as '?' so they cannot disturb the terminal.
QString printable(const QString &text)
{
    QString s = text;
    // Replaces C0 controls, DEL and C1 controls. It works on UTF-16 units, and surrogates lie
    // above these ranges, so characters outside the basic plane are kept.
    for (QChar &c : s) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || (c.unicode() >= 0x80 && c.unicode() < 0xA0))
            c = QLatin1Char('?');
    }
    return s;
}

QString clockText(const QDateTime &now)
{
    return now.toString(QStringLiteral("hh:mm:ss"));
}

QString kindOf(int code)
{
    switch (code) {
    case 0x06: return QStringLiteral("SCHEDULED REPORT (0x06)");
    case 0x07: return QStringLiteral("STORED REPORT UPLOADED (0x07)");
    case 0x08: return QStringLiteral("LIVE DATA (0x08)");
    case 0x11: return QStringLiteral("TRIGGERED CAPTURE (0x11)");
    // Other codes show as two hex digits, e.g. 0x0a gives "DATA (0x0a)".
    default: return QStringLiteral("DATA (0x%1)").arg(code, 2, 16, QLatin1Char('0'));
    }
}

QString variableText(const Variable *v)
{
    if (!v)
        return QStringLiteral("(not in VarList.xml)");
    // The name alone when the description is empty, otherwise the name, a blank and the
    // description.
    return printable(v->desc.isEmpty() ? v->name : v->name + QLatin1Char(' ') + v->desc);
}

QStringList realDataTable(const dcframe::Frame &f, const Names &names, const QDateTime &now)
{
    dcframe::RealData d;
    QString error;
    if (!dcframe::decodeRealData(f.payload, &d, &error))
        return {QStringLiteral("%1  %2  bad payload: %3").arg(clockText(now), kindOf(f.code), error)};

    QString line = d.line;
    // When the line is not BCD, its ASCII reading is used if there is one. For 0x11 frames a BCD
    // line that matches no group is also replaced by its ASCII reading.
    if (line.startsWith(QLatin1String("ascii:")) || line.startsWith(QLatin1String("raw:")))
        line = d.lineAscii.isEmpty() ? line : d.lineAscii;
    else if (f.code == 0x11 && !d.lineAscii.isEmpty() && names.groupOfLine(line).isEmpty())
        line = d.lineAscii; // a relate frame that carries its line as ASCII digits
    const QString group = names.groupOfLine(line);
    QString header = QStringLiteral("%1  %2  line %3").arg(clockText(now), kindOf(f.code), printable(line));
    if (!group.isEmpty())
        header += QStringLiteral(" (%1)").arg(printable(group));
    // Gives "1 value" but "0 values" and "2 values".
    header += QStringLiteral("  time %1  %2 value%3")
                  .arg(d.time)
                  .arg(d.records.size())
                  .arg(d.records.size() == 1 ? QString() : QStringLiteral("s"));
    QStringList out{header};
    if (d.records.isEmpty())
        return out;

    // The time column: the report time of the frame, which every record shares.
    const QString time = d.time.size() == 19 ? d.time.right(8) : d.time;
    struct Row
    {
        QString number, name, desc, value;
    };
    QList<Row> rows;
    // The starting widths are the lengths of the heading words "no.", "name", "description" and
    // "value", so a heading never gets wider than its column.
    int numberWidth = 3, nameWidth = 4, descWidth = 11, valueWidth = 5;
    for (const dcframe::Record &r : d.records) {
        // Only 0x11 frames look for relate variables, i.e. those whose func holds TriggerUp.
        const Variable *v = names.find(r.dataNumber, r.unit, f.code == 0x11);
        Row row{QString::number(r.dataNumber), v ? printable(v->name) : QStringLiteral("?"),
                v ? printable(v->desc) : QStringLiteral("(not in VarList.xml)"), r.value};
        numberWidth = qMax(numberWidth, displayWidth(row.number));
        nameWidth = qMax(nameWidth, displayWidth(row.name));
        descWidth = qMax(descWidth, displayWidth(row.desc));
        valueWidth = qMax(valueWidth, displayWidth(row.value));
        rows.append(row);
    }
    const QString indent(4, QLatin1Char(' '));
    // Number and value are right-aligned; name and description are padded by display width so wide
    // characters still line up.
    out << indent + QStringLiteral("no.").rightJustified(numberWidth) + QStringLiteral("  ") + padded(QStringLiteral("name"), nameWidth)
               + QStringLiteral("  ") + padded(QStringLiteral("description"), descWidth) + QStringLiteral("  ")
               + QStringLiteral("value").rightJustified(valueWidth) + QStringLiteral("  time");
    for (const Row &row : rows)
        out << indent + row.number.rightJustified(numberWidth) + QStringLiteral("  ") + padded(row.name, nameWidth)
                   + QStringLiteral("  ") + padded(row.desc, descWidth) + QStringLiteral("  ")
                   + row.value.rightJustified(valueWidth) + QStringLiteral("  ") + time;
    return out;
}

QStringList alarmLines(const dcframe::Frame &f, const Names &names, const QDateTime &now)
{
    QList<dcframe::Event> events;
    QString error;
    if (!dcframe::decodeEvents(f.payload, &events, &error))
        return {QStringLiteral("%1  ALARM REPORT (0x05)  bad payload: %2").arg(clockText(now), error)};
    QStringList out;
    for (const dcframe::Event &e : events) {
        // Event records carry the item number itself, without the meter base.
        const Variable *v = names.find(e.dataNumber + names.meterBase, e.unit, false);
        // Each event gives two lines: the variable and its event first, then the raw fields
        // indented below.
        out << QStringLiteral("%1  ALARM (0x05)  %2: %3, values %4 / %5")
                   .arg(clockText(now), variableText(v), eventTypeText(e.type), e.valueA, e.valueB)
            << QStringLiteral("          line %1, item %2, event type %3, no. %4, time %5")
                   .arg(printable(e.line))
                   .arg(e.dataNumber)
                   .arg(e.type)
                   .arg(e.number)
                   .arg(e.time);
    }
    return out;
}

QStringList controlLines(const dcframe::Frame &f, const Names &names, const QDateTime &now)
{
    int type = 0;
    QList<dcframe::Order> orders;
    QString error;
    if (!dcframe::decodeControl(f.payload, &type, &orders, &error))
        return {QStringLiteral("%1  CONTROL sent (0x09)  bad payload: %2").arg(clockText(now), error)};
    const char *what = type == 1 ? "to the field driver" : type == 2 ? "set items" : type == 3 ? "set system items"
                                                                                              : "unknown type";
    QStringList parts;
    for (const dcframe::Order &o : orders) {
        // System items (type 3) get no name. Other items are looked up with unit -1, which the
        // lookup compares like any other unit.
        const Variable *v = type == 3 ? nullptr : names.find(o.item + names.meterBase, -1, false);
        parts << QStringLiteral("item %1%2 = %3")
                     .arg(o.item)
                     .arg(v ? QStringLiteral(" ") + variableText(v) : QString())
                     .arg(o.value);
    }
    // The whole control frame is one line, with its orders joined by commas.
    return {QStringLiteral("%1  CONTROL sent (0x09, type %2, %3)  %4")
                .arg(clockText(now))
                .arg(type)
                .arg(QLatin1String(what))
                .arg(parts.isEmpty() ? QStringLiteral("no orders") : parts.join(QStringLiteral(", ")))};
}

} // namespace

// Keeps, among the variables whose index equals dataNumber - meterBase, the one with the highest
// score: 2 for the same unit plus 1 for the same relate flag; on a tie the first one wins. With
// meterBase 1000, data number 1012 and unit 1 in a normal frame, a variable with index 12, unit 1
// and no TriggerUp scores 3. Returns null when no index matches.
const Variable *Names::find(int dataNumber, int unit, bool relateFrame) const
{
    const int index = dataNumber - meterBase;
    const Variable *best = nullptr;
    int bestScore = -1;
    for (const Variable &v : vars) {
        if (v.index != index)
            continue;
        const int score = (v.unit == unit ? 2 : 0) + (v.relate == relateFrame ? 1 : 0);
        if (score > bestScore) {
            best = &v;
            bestScore = score;
        }
    }
    return best;
}

QString Names::groupOfLine(const QString &line) const
{
    bool ok = false;
    // A line that is not a number can still match a note with exactly the same text.
    const int number = line.toInt(&ok);
    for (const Variable &v : vars) {
        // Relate variables are skipped; the first normal variable whose note matches gives the
        // group.
        if (v.relate)
            continue;
        // The line goes out as BCD of the note's value, so "01" and "1" are one line.
        if (v.note == line || (ok && v.note.trimmed().toInt() == number))
            return v.zone;
    }
    return QString();
}

// The root must be VarList. Children without a note are skipped, and missing index or unit
// attributes read as 0. out is only replaced when the whole document parses.
bool parseVarList(const QByteArray &raw, Names *out, QString *error)
{
    QDomDocument doc;
    if (!setContent(&doc, raw, error))
        return false;
    const QDomElement root = doc.documentElement();
    if (root.tagName() != QLatin1String("VarList")) {
        *error = QStringLiteral("the root element is <%1>, not <VarList>").arg(root.tagName());
        return false;
    }
    QList<Variable> vars;
    for (QDomElement e = root.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        Variable v;
        v.note = e.attribute(QStringLiteral("note"));
        if (v.note.isEmpty())
            continue;
        v.index = e.attribute(QStringLiteral("index")).trimmed().toInt();
        v.unit = e.attribute(QStringLiteral("unit")).trimmed().toInt();
        v.name = e.attribute(QStringLiteral("name"));
        v.desc = e.attribute(QStringLiteral("desc"));
        v.zone = e.attribute(QStringLiteral("zone"));
        v.relate = e.attribute(QStringLiteral("func")).contains(QLatin1String("TriggerUp"));
        vars.append(v);
    }
    out->vars = vars;
    return true;
}

// Returns 0 when the document does not parse or has no meternum child under its root; the parse
// error is dropped.
int parseMeterBase(const QByteArray &raw)
{
    QDomDocument doc;
    QString error;
    if (!setContent(&doc, raw, &error))
        return 0;
    return doc.documentElement().firstChildElement(QStringLiteral("meternum")).text().trimmed().toInt();
}

bool loadNames(const QString &path, Names *out, QString *error)
{
    QByteArray raw;
    if (!readFile(path, &raw, error))
        return false;
    Names names;
    if (!parseVarList(raw, &names, error)) {
        *error = path + QStringLiteral(": ") + *error;
        return false;
    }
    // XMLConfig.xml is looked for in the same directory as the variable list; if it is missing or
    // unreadable, meterBase keeps the value a default Names has.
    const QString config = QFileInfo(path).dir().filePath(QStringLiteral("XMLConfig.xml"));
    QByteArray configRaw;
    QString ignored;
    if (QFileInfo::exists(config) && readFile(config, &configRaw, &ignored))
        names.meterBase = parseMeterBase(configRaw);
    *out = names;
    return true;
}

// Counts code points rather than UTF-16 units; each wide one takes two cells, so "kW" is 2 and two
// CJK ideographs are 4.
int displayWidth(const QString &text)
{
    int width = 0;
    for (const uint c : text.toUcs4())
        width += isWide(c) ? 2 : 1;
    return width;
}

// Only pads and never cuts: text already at or above the width comes back unchanged.
QString padded(const QString &text, int width)
{
    const int missing = width - displayWidth(text);
    return missing > 0 ? text + QString(missing, QLatin1Char(' ')) : text;
}

// Types 0 to 23 come from the table and 99 means another event; any other number, negatives
// included, gives "unknown event type".
QString eventTypeText(int type)
{
    static const char *const texts[] = {
        "restored",              // 0
        "above upper limit",     // 1
        "above upper-upper limit", // 2
        "below lower limit",     // 3
        "below lower-lower limit", // 4
        "fault",                 // 5
        "reset",                 // 6
        "operated",              // 7
        "stopped",               // 8
        "started",               // 9
        "taken out of service",  // 10
        "put into service",      // 11
        "open position",         // 12
        "closed position",       // 13
        "not charged",           // 14
        "charged",               // 15
        "local control",         // 16
        "remote control",        // 17
        "running",               // 18
        "under maintenance",     // 19
        "breaker opened",        // 20
        "breaker closed",        // 21
        "normal",                // 22
        "alarm",                 // 23
    };
    if (type >= 0 && type < static_cast<int>(sizeof texts / sizeof texts[0]))
        return QLatin1String(texts[type]);
    return type == 99 ? QStringLiteral("other event") : QStringLiteral("unknown event type");
}

QStringList viewFrame(const dcframe::Frame &f, bool fromGateway, const Names &names, const QDateTime &now)
{
    const int code = f.code;
    const QByteArray &p = f.payload;
    // From the gateway: data codes become a table and 0x05 becomes alarm lines, login and
    // heartbeat show nothing, and anything else gets one RX line.
    if (fromGateway) {
        if (code == 0x06 || code == 0x07 || code == 0x08 || code == 0x11)
            return realDataTable(f, names, now);
        if (code == 0x05)
            return alarmLines(f, names, now);
        if (code == 0x01 || code == 0x02)
            return {}; // the login shows with its answer; heartbeats are routine
        return {QStringLiteral("%1  RX %2").arg(clockText(now), dcframe::describe(f))};
    }
    if (code == 0x01 && p.size() >= 1) {
        // Only a result of 1 counts as accepted; 0, or the -1 that bcdValue returns for a bad
        // nibble, shows as refused.
        const qint64 result = dcframe::bcdValue(p, 0, 1);
        return {QStringLiteral("%1  LOGIN  building %2, gateway %3: %4")
                    .arg(clockText(now))
                    .arg(f.building)
                    .arg(f.gateway)
                    .arg(result == 1 ? QStringLiteral("accepted") : QStringLiteral("refused"))};
    }
    if (code == 0x09)
        return controlLines(f, names, now);
    // A one-byte 0x08 payload is the live data call: 1 is start, 0 is stop, and any other value is
    // shown as its number.
    if (code == 0x08 && p.size() == 1) {
        const qint64 v = dcframe::bcdValue(p, 0, 1);
        return {QStringLiteral("%1  LIVE DATA call sent: %2")
                    .arg(clockText(now), v == 1 ? QStringLiteral("start") : v == 0 ? QStringLiteral("stop")
                                                                                   : QStringLiteral("code %1").arg(v))};
    }
    // Heartbeat answers and one-byte acknowledgements of 0x05, 0x06, 0x07 and 0x11 are hidden; any
    // other frame the centre sends gets one TX line.
    if (code == 0x02 || (p.size() == 1 && (code == 0x05 || code == 0x06 || code == 0x07 || code == 0x11)))
        return {}; // heartbeat answers and acknowledgements
    return {QStringLiteral("%1  TX %2").arg(clockText(now), dcframe::describe(f))};
}

} // namespace dcview
