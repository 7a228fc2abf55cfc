// The gateway's central object: creates and wires every other object and runs the
// start-up sequence.
#ifndef G_MAIN_H
#define G_MAIN_H

#include "domparser.h"
#include "g_define.h"
#include "ramrt.h"

#include <QObject>
#include <QTcpSocket>
#include <QTimer>

class G_Main : public QObject
{
    Q_OBJECT
public:
    G_Main();
    ~G_Main() override;

    G_Define codec;
    QDomParser config;

    // Start-up steps, called in this order once the start-up wait is over.
    void removeRubblishAlarm();
    void initMonitorServer();
    void initRunningEnvironment();
    void openSqliteDatabase();
    void connectToHost();
    void startTimer();

    QRamRT *ramRT;
    QTimer *taskTimer;
    QTimer *dataTimer;
    QTcpSocket *socket;
    int repeatConnCount;
    int maxRepeatConnCount;

public slots:
    void slotTimeOutEventRun();
    void slotTimeOutEventDataRun();
};

#endif
