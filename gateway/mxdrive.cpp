/*
 * Loads the configuration named after the program, then waits on a one-second timer for stateVar
 * ticks before starting the central object's services in a fixed order.
 */
#include "mxdrive.h"

#include "mxenv.h"

QMxDrive::QMxDrive(int &argc, char **argv) : QCoreApplication(argc, argv), startTickCount(0), startUpTimer(nullptr)
{
    setExistFile(mxenv::programName(argc > 0 ? argv[0] : nullptr));
    startUpTimer = new QTimer(this);
    connect(startUpTimer, &QTimer::timeout, this, &QMxDrive::slotTimeOutEvt);
    startUpTimer->start(1000);
}

void QMxDrive::setExistFile(const QString &name)
{
    central.codec.SaveLogData(QStringLiteral("[g_main]init xml file start."));
    central.config.initDataXMLList(mxenv::configDir(), name);
}

void QMxDrive::slotTimeOutEvt()
{
    // Post-increment: with stateVar 3, ticks 0, 1 and 2 only call removeRubblishAlarm, and the
    // fourth tick stops the timer and starts up.
    const int tick = startTickCount++;
    if (tick < central.config.stateVar) {
        central.removeRubblishAlarm();
        return;
    }
    if (startUpTimer->isActive())
        startUpTimer->stop();
    central.initMonitorServer();
    central.initRunningEnvironment();
    central.openSqliteDatabase();
    central.connectToHost();
    central.startTimer();
}
