// The field driver's application object: reads the configuration chosen by the
// program name, runs the poll timer and feeds the monitor client.
#ifndef FD_MXDRIVE_H
#define FD_MXDRIVE_H

#include "Modbus.h"

#include <QCoreApplication>
#include <QTimer>

class SimpleServer;

class QMxDrive : public QCoreApplication, public CComHost
{
    Q_OBJECT
public:
    QMxDrive(int &argc, char **argv);

    // Reads the configuration of program `name`, opens the monitor server and starts
    // polling. False, after a message on stderr, when the driver cannot run.
    bool setExistFile(const QString &name);
    bool started() const { return running; }

    void freshDisplay(const Buf &record) override;
    void quitApplication() override;

    QTimer *pollTimer;
    SimpleServer *monitorServer;
    CModbus driver;

public slots:
    void freshRun();
    void newConnect(ClientSocket *client);

private:
    MonitorSink monitor; // the newest monitor client
    bool running;
};

#endif
