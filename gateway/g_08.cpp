/*
 * Sends live data (code 0x08) on each tick of callTimer. A tick builds one frame per group from
 * the real-time memory with livedata::buildGroupFrame, packs the frames with livedata::packBatches
 * and emits each batch. setTimerInterval decides who drives the timer. With a positive interval,
 * slotSetTimerState starts and stops it and the centre's requests are ignored. With none, the
 * centre's start and stop requests run it at 1000 ms.
 */
#include "g_08.h"

#include "upframe.h"

#include <cstring>

G_08::G_08(QObject *parent)
    : QObject(parent), ram(new QRamRT), now([] { return QDateTime::currentDateTime(); })
{
    // A control command left in the segment by an earlier run must not be executed.
    if (ram->CreateRam(1)) {
        ram->SetKcData(0, -1, QString());
        ram->SetKcFlag(0, 0);
    }
    connect(&callTimer, &QTimer::timeout, this, &G_08::slotTimeoutEventRun);
    std::memset(frameBuffer, 0, sizeof frameBuffer);
    std::memset(batchBuffer, 0, sizeof batchBuffer);
}

G_08::~G_08() = default;

void G_08::setDomparserObject(QDomParser *p)
{
    parser = p;
}

void G_08::setClock(std::function<QDateTime()> clock)
{
    // An empty function is ignored, so the tick always has a clock to read.
    if (clock)
        now = std::move(clock);
}

// Only stores the interval: a timer that is already running keeps its old interval until it is
// stopped and started again.
void G_08::setTimerInterval(int ms)
{
    if (ms <= 0)
        return; // no interval configured: on-call mode
    // Example: 500 ms becomes 1000 ms, while 2000 ms is kept as given.
    if (ms < livedata::kMinInterval) {
        codec.SaveLogData(QStringLiteral("[g_08]set timer interval < 1000ms, then reset interval = 1000ms."));
        timerInterval = livedata::kMinInterval;
    } else {
        codec.SaveLogData(QStringLiteral("[g_08]set timer interval %1ms.").arg(ms));
        timerInterval = ms;
    }
}

void G_08::recvOrderDeviceReportRealTimeData(unsigned char *frame, int len)
{
    if (!frame || len <= 0)
        return;
    codec.SaveLogData(QStringLiteral("[g_08]recv call real data ask."));
    // Any code other than Stop or Start does nothing.
    const int code = livedata::requestCode(frame, len);
    if (code == livedata::Stop) {
        // In fixed mode only slotSetTimerState starts and stops the timer, so a stop request is
        // dropped without a log line.
        if (fixedMode())
            return;
        if (callTimer.isActive()) {
            callTimer.stop();
            codec.SaveLogData(QStringLiteral("[g_08]stop the cal real data timer."));
        }
    } else if (code == livedata::Start) {
        if (fixedMode()) {
            codec.SaveLogData(QStringLiteral("[g_08]the call real data timer is running"));
            return;
        }
        if (!callTimer.isActive()) {
            // No interval is configured in on-call mode; an interval of 0 would send
            // every group at every pass of the event loop.
            callTimer.start(livedata::kMinInterval);
            codec.SaveLogData(QStringLiteral("[g_08]start call real data timer and set interval = %1")
                                  .arg(livedata::kMinInterval));
        }
    }
}

void G_08::slotSetTimerState(bool on)
{
    if (on) {
        if (timerInterval > 0 && !callTimer.isActive()) {
            codec.SaveLogData(QStringLiteral("[g_08]start call real data timer and set interval %1ms.")
                                  .arg(timerInterval));
            callTimer.start(timerInterval);
        }
    } else if (callTimer.isActive()) {
        codec.SaveLogData(QStringLiteral("[g_08]stop call real data timer."));
        callTimer.stop();
    }
}

int G_08::reportData(unsigned char code, unsigned char *buffer, int size, int line, const QString &time)
{
    // A missing configuration or an out-of-range line gives 0, which the tick treats as a left-out
    // group.
    if (!parser || line < 0 || line >= parser->groupList.size())
        return 0;
    livedata::Ids ids;
    ids.buildingId = upframe::idValue(parser->buildingid);
    ids.gatewayId = upframe::idValue(parser->gatewayid);
    ids.meterBase = parser->meterBase;
    const QRamRT *r = ram.get();
    // Each variable's value is read through GetItemValue(0, index) while the frame is being built.
    return livedata::buildGroupFrame(code, parser->groupList.at(line),
                                     [r](int index) { return r->GetItemValue(0, index); }, ids, time,
                                     buffer, size);
}

void G_08::slotTimeoutEventRun()
{
    // Without groups the tick sends nothing, but the timer keeps running.
    if (!parser || parser->groupList.isEmpty())
        return;
    // Every frame of one tick carries the same time, real seconds included.
    const QString time = now().toString(QStringLiteral("yyyyMMddhhmmss"));
    QList<QByteArray> frames;
    frames.reserve(parser->groupList.size());
    for (int line = 0; line < parser->groupList.size(); ++line) {
        // frameBuffer is reused for every group, so each frame is copied out before the next one
        // is built.
        const int length = reportData(livedata::kCode, frameBuffer, sizeof frameBuffer, line, time);
        if (length > 0)
            frames.append(QByteArray(reinterpret_cast<const char *>(frameBuffer), length));
    }
    for (const QByteArray &batch : livedata::packBatches(frames)) {
        // The send path copies the batch before the call returns.
        std::memcpy(batchBuffer, batch.constData(), static_cast<size_t>(batch.size()));
        emit sigSendMessage(livedata::kCode, batchBuffer, static_cast<int>(batch.size()));
    }
}
