/*
 * Sets the system clock and then the hardware clock by running the two commands one at a time,
 * without blocking the event loop. setClock picks the mode from the environment and, unless it
 * only logs, replaces the queue. startNext pops one command and starts it with null standard
 * streams under a watchdog. commandEnded runs when the process finishes or fails to start, then
 * releases it and starts the next, so only one process runs at a time.
 */
#include "clockrunner.h"

#include "g_define.h"
#include "mxenv.h"

#include <QProcess>
#include <QTimer>

ProcessClockRunner::ProcessClockRunner(QObject *parent) : QObject(parent), watchdog(new QTimer(this))
{
    watchdog->setSingleShot(true);
    // A killed process still ends through finished, so the chain goes on to the next command.
    connect(watchdog, &QTimer::timeout, this, [this]() {
        if (running)
            running->kill();
    });
}

ProcessClockRunner::~ProcessClockRunner()
{
    if (running) {
        // Disconnecting first keeps the kill's finished signal from reaching commandEnded while
        // the object is being destroyed.
        running->disconnect(this);
        running->kill();
        running->waitForFinished(1000);
    }
}

QDateTime ProcessClockRunner::now() const
{
    return QDateTime::currentDateTime();
}

ProcessClockRunner::Mode ProcessClockRunner::modeFor(const QString &root, const QString &clockCmd)
{
    // A set command wins over MX_ROOT: with both set the mode is RunThroughCommand.
    if (!clockCmd.isEmpty())
        return RunThroughCommand;
    if (!root.isEmpty())
        return LogOnly;
    return RunDirect;
}

QList<QStringList> ProcessClockRunner::commandsFor(Mode mode, const QString &clockCmd, const QString &dateArg)
{
    QList<QStringList> commands;
    if (mode == LogOnly)
        return commands;
    QStringList date{QStringLiteral("date"), dateArg};
    QStringList hwclock{QStringLiteral("hwclock"), QStringLiteral("-w")};
    if (mode == RunThroughCommand) {
        // With clockCmd "run" the first command becomes {"run", "date", dateArg}.
        date.prepend(clockCmd);
        hwclock.prepend(clockCmd);
    }
    commands << date << hwclock;
    return commands;
}

void ProcessClockRunner::setClock(const QString &dateArg)
{
    const QString clockCmd = mxenv::clockCommand();
    const Mode mode = modeFor(mxenv::root(), clockCmd);
    if (mode == LogOnly) {
        G_Define().SaveLogData(
            QStringLiteral("[g_02]clock commands only logged: date %1, hwclock -w.").arg(dateArg));
        return;
    }
    // A newer time replaces one that has not started yet; a chain already running
    // finishes first so the two clocks are never written out of order.
    queue = commandsFor(mode, clockCmd, dateArg);
    // While a process runs, commandEnded picks up the new queue when it ends.
    if (!running)
        startNext();
}

void ProcessClockRunner::startNext()
{
    if (queue.isEmpty())
        return;
    QStringList command = queue.takeFirst();
    const QString program = command.takeFirst();
    running = new QProcess(this);
    running->setProgram(program);
    running->setArguments(command);
    running->setStandardInputFile(QProcess::nullDevice());
    running->setStandardOutputFile(QProcess::nullDevice());
    running->setStandardErrorFile(QProcess::nullDevice());
    // The exit status is of no interest; either end moves on to the next command.
    connect(running, &QProcess::finished, this, &ProcessClockRunner::commandEnded);
    connect(running, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // Other errors are followed by finished, so handling only this one keeps commandEnded from
        // running twice.
        if (error == QProcess::FailedToStart)
            commandEnded();
    });
    watchdog->start(kCommandTimeoutMs);
    running->start();
}

void ProcessClockRunner::commandEnded()
{
    watchdog->stop();
    if (running) {
        // Disconnecting keeps late signals from this process from ending the next command;
        // deleteLater is used because this may run inside that process's own signal.
        running->disconnect(this);
        running->deleteLater();
        running = nullptr;
    }
    startNext();
}
