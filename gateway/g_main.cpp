#include "g_main.h"

G_Main::G_Main()
    : QObject(nullptr),
      ramRT(new QRamRT),
      taskTimer(new QTimer),
      dataTimer(new QTimer),
      socket(nullptr),
      repeatConnCount(0),
      maxRepeatConnCount(20)
{
    // A control command left in the segment by an earlier run must not be executed.
    if (ramRT->CreateRam(1)) {
        ramRT->SetKcFlag(0, 0);
        ramRT->SetKcClear(0, 0);
        ramRT->SetKcData(0, 0, QString());
    }
    connect(taskTimer, &QTimer::timeout, this, &G_Main::slotTimeOutEventRun);
    connect(dataTimer, &QTimer::timeout, this, &G_Main::slotTimeOutEventDataRun);
    socket = new QTcpSocket(this);
}

G_Main::~G_Main() = default;

void G_Main::removeRubblishAlarm()
{
    // Records present before the gateway has started are stale: discard them.
    if (ramRT->GetAlarmReady() != 0.0 && ramRT->GetStructNum() != 0) {
        ramRT->SetStructNum(0);
        ramRT->SetAlarmReady(0.0);
    }
}

void G_Main::initMonitorServer()
{
    // The debug monitor arrives with the upstream link.
}

void G_Main::initRunningEnvironment()
{
    codec.SaveLogData(QStringLiteral("[g_main]init run environment for dom obj and task timer interval."));
    repeatConnCount = 0;
    maxRepeatConnCount = 10;
    codec.SaveLogData(QStringLiteral("[g_main]set max repeat conn count = 10."));
}

void G_Main::openSqliteDatabase()
{
    // The history store arrives with the periodic report.
}

void G_Main::connectToHost()
{
    codec.SaveLogData(QStringLiteral("[g_main]connect to server, ip = %1, port = %2.")
                          .arg(config.ipAddress)
                          .arg(config.iPort));
    socket->connectToHost(config.ipAddress, static_cast<quint16>(config.iPort & 0xFFFF));
}

void G_Main::startTimer()
{
    if (!taskTimer->isActive())
        taskTimer->start(1000);
}

void G_Main::slotTimeOutEventRun() {}

void G_Main::slotTimeOutEventDataRun() {}
