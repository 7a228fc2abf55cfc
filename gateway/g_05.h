// Handler of function code 0x05: alarm and event records. A producer outside the
// gateway leaves GB2312 text records in the alarm text blocks of the real-time memory
// and raises alarmReady; while the gateway is logged in this handler takes them every
// 100 ms, classifies and completes them, and reports them in one 0x05 frame.
#ifndef G_05_H
#define G_05_H

#include "alarmrecord.h"
#include "domparser.h"
#include "g_define.h"
#include "ramrt.h"

#include <QList>
#include <QObject>
#include <QTimer>
#include <memory>

class G_05 : public QObject
{
    Q_OBJECT
public:
    explicit G_05(QObject *parent = nullptr);
    ~G_05() override;

    void setDomparserObject(QDomParser *parser);
    // Interval used the next time the timer starts.
    void setTimerInterval(int ms);

    // Takes the pending records out of the real-time memory; true when records wait.
    bool getAlarmEventData();
    // The 0x05 frame of the pending records into buf; its length, 0 for none.
    int reportEventDataByCode(unsigned char *buf, int size);
    // The centre's answer to a report: only logged.
    void recvEventDataRespon(unsigned char *frame, int length);

    const QList<AlarmInfo> &pendingAlarms() const { return alarmInfoList; }
    const QTimer &timer() const { return taskTimer; }

signals:
    void sigSendMessage(int code, unsigned char *frame, int length);

public slots:
    void slotSetTimerState(bool on);
    void slotTimeoutEventRun();

private:
    QDomParser *parser = nullptr;
    QList<AlarmInfo> alarmInfoList; // taken, not yet reported, in the order taken
    std::unique_ptr<QRamRT> ram;
    QTimer taskTimer;
    int timerInterval = 100;
    G_Define codec;
    unsigned char frameBuffer[4096];
};

#endif
