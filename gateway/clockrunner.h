// The device clock as the heartbeat handler sees it: reading the local time and
// setting the system and hardware clocks. Behind a small interface so tests hand in
// a fake and never touch the machine's clock.
#ifndef CLOCKRUNNER_H
#define CLOCKRUNNER_H

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QStringList>

class QProcess;
class QTimer;

class ClockRunner
{
public:
    virtual ~ClockRunner() = default;
    // The local date and time.
    virtual QDateTime now() const = 0;
    // Sets the system clock to `dateArg` (MMDDhhmmYYYY, the argument of `date`) and
    // then writes it to the hardware clock. Returns at once; failures go unnoticed.
    virtual void setClock(const QString &dateArg) = 0;
};

// Runs `date MMDDhhmmYYYY` and then `hwclock -w` as programs (no shell), one after
// the other: the hardware clock must be written from the new system time, so the
// second waits for the first to end. Both run asynchronously so the gateway's event
// loop never waits for them (hwclock alone can take a second while it waits for the
// clock chip). Where they go depends on the environment at the time of the call:
//   MX_CLOCK_CMD set                 $MX_CLOCK_CMD date ..., $MX_CLOCK_CMD hwclock -w
//   MX_ROOT set, MX_CLOCK_CMD unset  nothing runs, the commands are only logged
//   neither                          date ..., hwclock -w (the device)
class ProcessClockRunner : public QObject, public ClockRunner
{
    Q_OBJECT
public:
    enum Mode { RunDirect, RunThroughCommand, LogOnly };

    explicit ProcessClockRunner(QObject *parent = nullptr);
    ~ProcessClockRunner() override;

    QDateTime now() const override;
    void setClock(const QString &dateArg) override;

    // The mode for the given MX_ROOT and MX_CLOCK_CMD values; pure.
    static Mode modeFor(const QString &root, const QString &clockCmd);
    // The programs and arguments that setting the clock runs, in order; pure.
    static QList<QStringList> commandsFor(Mode mode, const QString &clockCmd, const QString &dateArg);

    // A command still running after this long is killed so the chain always ends.
    enum { kCommandTimeoutMs = 30000 };

private:
    void startNext();
    void commandEnded();

    QList<QStringList> queue; // commands still to run, each {program, args...}
    QProcess *running = nullptr;
    QTimer *watchdog = nullptr;
};

#endif
