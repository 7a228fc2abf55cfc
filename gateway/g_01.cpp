/*
 * Logs the gateway in by repeating a login frame on a timer until an answer accepts it. The
 * handler reads the building and gateway ids from the QDomParser passed to setDomparserObject.
 * Each timer tick builds a frame with reportIdentifyByCode and hands it out through
 * sigSendMessage. recvIdentifyRespon sets identifyState, stops the timer and emits
 * sigIdentifyFinish once the answer's result is 1.
 */
#include "g_01.h"

#include "upframe.h"

#include <cstring>

G_01::G_01(QObject *parent) : QObject(parent), timer(new QTimer(this))
{
    connect(timer, &QTimer::timeout, this, &G_01::slotTimeOuteEventRun);
}

void G_01::setDomparserObject(QDomParser *parser)
{
    config = parser;
}

void G_01::setIdentifyState(bool state)
{
    // Only a real change is logged. Setting the state never starts or stops the timer.
    if (state == identifyState)
        return;
    identifyState = state;
    codec.SaveLogData(QStringLiteral("[g_01]set identify state %1.").arg(state ? 1 : 0));
}

void G_01::slotSetTimerState(bool on)
{
    if (on) {
        // Returning early keeps a running timer from being restarted, which would push the next
        // login frame back by a whole interval.
        if (timer->isActive())
            return;
        timer->start(timerInterval);
        codec.SaveLogData(QStringLiteral("[g_01]start timer, interval = %1ms.").arg(timerInterval));
    } else {
        if (!timer->isActive())
            return;
        timer->stop();
        codec.SaveLogData(QStringLiteral("[g_01]stop timer."));
    }
}

void G_01::slotTimeOuteEventRun()
{
    // Once logged in, a tick sends nothing, even if the timer was left running by
    // setIdentifyState(true).
    if (identifyState)
        return;
    unsigned char buffer[upframe::kMaxFrame];
    std::memset(buffer, 0, sizeof buffer);
    const int length = reportIdentifyByCode(buffer, sizeof buffer);
    // A length of 0 means the frame did not fit, so nothing is sent.
    if (length >= 1 && length <= upframe::kMaxFrame - 1) {
        codec.SaveLogData(QStringLiteral("[g_01]report identify msg ok, len = %1.").arg(length));
        emit sigSendMessage(0x01, buffer, length);
    } else {
        codec.SaveLogData(QStringLiteral("[g_01]report identify msg error, len = %1.").arg(length));
    }
}

int G_01::reportIdentifyByCode(unsigned char *out, int size)
{
    // Without a configuration both ids are 0. The login frame has no payload, so it is only the
    // header and checksum.
    const int building = config ? upframe::idValue(config->buildingid) : 0;
    const int gateway = config ? upframe::idValue(config->gatewayid) : 0;
    return upframe::seal(out, size, 0x01, building, gateway, 0);
}

void G_01::recvIdentifyRespon(unsigned char *frame, int length)
{
    if (!frame || length <= 0 || length > 1024)
        return;
    // The result is payload byte 0. An answer without payload carries no result (its
    // byte 12 is the checksum) and must not log the gateway in by chance.
    int result = 0;
    if (length > upframe::kOverhead && upframe::declaredPayload(frame) >= 1)
        result = G_Define::BCDtoDec(frame + upframe::kHeaderSize, 1);
    // Any result other than 1 leaves the timer running, so the login is sent again on the next
    // tick.
    if (result == 1) {
        identifyState = true;
        codec.SaveLogData(QStringLiteral("[g_01]recv identify respon %1, then stop timer.").arg(1));
        if (timer->isActive())
            timer->stop();
        emit sigIdentifyFinish(true);
    } else {
        codec.SaveLogData(QStringLiteral("[g_01]recv identify respon %1.").arg(result));
    }
}
