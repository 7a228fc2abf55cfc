// The data-centre simulator's readable view: what the centre receives, as a person
// wants to read it. Real-data frames become one table per group and line (data number,
// the variable's name and description from the gateway's VarList.xml, value, time),
// event reports become alarm lines, the centre's logins and control commands short
// lines. Heartbeats and acknowledgements are left out.
//
// The names are read here from the configuration files themselves, apart from the
// gateway's code, like the rest of the simulator. Formatting is pure: frames and the
// time of arrival in, lines out.
#ifndef DCVIEW_H
#define DCVIEW_H

#include "dcframe.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace dcview {

// One variable of VarList.xml as far as the view needs it.
struct Variable
{
    int index = 0;
    int unit = 0;
    QString name;
    QString desc;
    QString zone;
    QString note;
    bool relate = false; // its func holds TriggerUp: reported in relate frames only
};

struct Names
{
    int meterBase = 0; // XMLConfig.xml meternum: data number = index + meterBase
    QList<Variable> vars;

    // The variable a record names: by data number, preferring the one with the
    // record's unit, and among those the relate variables for relate frames and the
    // ordinary ones otherwise. Null when no variable has that item.
    const Variable *find(int dataNumber, int unit, bool relateFrame) const;
    // The group (zone) of a line number: the zone of the first ordinary variable whose
    // note is the line. Empty when none is.
    QString groupOfLine(const QString &line) const;
};

// VarList.xml content (UTF-8, or any encoding its declaration names, e.g. GB2312):
// false and `error` set when it is not a VarList document. Elements without a note
// are skipped, as the gateway skips them.
bool parseVarList(const QByteArray &raw, Names *out, QString *error);
// meternum of XMLConfig.xml content; 0 when absent or not a number.
int parseMeterBase(const QByteArray &raw);
// Reads VarList.xml from `path` and the meter base from XMLConfig.xml beside it, when
// that file exists.
bool loadNames(const QString &path, Names *out, QString *error);

// Columns of a terminal that `text` takes: CJK and full-width characters take two.
int displayWidth(const QString &text);
// `text` followed by blanks up to `width` columns.
QString padded(const QString &text, int width);

// The lines for one frame; `fromGateway` false for the frames the centre sends. Empty
// for the frames the view leaves out.
QStringList viewFrame(const dcframe::Frame &frame, bool fromGateway, const Names &names, const QDateTime &now);

// Meaning of an event type code of a 0x05 record ("above upper limit", ...).
QString eventTypeText(int type);

} // namespace dcview

#endif
