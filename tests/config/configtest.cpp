/*
 * Implements the configuration test helpers: log lines split and checked against the timestamped
 * format, a Qt message handler that collects warnings, and a redirect of file descriptor 1 into an
 * unlinked temporary file. Each capture installs itself in its constructor and undoes that in its
 * destructor, so it covers exactly its own lifetime.
 */
#include "configtest.h"

#include <QFile>
#include <QRegularExpression>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

QString fixtureDir(const QString &name)
{
    return QStringLiteral(CONFIG_TEST_DATA) + QLatin1Char('/') + name;
}

QList<LogLine> readLogLines(const Sandbox &sandbox)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3})\\[ver2\\.6\\](.*)$"));
    QList<LogLine> lines;
    const QByteArray log = sandbox.readLog();
    if (log.isEmpty())
        return lines;
    EXPECT_TRUE(log.endsWith('\n')) << "the last log line is not terminated";
    QList<QByteArray> raw = log.split('\n');
    raw.removeLast(); // after the final line feed
    for (const QByteArray &bytes : raw) {
        const QRegularExpressionMatch m = pattern.match(QString::fromUtf8(bytes));
        // A malformed line is reported as a failure and skipped, so the returned list holds only
        // matching lines.
        if (!m.hasMatch()) {
            ADD_FAILURE() << "malformed log line: " << bytes.constData();
            continue;
        }
        const QDateTime time = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
        EXPECT_TRUE(time.isValid()) << bytes.constData();
        lines.append({time, m.captured(2)});
    }
    return lines;
}

QStringList logTexts(const Sandbox &sandbox)
{
    QStringList texts;
    for (const LogLine &line : readLogLines(sandbox))
        texts.append(line.text);
    return texts;
}

WarningCapture *WarningCapture::current = nullptr;

WarningCapture::WarningCapture()
{
    // current is a single static slot, so only one capture can be active at a time; a second one
    // would take the slot over, and its destructor would clear it.
    current = this;
    previous = qInstallMessageHandler(&WarningCapture::handler);
}

WarningCapture::~WarningCapture()
{
    qInstallMessageHandler(previous);
    current = nullptr;
}

void WarningCapture::handler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Messages of other types are dropped, and none reach the previous handler while the capture
    // lives.
    if (current && type == QtWarningMsg)
        current->messages.append(message);
}

StdoutCapture::StdoutCapture()
{
    // Flushing first sends stdio bytes buffered before the capture to the real output.
    std::fflush(stdout);
    char name[] = "/tmp/mxstdoutXXXXXX";
    captureFd = mkstemp(name);
    if (captureFd < 0) {
        ADD_FAILURE() << "cannot create a capture file";
        return;
    }
    // Unlinking at once leaves the file reachable only through captureFd, so it vanishes when that
    // descriptor is closed.
    unlink(name);
    savedFd = dup(1);
    dup2(captureFd, 1);
}

StdoutCapture::~StdoutCapture()
{
    finish();
}

QByteArray StdoutCapture::finish()
{
    // savedFd is -1 after a first finish or when the constructor failed, so later calls return
    // only what was already collected.
    if (savedFd < 0)
        return captured;
    std::fflush(stdout);
    dup2(savedFd, 1);
    close(savedFd);
    savedFd = -1;
    lseek(captureFd, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    while ((n = read(captureFd, buffer, sizeof buffer)) > 0)
        captured.append(buffer, static_cast<qsizetype>(n));
    close(captureFd);
    captureFd = -1;
    return captured;
}
