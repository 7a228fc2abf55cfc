#include "g_06.h"

#include <cmath>
#include <cstring>

namespace realdata {

bool isIncluded(const _data_info &var)
{
    return var.analog && !var.unit.isEmpty() && var.unit.toInt() != kStatusUnit;
}

int writeFrame(unsigned char *out, int outSize, int code, int buildingId, int gatewayId,
               const unsigned char line[2], const QString &time, const QList<Record> &records)
{
    const qsizetype k = records.size();
    if (!out || !line || k > (kMaxFrameLength - kEmptyFrame) / kRecordSize)
        return 0;
    const int length = kEmptyFrame + kRecordSize * int(k);
    if (length > outSize)
        return 0;
    unsigned char *payload = out + upframe::kHeaderSize;
    payload[0] = line[0];
    payload[1] = line[1];
    G_Define::DectoBCD(kRecordSize * int(k), payload + 2, 3);
    const QByteArray timeDigits = time.toLatin1();
    G_Define::IdToBcd(reinterpret_cast<const unsigned char *>(timeDigits.constData()), int(timeDigits.size()), 7,
                      payload + 5);
    unsigned char *record = out + kFirstRecord;
    for (const Record &r : records) {
        G_Define::DectoBCD(r.unit, record, 3);
        G_Define::DectoBCD(r.dataNumber, record + 3, 3);
        G_Define::VerifyValue(r.value, record + 6);
        record += kRecordSize;
    }
    return upframe::seal(out, outSize, code, buildingId, gatewayId, length - upframe::kOverhead);
}

// Index and meter base come from two configuration files: add them in 64 bits, then
// keep the six digits the record's field holds, as the codec would.
static int dataNumber(int index, int meterBase)
{
    return static_cast<int>((static_cast<long long>(index) + meterBase) % 1000000);
}

int buildFrame(unsigned char *out, int outSize, int code, int buildingId, int gatewayId, int meterBase,
               const group_data &group, const QString &time, const ItemReader &itemValue)
{
    if (!out || group.vars.isEmpty())
        return 0;
    int k = 0;
    for (const _data_info &var : group.vars)
        if (isIncluded(var))
            ++k;
    if (k == 0)
        return 0;
    // 312 records (4083 bytes) is the most a group can send; beyond that the frame is
    // refused before anything is written.
    const int length = kEmptyFrame + kRecordSize * k;
    if (length > kMaxFrameLength)
        return length;
    if (length > outSize || !itemValue)
        return 0;

    QList<Record> records;
    records.reserve(k);
    for (const _data_info &var : group.vars)
        if (isIncluded(var))
            records.append(Record{var.unit.toInt(), dataNumber(var.index, meterBase), itemValue(var.index)});
    unsigned char line[2];
    G_Define::DectoBCD(group.vars.first().note.toInt(), line, 2);
    return writeFrame(out, outSize, code, buildingId, gatewayId, line, time, records);
}

QString reportTimeText(const QDateTime &when)
{
    return when.toString(QStringLiteral("yyyyMMddhhmm")) + QStringLiteral("00");
}

} // namespace realdata

G_06::G_06(Clock clockFunction, QObject *parent)
    : QObject(parent),
      clock(clockFunction ? std::move(clockFunction) : Clock([] { return QDateTime::currentDateTime(); }))
{
    std::memset(frameBuffer, 0, sizeof frameBuffer);
    ram.CreateRam(1);
    connect(&answerTimer, &QTimer::timeout, this, &G_06::slotDataTimeOutEventRun);
    connect(&taskTimer, &QTimer::timeout, this, &G_06::slotTimeOutEventRun);
}

G_06::~G_06() = default;

void G_06::setDomparserObject(QDomParser *domParser)
{
    parser = domParser;
    initTaskList();
}

void G_06::initTaskList()
{
    taskList.clear();
    if (parser)
        taskList = QDomParser::buildTaskList(parser->cyctime.toInt());
    codec.SaveLogData(QStringLiteral("[g_06]init task list finish, task list num = %1.").arg(taskList.size()));
}

void G_06::slotSetTimerState(bool on)
{
    if (on) {
        if (timerInterval != 0 && !taskTimer.isActive()) {
            taskTimer.start(timerInterval);
            codec.SaveLogData(QStringLiteral("[g_06]start timer, interval = %1ms.").arg(timerInterval));
        }
    } else if (taskTimer.isActive()) {
        // The answer timer keeps running: a frame already sent is still answered or stored.
        taskTimer.stop();
        codec.SaveLogData(QStringLiteral("[g_06]stop timer."));
    }
}

