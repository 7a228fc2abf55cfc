// Identify (function code 0x01): logs the gateway in at the data centre. Started by
// G_Main on every connection without a valid login, it sends a login frame every
// 10 s until the centre accepts one.
#ifndef G_01_H
#define G_01_H

#include "domparser.h"
#include "g_define.h"

#include <QObject>
#include <QTimer>

class G_01 : public QObject
{
    Q_OBJECT
public:
    explicit G_01(QObject *parent = nullptr);

    void setDomparserObject(QDomParser *parser);
    bool getIdentifyState() const { return identifyState; }
    void setIdentifyState(bool state);
    bool isTimerActive() const { return timer->isActive(); }

    // Writes the login frame into out (at least 15 bytes); returns its length, or 0
    // when it does not fit.
    int reportIdentifyByCode(unsigned char *out, int size);
    // A 0x01 frame from the centre: payload byte 0 is 1 when the login is accepted.
    void recvIdentifyRespon(unsigned char *frame, int length);

    QDomParser *config = nullptr;
    G_Define codec;
    int timerInterval = 10000;

signals:
    void sigIdentifyFinish(bool state);
    void sigSendMessage(int code, unsigned char *frame, int length);

public slots:
    void slotSetTimerState(bool on);
    void slotTimeOuteEventRun();

private:
    QTimer *timer;
    bool identifyState = false;
};

#endif
