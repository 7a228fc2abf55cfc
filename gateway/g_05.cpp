#include "g_05.h"

#include "upframe.h"

#include <cstring>

G_05::G_05(QObject *parent) : QObject(parent), ram(new QRamRT)
{
    ram->CreateRam(1);
    connect(&taskTimer, &QTimer::timeout, this, &G_05::slotTimeoutEventRun);
    std::memset(frameBuffer, 0, sizeof frameBuffer);
}

G_05::~G_05() = default;

void G_05::setDomparserObject(QDomParser *p)
{
    parser = p;
}

void G_05::setTimerInterval(int ms)
{
    timerInterval = ms;
    codec.SaveLogData(QStringLiteral("[g_05]set timer interval %1ms.").arg(ms));
}

void G_05::slotSetTimerState(bool on)
{
    if (on) {
        if (!taskTimer.isActive()) {
            taskTimer.start(timerInterval);
            codec.SaveLogData(QStringLiteral("[g_05]start timer, interval = %1ms.").arg(timerInterval));
        }
    } else if (taskTimer.isActive()) {
        taskTimer.stop();
        codec.SaveLogData(QStringLiteral("[g_05]stop timer."));
    }
}

bool G_05::getAlarmEventData()
{
    // Without the configuration the records could not be completed: they wait.
    if (!parser || !ram->isAttached())
        return !alarmInfoList.isEmpty();
    // alarmReady is read with acquire ordering, so the blocks and structNum the
    // producer wrote before raising it are seen complete.
    if (ram->GetAlarmReady() == 0.0)
        return !alarmInfoList.isEmpty();
    const int structNum = ram->GetStructNum();
    if (structNum == 0)
        return !alarmInfoList.isEmpty();

    // Only five blocks exist; a larger count is the producer's error and must not
    // make the gateway read the memory behind them.
    int blocks = structNum < 0 ? 0 : structNum;
    if (blocks > ramlayout::kBlockCount) {
        codec.SaveLogData(QStringLiteral("[g_05]alarm struct num = %1 is bigger than %2, then read %2 blocks.")
                              .arg(structNum)
                              .arg(ramlayout::kBlockCount));
        blocks = ramlayout::kBlockCount;
    }
    for (int b = 0; b < blocks; ++b) {
        const QString text = alarmrec::decodeBlock(ram->GetStructText(b));
        codec.SaveLogData(QStringLiteral("[g_05]%1.").arg(text));
        AlarmInfo info = alarmrec::parseRecord(text);
        alarmrec::completeFromGroups(&info, parser->groupList);
        alarmInfoList.append(info);
    }
    // structNum first, then alarmReady (release): the producer writes again only
    // after it sees alarmReady 0, and by then the count is already empty.
    ram->SetStructNum(0);
    ram->SetAlarmReady(0);
    return !alarmInfoList.isEmpty();
}

int G_05::reportEventDataByCode(unsigned char *buf, int size)
{
    if (!parser || alarmInfoList.isEmpty())
        return 0;
    return alarmrec::buildReport(alarmInfoList, upframe::idValue(parser->buildingid),
                                 upframe::idValue(parser->gatewayid), buf, size);
}

void G_05::slotTimeoutEventRun()
{
    getAlarmEventData();
    if (alarmInfoList.isEmpty())
        return;
    const int count = static_cast<int>(alarmInfoList.size());
    codec.SaveLogData(QStringLiteral("[g_05]get alarm event data, data num = %1.").arg(count));
    std::memset(frameBuffer, 0, sizeof frameBuffer);
    const int length = reportEventDataByCode(frameBuffer, sizeof frameBuffer);
    if (length <= 0) {
        // Five blocks always fit one frame; reaching this is a fault, and it is said so.
        codec.SaveLogData(QStringLiteral("[g_05]pack event data failed, alarm num = %1, then clear alarm list.")
                              .arg(count));
        alarmInfoList.clear();
        return;
    }
    codec.SaveLogData(QStringLiteral("[g_05]report event data ok, len = %1, alarm num = %2, then clear alarm list.")
                          .arg(length)
                          .arg(count));
    alarmInfoList.clear();
    emit sigSendMessage(0x05, frameBuffer, length);
}

void G_05::recvEventDataRespon(unsigned char *frame, int length)
{
    if (!frame || length < 1 || length > 1024)
        return;
    // The flag is payload byte 0; a frame without payload carries none.
    if (length <= upframe::kOverhead)
        return;
    const int flag = G_Define::BCDtoDec(frame + upframe::kHeaderSize, 1);
    codec.SaveLogData(QStringLiteral("[g_05]recv event respon flag = %1.").arg(flag == 1 ? 1 : 0));
}
