// Helpers shared by the handler tests: frames from hex payloads, configured
// variables, and exact log-line checks.
#ifndef HANDLERS_SUPPORT_H
#define HANDLERS_SUPPORT_H

#include "domparser.h"
#include "upframe.h"

#include <QByteArray>
#include <QString>

namespace hs {

// A complete upstream frame around a payload given in hex (spaces allowed).
inline QByteArray frame(int code, int building, int gateway, const QByteArray &payloadHex)
{
    const QByteArray payload = QByteArray::fromHex(QByteArray(payloadHex).replace(' ', ""));
    QByteArray out(upframe::kMaxFrame, '\0');
    const int n = upframe::build(reinterpret_cast<unsigned char *>(out.data()), static_cast<int>(out.size()),
                                 code, building, gateway,
                                 reinterpret_cast<const unsigned char *>(payload.constData()),
                                 static_cast<int>(payload.size()));
    out.resize(n);
    return out;
}

inline unsigned char *bytes(QByteArray &a)
{
    return reinterpret_cast<unsigned char *>(a.data());
}

inline QByteArray hex(const unsigned char *p, int n)
{
    return QByteArray(reinterpret_cast<const char *>(p), n).toHex(' ');
}

inline _data_info var(const QString &name, int index, const QString &unit, const QString &note,
                      bool analog = true)
{
    _data_info v;
    v.name = name;
    v.index = index;
    v.unit = unit;
    v.note = note;
    v.analog = analog;
    return v;
}

// Number of log lines whose message (the text after the time stamp and version tag)
// is exactly `message`.
inline int logCount(const QByteArray &log, const QString &message)
{
    const QByteArray needle = "[ver2.6]" + message.toUtf8() + "\n";
    int count = 0;
    for (qsizetype at = log.indexOf(needle); at >= 0; at = log.indexOf(needle, at + 1))
        ++count;
    return count;
}

// Whether any log line's message contains `part`.
inline bool logMentions(const QByteArray &log, const QString &part)
{
    return log.contains(part.toUtf8());
}

} // namespace hs

#endif
