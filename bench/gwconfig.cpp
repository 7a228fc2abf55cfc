/*
 * Builds the benchmark gateway configuration as XML text in memory from a Shape and writes it to
 * disk. write first checks the shape and creates the directory. It then assembles the link file
 * named after programName, XMLConfig, LinkList, DBList, VarList and AlmList, together with the
 * layout lines. The files are written in a fixed order, stopping at the first failure. groupSpan
 * is used by both the group loop and the relate loop, so their item numbering agrees: items run
 * consecutively from 0 through the groups.
 */
#include "gwconfig.h"

#include <QDir>
#include <QFile>
#include <QStringList>

namespace gwconfig {

namespace {

bool writeFile(const QString &path, const QString &text, QString *error)
{
    // Truncates any existing file, and a short write counts as failure. Files written before a
    // failure stay on disk.
    QFile f(path);
    const QByteArray bytes = text.toUtf8();
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

// Only the declaration and the opening root tag; each caller appends its own closing tag.
QString header(const QString &root)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<%1>\n").arg(root);
}

// First item and item count of group g: the remainder goes to the first groups.
void groupSpan(const Shape &s, int g, int *first, int *count)
{
    // Example: 10 items in 3 groups gives base 3 and extra 1. Group 0 holds items 0..3, group 1
    // holds 4..6 and group 2 holds 7..9. write rejects groups < 1 before any call, so the division
    // is never by zero.
    const int base = s.items / s.groups;
    const int extra = s.items % s.groups;
    *count = base + (g < extra ? 1 : 0);
    *first = g * base + qMin(g, extra);
}

} // namespace

bool write(const Shape &s, const QString &dir, const QString &layoutPath, QString *error)
{
    // Three items per group give each group a breaker, at least one analog value and a status
    // item. They also keep count - 2 in the relate loop at least 1.
    if (s.groups < 1 || s.items < 3 * s.groups || s.items > 4000) {
        *error = QStringLiteral("need 1 or more groups of at least three items each, at most 4000 items");
        return false;
    }
    // Each trigger is the breaker of one of the first groups, so triggers cannot exceed groups.
    // Relate variables need at least one trigger because the relate loop takes r modulo triggers.
    if (s.triggers < 0 || s.triggers > s.groups || (s.relate > 0 && s.triggers == 0)) {
        *error = QStringLiteral("need 1 to %1 trigger items for the relate variables").arg(s.groups);
        return false;
    }
    if (!QDir().mkpath(dir)) {
        *error = QStringLiteral("cannot create %1").arg(dir);
        return false;
    }

    QString link = header(s.programName);
    link += QStringLiteral("  <sName>benchmark gateway</sName>\n  <frameLen>1024</frameLen>\n"
                           "  <sProName>vemra</sProName>\n  <rdyType>tcp</rdyType>\n");
    // The link file's cycTime carries liveMs; the report cyctime goes to XMLConfig.xml instead.
    link += QStringLiteral("  <cycTime>%1</cycTime>\n  <bStop>0</bStop>\n").arg(s.liveMs);
    link += QStringLiteral("  <ipAddress>127.0.0.1</ipAddress>\n  <iPort>%1</iPort>\n").arg(s.port);
    link += QStringLiteral("  <ipAddress2>127.0.0.1</ipAddress2>\n  <iPort2>%1</iPort2>\n").arg(s.port);
    link += QStringLiteral("  <stateVar>%1</stateVar>\n  <ctlVar>0</ctlVar>\n  <rmtPort>%2</rmtPort>\n</%3>\n")
                .arg(s.stateVar)
                .arg(s.rmtPort)
                .arg(s.programName);

    QString xmlConfig = header(QStringLiteral("XMLConf"));
    xmlConfig += QStringLiteral("  <buildingid>12345678</buildingid>\n  <gatewayid>01</gatewayid>\n"
                                "  <md5key>0123456789abcdef0123456789abcdef</md5key>\n"
                                "  <aeskey>0123456789abcdef</aeskey>\n  <aesvector>fedcba9876543210</aesvector>\n"
                                "  <aesleng>128</aesleng>\n  <aesmode>cbc</aesmode>\n");
    xmlConfig += QStringLiteral("  <cyctime>%1</cyctime>\n  <meternum>0</meternum>\n</XMLConf>\n").arg(s.cyctime);

    const QString linkList = header(QStringLiteral("List"))
                             + QStringLiteral("  <Link type=\"modbus\" ramid=\"0\" name=\"fielddriver1\"/>\n</List>\n");

    // Each group: its first item is a breaker (digital), its last the status item, the
    // ones between analog values.
    QString dbList = header(QStringLiteral("List"));
    QString varList = header(QStringLiteral("VarList"));
    QString almList = header(QStringLiteral("AlmList"));
    QStringList layout;
    for (int g = 0; g < s.groups; ++g) {
        // Group g gets a three-digit zero-padded zone name, so group 0 is line001; more than 999
        // groups give longer names.
        const QString zone = QStringLiteral("line%1").arg(g + 1, 3, 10, QLatin1Char('0'));
        dbList += QStringLiteral("  <Group name=\"%1\"/>\n").arg(zone);
        int first = 0;
        int count = 0;
        groupSpan(s, g, &first, &count);
        for (int j = 0; j < count; ++j) {
            const int item = first + j;
            const bool breaker = j == 0;
            const bool status = j == count - 1;
            // Unit codes: status 10000, breaker 104, and analog values cycle through 101..140 by
            // position in the group.
            const QString unit = status ? QStringLiteral("10000")
                                 : breaker ? QStringLiteral("104")
                                           : QString::number(101 + (j % 40));
            // Example: in the 10-item, 3-group shape, group 1 position 2 is item 6 and becomes
            // name line002_2, index 6, note 2.
            varList += QStringLiteral("  <Var name=\"%1_%2\" index=\"%3\" unit=\"%4\" note=\"%5\" desc=\"item %3\""
                                      " zone=\"%1\" func=\"\" type=\"%6\"/>\n")
                           .arg(zone)
                           .arg(j)
                           .arg(item)
                           .arg(unit)
                           .arg(g + 1)
                           .arg(breaker || status ? QStringLiteral("数字量") : QStringLiteral("模拟量"));
            // Layout lines mirror the Var entries; the breakers of the first `triggers` groups
            // become trigger lines with value 1.
            if (status)
                layout << QStringLiteral("status %1").arg(item);
            else if (breaker && g < s.triggers)
                layout << QStringLiteral("trigger %1 1").arg(item);
            else if (breaker)
                layout << QStringLiteral("breaker %1").arg(item);
            else
                layout << QStringLiteral("value %1").arg(item);
        }
        // Lists the breaker item of each of the first `alarms` groups; a value above the group
        // count lists every group.
        if (g < s.alarms)
            almList += QStringLiteral("  <Alm index=\"%1\"/>\n").arg(first);
    }
    // Relate variables: captures of analog items, triggered by the breaker items of the
    // first groups (item value 1).
    for (int r = 0; r < s.relate; ++r) {
        // The trigger group cycles over the first `triggers` groups, and triggerItem is that
        // group's breaker. count is overwritten by the next groupSpan call.
        const int t = r % s.triggers;
        int triggerItem = 0;
        int count = 0;
        groupSpan(s, t, &triggerItem, &count);
        int first = 0;
        const int g = r % s.groups;
        groupSpan(s, g, &first, &count);
        // Example: 10 items in 3 groups with r = 4 gives g = 1, first 4 and count 3, so item = 4 +
        // 1 + (4/3) % 1 = 5. Later passes over the groups step through each group's analog items.
        const int item = first + 1 + (r / s.groups) % (count - 2); // an analog value
        varList += QStringLiteral("  <Var name=\"frz%1\" index=\"%2\" unit=\"103\" note=\"%3\" desc=\"capture %1\""
                                  " zone=\"line%4\" func=\"TriggerUp(%5, 1)\" type=\"模拟量\"/>\n")
                       .arg(r)
                       .arg(item)
                       .arg(g + 1)
                       .arg(g + 1, 3, 10, QLatin1Char('0'))
                       .arg(triggerItem);
    }
    dbList += QStringLiteral("</List>\n");
    varList += QStringLiteral("</VarList>\n");
    almList += QStringLiteral("</AlmList>\n");

    // && stops at the first failed write, leaving the earlier files in place; the layout is
    // skipped when its path is empty.
    return writeFile(dir + QLatin1Char('/') + s.programName + QStringLiteral(".xml"), link, error)
           && writeFile(dir + QStringLiteral("/XMLConfig.xml"), xmlConfig, error)
           && writeFile(dir + QStringLiteral("/LinkList.xml"), linkList, error)
           && writeFile(dir + QStringLiteral("/AlmList.xml"), almList, error)
           && writeFile(dir + QStringLiteral("/DBList.xml"), dbList, error)
           && writeFile(dir + QStringLiteral("/VarList.xml"), varList, error)
           && (layoutPath.isEmpty() || writeFile(layoutPath, layout.join(QLatin1Char('\n')) + QLatin1Char('\n'), error));
}

} // namespace gwconfig
