// The gateway's application object: reads the configuration and runs the start-up
// wait before handing over to the central object.
#ifndef GATEWAY_MXDRIVE_H
#define GATEWAY_MXDRIVE_H

#include "g_main.h"

#include <QCoreApplication>
#include <QTimer>

class QMxDrive : public QCoreApplication
{
    Q_OBJECT
public:
    QMxDrive(int &argc, char **argv);

    void setExistFile(const QString &name);

    G_Main central;
    int startTickCount;
    QTimer *startUpTimer;

public slots:
    void slotTimeOutEvt();
};

#endif
