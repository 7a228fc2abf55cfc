// Helpers of the configuration tests: the log file split into its lines, and the
// warnings and standard output a reader produces.
#ifndef CONFIGTEST_H
#define CONFIGTEST_H

#include "sandbox.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Fixture directory of one case under tests/config/data.
QString fixtureDir(const QString &name);

struct LogLine
{
    QDateTime time;
    QString text; // what follows "[ver2.6]"
};

// The log lines of the sandbox. Every line must read
// "yyyy-MM-dd hh:mm:ss.zzz[ver2.6]<text>"; a line that does not is a test failure.
QList<LogLine> readLogLines(const Sandbox &sandbox);
QStringList logTexts(const Sandbox &sandbox);

// Collects the warnings issued while it lives.
class WarningCapture
{
public:
    WarningCapture();
    ~WarningCapture();
    QStringList messages;

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);
    static WarningCapture *current;
    QtMessageHandler previous;
};

// Collects what is written to file descriptor 1 while it lives.
class StdoutCapture
{
public:
    StdoutCapture();
    ~StdoutCapture();
    // Ends the capture (once) and returns the bytes written.
    QByteArray finish();

private:
    int savedFd = -1;
    int captureFd = -1;
    QByteArray captured;
};

#endif
