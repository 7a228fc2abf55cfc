#include "g_11.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

namespace relatedata {

bool isIncluded(const _data_info &var)
{
    return !var.unit.isEmpty() && var.unit.toInt() != realdata::kStatusUnit;
}

float toSingle(double value)
{
    if (value > double(FLT_MAX))
        return INFINITY;
    if (value < -double(FLT_MAX))
        return -INFINITY;
    return static_cast<float>(value);
}

int truncatedValue(double value)
{
    // The device's float-to-integer conversion saturates and gives 0 for NaN; a C++
    // cast would be undefined for those.
    if (std::isnan(value))
        return 0;
    if (value >= double(INT_MAX))
        return INT_MAX;
    if (value <= double(INT_MIN))
        return INT_MIN;
    return static_cast<int>(value);
}

void lineBytes(const QList<_data_info> &vars, unsigned char out[2])
{
    out[0] = 0;
    out[1] = 0;
    if (vars.isEmpty())
        return;
    G_Define::DectoBCD(vars.first().note.toInt(), out, 2);
    const _data_info *lineVar = nullptr;
    for (const _data_info &var : vars)
        if (var.unit.toInt() == kLineValueUnit)
            lineVar = &var;
    if (!lineVar)
        return;
    // The text of an int has at least one character.
    const QByteArray text = QByteArray::number(truncatedValue(double(lineVar->lastValue)));
    out[0] = static_cast<unsigned char>(text.at(0));
    out[1] = text.size() > 1 ? static_cast<unsigned char>(text.at(1)) : 0;
}

QString frameTime(const QString &triggerTime)
{
    // "yyyy-MM-dd hh:mm:ss": digits everywhere but at the separators.
    static const char kShape[] = "dddd-dd-dd dd:dd:dd";
    const int n = int(sizeof kShape) - 1;
    if (triggerTime.size() != n)
        return QString();
    QString digits;
    digits.reserve(14);
    for (int i = 0; i < n; ++i) {
        const QChar c = triggerTime.at(i);
        if (kShape[i] == 'd') {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return QString();
            digits.append(c);
        } else if (c != QLatin1Char(kShape[i])) {
            return QString();
        }
    }
    return digits;
}

int buildFrame(unsigned char *out, int outSize, int code, int buildingId, int gatewayId,
               const _relateTaskList &capture, const QString &time)
{
    if (!out || capture.vars.isEmpty())
        return 0;
    QList<realdata::Record> records;
    for (const _data_info &var : capture.vars)
        if (isIncluded(var))
            records.append(realdata::Record{var.unit.toInt(), var.index, double(var.lastValue)});
    // 312 records (4083 bytes) is the most one frame carries; beyond that the frame is
    // refused before anything is written.
    const int length = realdata::kEmptyFrame + realdata::kRecordSize * int(records.size());
    if (length > realdata::kMaxFrameLength)
        return length;
    unsigned char line[2];
    lineBytes(capture.vars, line);
    return realdata::writeFrame(out, outSize, code, buildingId, gatewayId, line, time, records);
}

} // namespace relatedata

G_11::G_11(Clock clockFunction, QObject *parent)
    : QObject(parent),
      clock(clockFunction ? std::move(clockFunction) : Clock([] { return QDateTime::currentDateTime(); }))
{
    std::memset(frameBuffer, 0, sizeof frameBuffer);
    ram.CreateRam(1);
    connect(&answerTimer, &QTimer::timeout, this, &G_11::slotDataTimeOutEventRun);
    connect(&taskTimer, &QTimer::timeout, this, &G_11::slotTimeOutEventRun);
}

G_11::~G_11() = default;

