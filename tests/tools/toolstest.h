// Helpers of the tools' tests: running a tool to its end, waiting while the event
// loop runs, and RTU frames with a CRC computed independently of the driver's tables.
#ifndef TOOLSTEST_H
#define TOOLSTEST_H

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>

namespace toolstest {

struct Result
{
    int exitCode = -1;
    bool finished = false; // false: it did not end in time and was killed
    QString out;
    QString err;
};

// Runs a built program (path relative to the build tree) to its end.
Result run(const QString &program, const QStringList &args, int timeoutMs = 10000,
           const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

// A program running alongside the test, its output collected while the event loop runs.
class Running
{
public:
    Running() = default;
    ~Running(); // kills it when still running
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;

    void start(const QString &path, const QStringList &args);
    bool waitFinished(int ms = 10000);
    QProcess process;
    QByteArray out;
    QByteArray err;
};

// Waits for a condition while running the event loop; true when it came in time.
bool waitFor(const std::function<bool()> &condition, int ms = 5000);

// Bytes from hex text with blanks, "01 03 00".
QByteArray hex(const char *text);
// The frame with its Modbus CRC appended, low-order byte first, computed bit by bit
// from the polynomial (not with the driver's lookup tables).
QByteArray withCrc(const QByteArray &frame);

} // namespace toolstest

// Readable QStrings in test failures.
#include <ostream>
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

#endif
