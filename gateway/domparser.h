// The gateway's configuration: six XML files read once at start-up into settings,
// variables, report groups and relate groups. Handlers read the members directly.
#ifndef GATEWAY_DOMPARSER_H
#define GATEWAY_DOMPARSER_H

#include "g_define.h"

#include <QList>
#include <QObject>
#include <QString>

class QDomDocument;

// One configured variable.
struct _data_info
{
    QString zone;         // name of its group
    QString func;         // e.g. "TriggerUp(12, 3.5)"
    QString unit;         // "10000" marks the group's status item
    QString note;         // line text; never empty for a stored variable
    QString name;         // key by which alarm texts name the variable
    int index = 0;        // item index in the real-time memory
    int triggerIndex = -1;
    float triggerValue = 0;
    float lastValue = 0;
    QString lastTime;     // "hhmmss" of parsing
    QString desc;
    float compareValue = 0;
    bool analog = false;  // type "模拟量" (analog) true, "数字量" (digital) false
};

// One report group.
struct group_data
{
    QString name;
    QList<_data_info> vars;
    int statusIndex = -1; // item index of the member with unit 10000, -1 when none
};

// All relate variables that share one trigger item.
struct group_relate_data
{
    int triggerIndex = -1;
    float triggerValue = 0;
    QList<_data_info> vars;
};

// One scheduled time of the periodic report.
struct _taskList
{
    int hour = 0;
    int minute = 0;
    bool done = false;
};

// One captured trigger event waiting to be reported.
struct _relateTaskList
{
    QList<_data_info> vars;
    QString triggerTime; // "yyyy-MM-dd hh:mm:ss"
};

struct _alarmDataInfo
{
    int itemIndex = 0;
    int unitNumber = 0;
};

struct _driverLinkInfo
{
    QString linkType;
    int ramId = 0;
    QString linkName;
};

class QDomParser : public QObject
{
    Q_OBJECT
public:
    explicit QDomParser(QObject *parent = nullptr);

    // Reads all six files of `dir` in their fixed order and logs each outcome.
    bool initDataXMLList(const QString &dir, const QString &name);

    // Each reader returns false on a missing, malformed or wrongly rooted file. The
    // list a reader fills is started afresh, so reading a file twice never doubles it.
    bool readEtherNetLinkLayer(const QString &dir, const QString &file);
    bool readDriverLinkList(const QString &dir, const QString &file);
    bool readXMLConfig(const QString &dir, const QString &file);
    bool readAlarmListXml(const QString &dir, const QString &file);
    bool readDBListXml(const QString &dir, const QString &file);
    bool readVarListXml(const QString &dir, const QString &file, int meterBase);
    bool merageRelateVarlistToGroup();

    // The schedule of the periodic report for a cycle of `cyctime` minutes: every
    // minute of the day that is a multiple of it, hours and minutes ascending. A cycle
    // below 1 is the default cycle of 15 minutes.
    static QList<_taskList> buildTaskList(int cyctime);

    // The arguments of a "TriggerUp(<index>, <value>)" call. False (outputs untouched)
    // unless the call is well formed: an opening parenthesis, a closing one at the
    // end, and exactly two comma-separated arguments.
    static bool parseTriggerUp(const QString &func, int *triggerIndex, float *triggerValue);

    // Configuration files are a few kilobytes; anything beyond this is refused unread.
    enum { kMaxFileBytes = 16 * 1024 * 1024 };

    // Settings.
    QString buildingid;
    QString gatewayid;
    QString md5key, aeskey, aesvector, aesleng, aesmode;
    QString cyctime = QStringLiteral("15");
    QString meternum;
    QString sName, rdyType, sProName;
    int frameLen = 0;
    int cycTime = 0;
    bool bStop = false;
    QString ipAddress;
    int iPort = 0;
    QString ipAddress2;
    int iPort2 = 0;
    int stateVar = 5;
    int ctlVar = 0;
    int rmtPort = 0;
    QString programName;
    int meterBase = 0;

    // Lists, in file order.
    QList<_alarmDataInfo> alarmList;
    QList<group_data> groupList;
    QList<group_relate_data> relateGroupList;
    QList<_driverLinkInfo> driverLinkList;
    QList<_data_info> relateVarList;
    QList<int> triggerIndexList;

private:
    // Reads and parses dir/file into `doc`. Errors are reported as
    // "Line %d, column %d: %s", through qWarning or, for the alarm list, on stdout.
    bool loadDocument(const QString &dir, const QString &file, QDomDocument *doc, bool reportOnStdout) const;

    G_Define codec;
};

#endif
