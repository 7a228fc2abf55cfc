/*
 * Runs the field driver as a Qt application. The constructor reads the configuration chosen by the
 * program name, and a repeating timer then calls driver.Run every cycTime milliseconds. The driver
 * reports back through freshDisplay and quitApplication, and its records go to the newest monitor
 * client.
 */
#include "mxdrive.h"

#include "mxenv.h"
#include "mxsocket.h"

#include <cstdio>

QMxDrive::QMxDrive(int &argc, char **argv)
    : QCoreApplication(argc, argv), pollTimer(nullptr), monitorServer(nullptr), running(false)
{
    driver.setHost(this);
    pollTimer = new QTimer(this);
    connect(pollTimer, &QTimer::timeout, this, &QMxDrive::freshRun);
    setExistFile(mxenv::programName(argc > 0 ? argv[0] : nullptr));
}

bool QMxDrive::setExistFile(const QString &name)
{
    if (name.isEmpty()) {
        std::fprintf(stderr, "fielddriver: no program name to choose the configuration by\n");
        return false;
    }
    if (!driver.ReadXmlFile(mxenv::configDir(), name)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(name), qPrintable(driver.lastError));
        return false;
    }
    // The monitor port follows the configured rmtPort, so rmtPort 0 listens on 5002.
    monitorServer = new SimpleServer(static_cast<quint16>(driver.rmtPort + 5002), this);
    connect(monitorServer, &SimpleServer::newConnect, this, &QMxDrive::newConnect);
    pollTimer->setSingleShot(false);
    // A negative cycTime is clamped to 0, which makes the timer fire as soon as the event loop is
    // free.
    pollTimer->start(qMax(0, driver.cycTime));
    running = true;
    return true;
}

void QMxDrive::freshRun()
{
    driver.Run();
}

void QMxDrive::newConnect(ClientSocket *client)
{
    monitor.setClient(client);
    // The line settings first, so the tool can show what it is watching.
    monitor.send(Buf::Summary, driver.lineSummary, sizeof driver.lineSummary);
}

void QMxDrive::freshDisplay(const Buf &record)
{
    monitor.sendRecord(record);
}

void QMxDrive::quitApplication()
{
    quit();
}
