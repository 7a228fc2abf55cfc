// Helpers of the whole-gateway tests: frames built from a payload, waits that run the
// event loop, the log read as texts, configuration pieces, and programs of ours run
// for a test with their output collected line by line.
#ifndef GATEWAY_SUPPORT_H
#define GATEWAY_SUPPORT_H

#include "domparser.h"
#include "sandbox.h"
#include "upframe.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <ostream>
#include <string>

// Readable failure messages for Qt's strings and byte arrays.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QByteArray &b, std::ostream *os)
{
    *os << b.toHex(' ').toStdString();
}
inline void PrintTo(const QStringList &l, std::ostream *os)
{
    *os << "\n  " << l.join(QStringLiteral("\n  ")).toStdString();
}

namespace gwtest {

// A checked frame with building 1234 and gateway 7.
inline QByteArray frame(int code, const QByteArray &payload)
{
    QByteArray out(upframe::kMaxFrame, '\0');
    const int n = upframe::build(reinterpret_cast<unsigned char *>(out.data()), static_cast<int>(out.size()), code,
                                 1234, 7, reinterpret_cast<const unsigned char *>(payload.constData()),
                                 static_cast<int>(payload.size()));
    out.resize(n);
    return out;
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

// The texts of the log lines, without "yyyy-MM-dd hh:mm:ss.zzz[ver2.6]".
inline QStringList logTexts(const Sandbox &box)
{
    QStringList out;
    const QList<QByteArray> lines = box.readLog().split('\n');
    for (const QByteArray &line : lines) {
        const int at = static_cast<int>(line.indexOf("[ver2.6]"));
        if (at >= 0)
            out << QString::fromUtf8(line.mid(at + 8));
    }
    return out;
}

// Lines for a failure message.
inline std::string joined(const QStringList &lines)
{
    return "\n  " + lines.join(QStringLiteral("\n  ")).toStdString();
}

inline int countLog(const Sandbox &box, const QString &text)
{
    int n = 0;
    for (const QString &t : logTexts(box))
        if (t.contains(text))
            ++n;
    return n;
}

// Waits until the log holds `count` lines containing text; returns how many it holds.
inline int waitLog(const Sandbox &box, const QString &text, int count, int ms)
{
    waitFor([&]() { return countLog(box, text) >= count; }, ms);
    return countLog(box, text);
}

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

// A program of ours run for a test, its standard output collected line by line. It is
// killed when the object ends.
class Running
{
public:
    Running()
    {
        proc.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&proc, &QProcess::readyReadStandardOutput, [this]() { collect(); });
        QObject::connect(&proc, &QProcess::readyReadStandardError, [this]() { errors += proc.readAllStandardError(); });
    }
    explicit Running(const QString &program, const QStringList &args = {}) : Running() { start(program, args); }
    ~Running() { kill(); }

    // Starts the program; the lines of an earlier run of the same object are kept.
    void start(const QString &program, const QStringList &args = {})
    {
        proc.start(program, args);
        proc.waitForStarted(5000);
    }
    void kill()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(5000);
        }
    }
    // Waits for a line matching pattern at index `from` or later; its index, or -1.
    int waitLine(const QString &pattern, int ms, int from = 0, QRegularExpressionMatch *match = nullptr)
    {
        const QRegularExpression re(pattern);
        int found = -1;
        waitFor(
            [&]() {
                for (int i = from; i < lines.size(); ++i) {
                    const QRegularExpressionMatch m = re.match(lines[i]);
                    if (m.hasMatch()) {
                        found = i;
                        if (match)
                            *match = m;
                        return true;
                    }
                }
                return false;
            },
            ms);
        return found;
    }
    // Indexes of the lines matching pattern, from `from` on.
    QList<int> linesMatching(const QString &pattern, int from = 0) const
    {
        const QRegularExpression re(pattern);
        QList<int> out;
        for (int i = from; i < lines.size(); ++i)
            if (re.match(lines[i]).hasMatch())
                out << i;
        return out;
    }
    void send(const QString &command) { proc.write(command.toUtf8() + '\n'); }

    // Milliseconds since the test process began of the arrival of each line.
    qint64 arrival(int line) const { return line >= 0 && line < times.size() ? times.at(line) : -1; }

    QProcess proc;
    QStringList lines;
    QList<qint64> times; // arrival of each line, see arrival()
    QByteArray errors;   // standard error

private:
    void collect()
    {
        partial += proc.readAllStandardOutput();
        int nl;
        while ((nl = static_cast<int>(partial.indexOf('\n'))) >= 0) {
            lines << QString::fromUtf8(partial.left(nl));
            times << clock().elapsed();
            partial.remove(0, nl + 1);
        }
    }
    static const QElapsedTimer &clock()
    {
        static QElapsedTimer started = []() {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return started;
    }
    QByteArray partial;
};

} // namespace gwtest

#endif
