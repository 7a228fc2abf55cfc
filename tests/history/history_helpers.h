// Helpers shared by the report and upload tests: configuration pieces, answers from
// the centre and a view of the log without its time stamps.
#ifndef HISTORY_HELPERS_H
#define HISTORY_HELPERS_H

#include "domparser.h"
#include "operatedb.h"
#include "sandbox.h"
#include "upframe.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <ostream>

// Readable failure messages for the Qt types the tests compare.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QByteArray &a, std::ostream *os)
{
    *os << "hex " << a.toHex().toStdString();
}
inline void PrintTo(const QStringList &l, std::ostream *os)
{
    *os << "\n  " << l.join(QStringLiteral("\n  ")).toStdString();
}

namespace historytest {

inline _data_info variable(const QString &note, const QString &unit, int index, bool analog = true)
{
    _data_info v;
    v.note = note;
    v.unit = unit;
    v.index = index;
    v.analog = analog;
    return v;
}

inline group_data group(const QString &name, const QList<_data_info> &vars, int statusIndex = -1)
{
    group_data g;
    g.name = name;
    g.vars = vars;
    g.statusIndex = statusIndex;
    return g;
}

// Opens the sandbox store for tests of the report logic, which do not need every
// statement synced to disk (the store's own tests keep its durable settings).
inline bool openFastStore(QOperateDB &db)
{
    return db.createConnections(QStringLiteral("local")) && db.exec(QStringLiteral("PRAGMA synchronous=OFF;"));
}

// An answer of the centre: one payload byte, building 1234, gateway 7.
inline QByteArray answer(int code, unsigned char flag)
{
    unsigned char out[32];
    const int n = upframe::build(out, int(sizeof out), code, 1234, 7, &flag, 1);
    return QByteArray(reinterpret_cast<const char *>(out), n);
}

inline const unsigned char *bytes(const QByteArray &a)
{
    return reinterpret_cast<const unsigned char *>(a.constData());
}

// The texts of the log lines, without "yyyy-MM-dd hh:mm:ss.zzz[ver2.6]".
inline QStringList logTexts(const Sandbox &box)
{
    QStringList out;
    const QList<QByteArray> lines = box.readLog().split('\n');
    for (const QByteArray &line : lines) {
        const int at = line.indexOf("[ver2.6]");
        if (at >= 0)
            out << QString::fromUtf8(line.mid(at + 8));
    }
    return out;
}

// Log texts that begin with `prefix`.
inline QStringList logTextsStartingWith(const Sandbox &box, const QString &prefix)
{
    QStringList out;
    for (const QString &t : logTexts(box))
        if (t.startsWith(prefix))
            out << t;
    return out;
}

} // namespace historytest

#endif