void G_11::setDomparserObject(QDomParser *domParser)
{
    parser = domParser;
    watchList.clear();
    if (!parser)
        return;
    for (const group_relate_data &group : std::as_const(parser->relateGroupList)) {
        if (group.triggerIndex < 0 || group.triggerIndex >= ramlayout::kItemCount) {
            codec.SaveLogData(QStringLiteral("[g_11]relate index = %1 is outside 0..%2, relate group refused.")
                                  .arg(group.triggerIndex)
                                  .arg(ramlayout::kItemCount - 1));
            continue;
        }
        Watch watch;
        watch.group = group;
        watch.selfRearming = group.triggerValue == 0.0f;
        watchList.append(watch);
    }
}

QList<int> G_11::watchedTriggers() const
{
    QList<int> out;
    for (const Watch &watch : watchList)
        out << watch.group.triggerIndex;
    return out;
}

void G_11::slotSetTimerState(bool on)
{
    if (on) {
        if (!taskTimer.isActive()) {
            taskTimer.start(timerInterval);
            codec.SaveLogData(QStringLiteral("[g_11]start timer, interval = %1ms.").arg(timerInterval));
        }
    } else if (taskTimer.isActive()) {
        // The answer timer keeps running: a frame already sent is still answered or stored.
        taskTimer.stop();
        codec.SaveLogData(QStringLiteral("[g_11]stop timer."));
    }
}

void G_11::slotTimeOutEventRun()
{
    if (watchList.isEmpty()) {
        // Nothing to watch: the watch ends at its first tick. The answer timer is left
        // alone; it runs only while a frame waits, which then still ends as usual.
        taskTimer.stop();
        return;
    }
    // One reading of the clock per tick: captures of the same tick share their time.
    const QString time = clock().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    bool queued = false;
    for (const Watch &watch : watchList) {
        const group_relate_data &group = watch.group;
        const float state = relatedata::toSingle(ram.GetItemValue(0, group.triggerIndex));
        if (state != group.triggerValue)
            continue;
        // A group triggered by 0 matches again right after its own reset, on every
        // tick, with nothing happening in the field. It is captured only while no other
        // capture waits to be framed: it then samples at the pace the centre answers,
        // never takes room that real trigger events need and never floods the store.
        if (watch.selfRearming && !relateTaskList.isEmpty())
            continue;
        const bool full = relateTaskList.size() + (isFrameWaiting() ? 1 : 0) >= kMaxWaitingCaptures;
        codec.SaveLogData(QStringLiteral("[g_11]relate state change, relate index = %1 and relate state = %2 and "
                                         "relate value = %3, then start upload data.")
                              .arg(QString::number(group.triggerIndex), QString::number(double(state)),
                                   QString::number(double(group.triggerValue))));
        const _relateTaskList taken = capture(watch, time);
        if (full) {
            storeAtOnce(taken);
        } else {
            relateTaskList.append(taken);
            queued = true;
        }
        ram.SetItemValue(0, group.triggerIndex, 0);
    }
    // A new capture never pre-empts a frame that waits: it is framed once that frame
    // is answered or stored.
    if (queued && !frameWaiting && saveTries == 0)
        readyToSend = true;
    if (!relateTaskList.isEmpty())
        reportRealDataRun();
}

_relateTaskList G_11::capture(const Watch &watch, const QString &time) const
{
    _relateTaskList taken;
    taken.vars = watch.group.vars;
    for (_data_info &var : taken.vars)
        var.lastValue = relatedata::toSingle(ram.GetItemValue(0, var.index));
    taken.triggerTime = time;
    return taken;
}

QString G_11::timeOf(const _relateTaskList &capture) const
{
    const QString time = relatedata::frameTime(capture.triggerTime);
    // Captures are stamped here in the right shape; the fallback keeps a frame from
    // going out without a time should one not be.
    return time.isEmpty() ? clock().toString(QStringLiteral("yyyyMMddhhmmss")) : time;
}

QString G_11::lineOf(const _relateTaskList &capture)
{
    return capture.vars.isEmpty() ? QString() : capture.vars.first().note;
}