void G_06::slotTimeOutEventRun()
{
    // One reading of the clock per tick, so the hour, the minute and the walk's time
    // stamp agree even when the tick falls on a minute boundary.
    const QDateTime now = clock();
    const int h = now.time().hour();
    const int m = now.time().minute();
    for (_taskList &task : taskList) {
        if (task.hour == h && task.minute == m && !task.done) {
            task.done = true;
            if (frameWaiting || saveTries > 0) {
                // The frame sent last may still be answered within its time. Its answer
                // carries nothing that names the frame, so a frame of the new walk sent
                // now would be taken as answered by it, and lost if the centre never
                // had it. The new walk starts once that frame is answered or stored.
                deferredWalk = now;
                codec.SaveLogData(QStringLiteral("[g_06]frame of line %1 still waits for its answer, then start "
                                                 "report real data time = %2 after it.")
                                      .arg(lineText, realdata::reportTimeText(now)));
                return;
            }
            startWalk(now);
            return;
        }
        // A time is armed again only once both its hour and its minute have passed, so
        // the many ticks within one scheduled minute start one walk.
        if (task.hour != h && task.minute != m)
            task.done = false;
    }
}

void G_06::startWalk(const QDateTime &now)
{
    // The walk still in progress, if any, is left where it stands; its frame in flight
    // has been settled first (see slotTimeOutEventRun).
    deferredWalk = QDateTime();
    readyToSend = true;
    lineIndex = 0;
    reportTime = realdata::reportTimeText(now);
    codec.SaveLogData(QStringLiteral("[g_06]start report real data time = %1.").arg(reportTime));
    reportRealDataRun();
}

void G_06::reportRealDataRun()
{
    if (deferredWalk.isValid() && readyToSend && !frameWaiting && saveTries == 0) {
        // The frame that held up a scheduled walk is settled. (A copy: starting the
        // walk clears the deferred time.)
        const QDateTime when = deferredWalk;
        startWalk(when);
        return;
    }
    const int groups = parser ? int(parser->groupList.size()) : 0;
    // Groups that cannot be framed are skipped in this loop, never by recursion.
    for (;;) {
        if (lineIndex >= groups) {
            if (savedCount > 0) {
                codec.SaveLogData(
                    QStringLiteral("[g_06]has interrupt data %1, then emit signal for upload interrupt data.")
                        .arg(savedCount));
                emit sigHasInterruptData();
                lineIndex = 0;
                savedCount = 0;
            }
            return;
        }
        if (!readyToSend)
            return;
        std::memset(frameBuffer, 0, sizeof frameBuffer);
        if (reportTime.isEmpty())
            reportTime = realdata::reportTimeText(clock());
        frameLength = reportData(6, frameBuffer, int(sizeof frameBuffer), lineIndex, reportTime);
        if (frameLength < 1 || frameLength > realdata::kMaxFrameLength) {
            codec.SaveLogData(QStringLiteral("[g_06]pack real data failed, time = %1, line = %2, len = %3byte.")
                                  .arg(reportTime, lineText, QString::number(frameLength)));
            readyToSend = true;
            ++lineIndex;
            answerTimer.stop();
            continue;
        }
        codec.SaveLogData(QStringLiteral("[g_06]pack real data ok, time = %1, line = %2, len = %3byte.")
                              .arg(reportTime, lineText, QString::number(frameLength)));
        ++lineIndex;
        readyToSend = false;
        noAnswerCount = 0;
        // Marked before the frame leaves, in case the send path writes it at once.
        frameWaiting = true;
        frameWritten = false;
        emit sigSendMessage(6, frameBuffer, frameLength);
        answerTimer.start(1000);
        return;
    }
}

