// Helpers shared by the upstream link tests: frames built from a payload, waits that
// run the event loop, and counting lines of the gateway log.
#ifndef UPSTREAM_SUPPORT_H
#define UPSTREAM_SUPPORT_H

#include "upframe.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <functional>
#include <ostream>

// Readable failure messages for Qt's strings and byte arrays.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QByteArray &b, std::ostream *os)
{
    *os << b.toHex(' ').toStdString();
}

namespace upstream_test {

// A checked frame with building 1234 and gateway 7 unless told otherwise.
inline QByteArray frame(int code, const QByteArray &payload, int building = 1234, int gateway = 7)
{
    QByteArray out(upframe::kMaxFrame, '\0');
    const int n = upframe::build(reinterpret_cast<unsigned char *>(out.data()), static_cast<int>(out.size()), code,
                                 building, gateway, reinterpret_cast<const unsigned char *>(payload.constData()),
                                 static_cast<int>(payload.size()));
    out.resize(n);
    return out;
}

inline QByteArray hexBytes(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Runs the event loop until cond holds or ms pass; returns cond. The loop sleeps until
// an event or the next 10 ms poll instead of spinning.
inline bool waitFor(const std::function<bool()> &cond, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    QTimer poll;
    poll.start(10);
    while (!cond() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return cond();
}

// Lines of a log that contain text.
inline int countLines(const QByteArray &log, const QByteArray &text)
{
    int n = 0;
    for (const QByteArray &line : log.split('\n'))
        if (line.contains(text))
            ++n;
    return n;
}

} // namespace upstream_test

#endif