void G_11::storeAtOnce(const _relateTaskList &capture)
{
    // Framed apart from frameBuffer, which may hold the frame waiting for its answer.
    unsigned char buffer[upframe::kMaxFrame];
    std::memset(buffer, 0, sizeof buffer);
    const QString time = timeOf(capture);
    const QString line = lineOf(capture);
    codec.SaveLogData(QStringLiteral("[g_11]relate task list full, %1 captures wait, then save interrupt data, "
                                     "line = %2, time = %3.")
                          .arg(QString::number(relateTaskList.size() + (isFrameWaiting() ? 1 : 0)), line, time));
    const int length = reportData(17, buffer, int(sizeof buffer), capture, time);
    if (length < 1 || length > realdata::kMaxFrameLength) {
        codec.SaveLogData(QStringLiteral("[g_11]send real data failed, time = %1, line = %2, len = %3byte.")
                              .arg(time, line, QString::number(length)));
        return;
    }
    if (!historyDb) {
        codec.SaveLogData(QStringLiteral("[g_11]no history store, interrupt data lost, line = %1, time = %2.")
                              .arg(line, time));
        return;
    }
    for (int tries = 1; tries <= kSaveTries; ++tries)
        if (saveInterruptData(buffer, length, time, line))
            return;
    codec.SaveLogData(QStringLiteral("[g_11]insert interrupt data failed %1 times, interrupt data lost, "
                                     "line = %2, time = %3.")
                          .arg(QString::number(kSaveTries), line, time));
}

void G_11::reportRealDataRun()
{
    // Captures that cannot be framed are skipped in this loop, never by recursion.
    for (;;) {
        // While a frame waits for its answer (or its store) nothing else goes out, and
        // the walk cannot end: that frame may still have to be stored.
        if (!readyToSend)
            return;
        if (relateTaskList.isEmpty()) {
            finishWalk();
            return;
        }
        std::memset(frameBuffer, 0, sizeof frameBuffer);
        const _relateTaskList next = relateTaskList.takeFirst();
        ++lineIndex;
        reportTime = timeOf(next);
        lineText = lineOf(next);
        frameLength = reportData(17, frameBuffer, int(sizeof frameBuffer), next, reportTime);
        if (frameLength < 1 || frameLength > realdata::kMaxFrameLength) {
            codec.SaveLogData(QStringLiteral("[g_11]send real data failed, time = %1, line = %2, len = %3byte.")
                                  .arg(reportTime, lineText, QString::number(frameLength)));
            frameLength = 0;
            continue;
        }
        codec.SaveLogData(QStringLiteral("[g_11]send real data ok, time = %1, line = %2, len = %3byte.")
                              .arg(reportTime, lineText, QString::number(frameLength)));
        readyToSend = false;
        noAnswerCount = 0;
        // Marked before the frame leaves, in case the send path writes it at once.
        frameWaiting = true;
        frameWritten = false;
        emit sigSendMessage(17, frameBuffer, frameLength);
        answerTimer.start(1000);
        return;
    }
}

void G_11::finishWalk()
{
    if (savedCount > 0) {
        codec.SaveLogData(QStringLiteral("[g_11]has interrupt data %1, then emit signal for upload interrupt data.")
                              .arg(savedCount));
        emit sigHasInterruptData();
        savedCount = 0;
    }
    if (lineIndex > 0) {
        codec.SaveLogData(QStringLiteral("[g_11]task list upload finish, list num = %1 then clear all.").arg(lineIndex));
        lineIndex = 0;
    }
}

int G_11::reportData(unsigned char code, unsigned char *buffer, int bufferSize, const _relateTaskList &capture,
                     const QString &time) const
{
    if (!parser || !buffer)
        return 0;
    return relatedata::buildFrame(buffer, bufferSize, code, upframe::idValue(parser->buildingid),
                                  upframe::idValue(parser->gatewayid), capture, time);
}