int G_06::reportData(unsigned char code, unsigned char *buffer, int bufferSize, int line, const QString &time)
{
    if (!parser || !buffer || line < 0 || line >= parser->groupList.size())
        return 0;
    const group_data &group = parser->groupList.at(line);
    // Set first so that every log line about this group names it.
    lineText = group.vars.isEmpty() ? QString() : group.vars.first().note;
    if (group.statusIndex >= 0) {
        // The status value truncated to an integer; a NaN counts as not 0.
        const double status = ram.GetItemValue(0, group.statusIndex);
        if (std::trunc(status) == 0.0) {
            codec.SaveLogData(QStringLiteral("[g_06]communication error, line = %1.").arg(lineText));
            return 0;
        }
    }
    return realdata::buildFrame(buffer, bufferSize, code, upframe::idValue(parser->buildingid),
                                upframe::idValue(parser->gatewayid), parser->meterBase, group, time,
                                [this](int index) { return ram.GetItemValue(0, index); });
}

void G_06::recvRealDataRespon(const unsigned char *frame, int len)
{
    if (!frame || len < 0 || len > 1024)
        return;
    // The flag is payload byte 0; a frame too short to hold it is not an answer.
    if (len <= upframe::kHeaderSize)
        return;
    if (G_Define::BCDtoDec(frame + upframe::kHeaderSize, 1) == 1)
        codec.SaveLogData(QStringLiteral("[g_06]recv real data respon, code = 0x06, flag = 1."));
    else
        codec.SaveLogData(QStringLiteral("[g_06]recv real data respon, code = 0x06, flag = 0."));
    if (!frameWaiting) {
        // A late answer after the frame was stored, or one nobody asked for: taking it
        // would restart or advance a walk with the wrong frame.
        codec.SaveLogData(QStringLiteral("[g_06]no frame waits for an answer, respon ignored."));
        return;
    }
    if (!frameWritten) {
        codec.SaveLogData(QStringLiteral("[g_06]frame not yet written to socket, respon ignored."));
        return;
    }
    frameWaiting = false;
    readyToSend = true;
    noAnswerCount = 0;
    answerTimer.stop();
    reportRealDataRun();
}

void G_06::slotFrameWritten(int code, QByteArray frame)
{
    if (code != 6 || !frameWaiting || frameWritten)
        return;
    if (frame == currentFrame())
        frameWritten = true;
}

void G_06::slotDataTimeOutEventRun()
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
    codec.SaveLogData(QStringLiteral("[g_06]no answer %1 times, time = %2, line = %3, then save interrupt data.")
                          .arg(QString::number(noAnswerCount), reportTime, lineText));
    giveUpWaitingFrame();
    if (storeAttempt())
        finishFrame();
}

void G_06::giveUpWaitingFrame()
{
    frameWaiting = false;
    frameWritten = false;
    emit sigWithdrawMessage(6, currentFrame());
}

bool G_06::storeAttempt()
{
    if (!historyDb) {
        codec.SaveLogData(QStringLiteral("[g_06]no history store, interrupt data lost, line = %1, time = %2.")
                              .arg(lineText, reportTime));
        return true;
    }
    ++saveTries;
    if (saveInterruptData(frameBuffer, frameLength, reportTime, lineText))
        return true;
    if (saveTries >= kSaveTries) {
        codec.SaveLogData(QStringLiteral("[g_06]insert interrupt data failed %1 times, interrupt data lost, "
                                         "line = %2, time = %3.")
                              .arg(QString::number(saveTries), lineText, reportTime));
        return true;
    }
    return false;
}

void G_06::finishFrame()
{
    saveTries = 0;
    noAnswerCount = 0;
    readyToSend = true;
    answerTimer.stop();
    reportRealDataRun();
}

bool G_06::saveInterruptData(const unsigned char *frame, int len, const QString &time, const QString &line)
{
    if (!frame || len <= upframe::kHeaderSize || len > upframe::kMaxFrame || !historyDb)
        return false;
    const int station = G_Define::BCDtoDec(frame + 6, 4);
    const int device = G_Define::BCDtoDec(frame + 10, 2);
    const QString hex = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(frame), len).toHex());
    if (historyDb->insertInterruptDataToDatabase(station, device, line, hex, time)) {
        codec.SaveLogData(QStringLiteral("[g_06]insert interrupt data to database ok, line = %1, time = %2.")
                              .arg(line, time));
        ++savedCount;
        return true;
    }
    codec.SaveLogData(QStringLiteral("[g_06]insert interrupt data to database failed, line = %1, time = %2, error = %3.")
                          .arg(line, time, historyDb->getErrorMsg()));
    return false;
}

QByteArray G_06::currentFrame() const
{
    return QByteArray(reinterpret_cast<const char *>(frameBuffer), frameLength);
}
