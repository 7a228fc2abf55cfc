// Handler of function code 0x08: live data. While its timer runs, every tick sends
// the current values of all variables of every group, one frame per group, frames
// concatenated into batches below 4096 bytes, on the lowest send priority. Nothing
// is acknowledged or stored: a lost picture is replaced by the next one.
//
// Fixed mode (cycTime > 0 handed in through setTimerInterval): the timer runs while
// the gateway is logged in and the centre's start/stop requests are ignored.
// On-call mode: the timer runs between the centre's start and stop requests.
#ifndef G_08_H
#define G_08_H

#include "domparser.h"
#include "g_define.h"
#include "livedata.h"
#include "ramrt.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

class G_08 : public QObject
{
    Q_OBJECT
public:
    explicit G_08(QObject *parent = nullptr);
    ~G_08() override;

    void setDomparserObject(QDomParser *parser);
    // The fixed-mode interval; values below 1000 ms become 1000 ms.
    void setTimerInterval(int ms);
    // Start (1) or stop (0) request from the centre; whole frame 0x68 .. 0x16.
    void recvOrderDeviceReportRealTimeData(unsigned char *frame, int len);

    // The frame of group `line` into buffer (size bytes); its length, 0 when the group
    // is left out.
    int reportData(unsigned char code, unsigned char *buffer, int size, int line, const QString &time);

    // Source of the tick time; the local clock unless a test hands in another.
    void setClock(std::function<QDateTime()> clock);

    bool fixedMode() const { return timerInterval > 0; }
    int interval() const { return timerInterval; }
    const QTimer &timer() const { return callTimer; }

signals:
    void sigSendMessage(int code, unsigned char *frame, int length);

public slots:
    void slotSetTimerState(bool on);
    void slotTimeoutEventRun();

private:
    QDomParser *parser = nullptr;
    std::unique_ptr<QRamRT> ram;
    QTimer callTimer;
    int timerInterval = 0; // 0: on-call mode
    G_Define codec;
    std::function<QDateTime()> now;
    unsigned char frameBuffer[4096];
    unsigned char batchBuffer[4096];
};

#endif