void G_11::recvRelateRealDataRespon(const unsigned char *frame, int len)
{
    if (!frame || len < 0 || len > 1024)
        return;
    // The flag is payload byte 0; a frame too short to hold it is not an answer.
    if (len <= upframe::kHeaderSize)
        return;
    if (G_Define::BCDtoDec(frame + upframe::kHeaderSize, 1) == 1)
        codec.SaveLogData(QStringLiteral("[g_11]recv real data respon, code = 0x11, flag = 1."));
    else
        codec.SaveLogData(QStringLiteral("[g_11]recv real data respon, code = 0x11, flag = 0."));
    if (!frameWaiting) {
        // A late answer after the frame was stored, or one nobody asked for: taking it
        // would credit it to the next capture's frame.
        codec.SaveLogData(QStringLiteral("[g_11]no frame waits for an answer, respon ignored."));
        return;
    }
    if (!frameWritten) {
        codec.SaveLogData(QStringLiteral("[g_11]frame not yet written to socket, respon ignored."));
        return;
    }
    frameWaiting = false;
    readyToSend = true;
    noAnswerCount = 0;
    answerTimer.stop();
    reportRealDataRun();
}

void G_11::slotFrameWritten(int code, QByteArray frame)
{
    if (code != 17 || !frameWaiting || frameWritten)
        return;
    if (frame == currentFrame())
        frameWritten = true;
}

void G_11::slotDataTimeOutEventRun()
{
    if (readyToSend)
        return;
    if (saveTries > 0) {
        // An earlier insert failed: try again on this tick.
        if (storeAttempt())
            finishFrame();
        return;
    }
    if (!frameWaiting)
        return;
    const int before = noAnswerCount++;
    if (before < kNoAnswerTicks - 1)
        return;
    codec.SaveLogData(QStringLiteral("[g_11]no answer %1 times, time = %2, line = %3, then save interrupt data.")
                          .arg(QString::number(noAnswerCount), reportTime, lineText));
    giveUpWaitingFrame();
    if (storeAttempt())
        finishFrame();
}

void G_11::giveUpWaitingFrame()
{
    frameWaiting = false;
    frameWritten = false;
    emit sigWithdrawMessage(17, currentFrame());
}

bool G_11::storeAttempt()
{
    if (!historyDb) {
        codec.SaveLogData(QStringLiteral("[g_11]no history store, interrupt data lost, line = %1, time = %2.")
                              .arg(lineText, reportTime));
        return true;
    }
    ++saveTries;
    if (saveInterruptData(frameBuffer, frameLength, reportTime, lineText))
        return true;
    if (saveTries >= kSaveTries) {
        codec.SaveLogData(QStringLiteral("[g_11]insert interrupt data failed %1 times, interrupt data lost, "
                                         "line = %2, time = %3.")
                              .arg(QString::number(saveTries), lineText, reportTime));
        return true;
    }
    return false;
}

void G_11::finishFrame()
{
    saveTries = 0;
    noAnswerCount = 0;
    readyToSend = true;
    answerTimer.stop();
    reportRealDataRun();
}

bool G_11::saveInterruptData(const unsigned char *frame, int len, const QString &time, const QString &line)
{
    if (!frame || len <= upframe::kHeaderSize || len > upframe::kMaxFrame || !historyDb)
        return false;
    const int station = G_Define::BCDtoDec(frame + 6, 4);
    const int device = G_Define::BCDtoDec(frame + 10, 2);
    const QString hex = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(frame), len).toHex());
    if (historyDb->insertInterruptDataToDatabase(station, device, line, hex, time)) {
        codec.SaveLogData(QStringLiteral("[g_11]insert interrupt data to database ok, line = %1, time = %2.")
                              .arg(line, time));
        ++savedCount;
        return true;
    }
    codec.SaveLogData(QStringLiteral("[g_11]insert interrupt data to database failed, line = %1, time = %2, error = %3.")
                          .arg(line, time, historyDb->getErrorMsg()));
    return false;
}

QByteArray G_11::currentFrame() const
{
    return QByteArray(reinterpret_cast<const char *>(frameBuffer), frameLength);
}
