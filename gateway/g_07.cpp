/*
 * Uploads the rows of the history store one at a time as 0x07 frames. readNextRow reads a row
 * (line, hex frame text, time), decodes it with storedframe::decode and re-codes it into
 * frameBuffer with restampAsUpload. reportInterruptDataRun sends it and clears readyToSend. The
 * upload then waits until slotFrameWritten has seen those exact bytes reach the socket and
 * recvInterruptDataRespon gets the answer, which deletes the row and sends the next one at once.
 * The 12th tick of answerTimer without an answer gives the upload up, while uploadTimer keeps
 * polling the store for as long as rows remain.
 */
#include "g_07.h"

#include <cstring>

namespace storedframe {

namespace {

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

// Example: a 9-character text gives length 4, and its last character is dropped without a hex
// check. 8190 characters give 4095 bytes and pass, while 8192 give 4096 and return TooLong before
// anything is allocated.
Decode decode(const QByteArray &text, QByteArray *frame)
{
    // Cleared first, so every error return leaves the caller an empty frame.
    if (frame)
        frame->clear();
    if (text.isEmpty())
        return Decode::Empty;
    if (text.size() < kMinTextLength)
        return Decode::TooShort;
    const int length = int(text.size() / 2);
    if (length > kMaxFrameLength)
        return Decode::TooLong;
    // Only the 2 x length characters that are converted are checked.
    for (int i = 0; i < 2 * length; ++i)
        if (!isHexDigit(text.at(i)))
            return Decode::NotHex;
    if (frame) {
        frame->resize(length);
        G_Define::AscToBcd(reinterpret_cast<const unsigned char *>(text.constData()),
                           reinterpret_cast<unsigned char *>(frame->data()), 2 * length);
    }
    return Decode::Ok;
}

QString describe(Decode result)
{
    switch (result) {
    case Decode::Ok:
        return QStringLiteral("ok");
    case Decode::Empty:
        return QStringLiteral("empty");
    case Decode::TooShort:
        return QStringLiteral("too short");
    case Decode::NotHex:
        return QStringLiteral("not hex");
    case Decode::TooLong:
        return QStringLiteral("too long");
    }
    // Reached only for a value outside the listed enumerators; the log then shows an empty reason.
    return QString();
}

void restampAsUpload(unsigned char *frame, int length)
{
    // Below 4 bytes there is no room for the code byte, the checksum and the end byte, so the
    // frame is left as it is.
    if (!frame || length < kMinTextLength / 2)
        return;
    frame[1] = 0x07;
    if (length >= upframe::kOverhead) {
        upframe::reseal(frame, length);
        return;
    }
    // Shorter than any frame this gateway writes, but still re-summed in the same
    // place so what goes out is what the row held apart from code and checksum.
    const int sum = G_Define::CheckSum(frame + 1, length - 4);
    frame[length - 3] = static_cast<unsigned char>(sum & 0xFF);
    frame[length - 2] = static_cast<unsigned char>((sum >> 8) & 0xFF);
}

} // namespace storedframe

G_07::G_07(QObject *parent) : QObject(parent)
{
    std::memset(frameBuffer, 0, sizeof frameBuffer);
    connect(&uploadTimer, &QTimer::timeout, this, &G_07::slotTimeoutEventRun);
    connect(&answerTimer, &QTimer::timeout, this, &G_07::slotReportDataCountRun);
}

G_07::~G_07() = default;

void G_07::slotSetTimerState(bool on)
{
    if (on) {
        // Without a store the upload never starts, and a call while it runs does not restart its
        // interval.
        if (historyDb && !uploadTimer.isActive()) {
            uploadTimer.start(timerInterval);
            codec.SaveLogData(QStringLiteral("[g_07]start timer, interval = %1ms.").arg(timerInterval));
        }
    } else if (uploadTimer.isActive()) {
        // The answer timer keeps running: an upload in flight still ends by its answer
        // or by the no-answer limit.
        uploadTimer.stop();
        codec.SaveLogData(QStringLiteral("[g_07]stop timer."));
    }
}

void G_07::slotHasInterruptData()
{
    // A running timer is left alone, so repeated signals from the walk neither restart it nor
    // delay it.
    if (!historyDb || uploadTimer.isActive())
        return;
    codec.SaveLogData(QStringLiteral("[g_07]recv interrupt data signal, then start timer interval = %1ms.")
                          .arg(timerInterval));
    uploadTimer.start(timerInterval);
}

int G_07::initInterruptDataNum()
{
    return historyDb ? historyDb->getInterruptDataNum() : 0;
}

void G_07::slotTimeoutEventRun()
{
    // While an upload waits, its answer or the no-answer limit decides; stopping the
    // answer timer here would leave the upload marked in flight for good.
    if (!readyToSend)
        return;
    // An empty store stops both timers until the next signal or the next timer-on call.
    if (initInterruptDataNum() > 0)
        reportInterruptDataRun();
    else
        stopTimers();
}

G_07::Row G_07::readNextRow()
{
    // Cleared before the read, so a None or Bad row leaves frameLength 0 and no bytes of the
    // previous upload.
    std::memset(frameBuffer, 0, sizeof frameBuffer);
    frameLength = 0;
    const QStringList row = historyDb->getInterruptData();
    // Anything but the three fields line, frame text and time counts as an empty store, which
    // stops the upload.
    if (row.size() != 3)
        return Row::None;
    uploadLine = row.at(0);
    uploadTime = row.at(2);
    QByteArray frame;
    lastDecode = storedframe::decode(row.at(1).toLatin1(), &frame);
    // The answer's delete goes by the row's time, so a row without one is treated as unreadable
    // and dropped.
    if (lastDecode == storedframe::Decode::Ok && uploadTime.isEmpty())
        lastDecode = storedframe::Decode::Empty;
    if (lastDecode != storedframe::Decode::Ok)
        return Row::Bad;
    frameLength = int(frame.size());
    std::memcpy(frameBuffer, frame.constData(), static_cast<size_t>(frameLength));
    // The row is sent with code 0x07, whatever code byte it was stored with.
    storedframe::restampAsUpload(frameBuffer, frameLength);
    return Row::Frame;
}

void G_07::reportInterruptDataRun()
{
    if (!readyToSend)
        return;
    if (!historyDb) {
        stopTimers();
        return;
    }
    // Bad rows are dropped and the next row is read in the same call, up to kMaxBadRowsPerStep of
    // them. The loop ends on the first good frame, on an empty store or on a failed delete.
    for (int dropped = 0;;) {
        const Row row = readNextRow();
        if (row == Row::None) {
            codec.SaveLogData(QStringLiteral("[g_07]no interrupt data, then stop timer."));
            stopTimers();
            return;
        }
        if (row == Row::Bad) {
            // A row that cannot be sent would otherwise stay first in the store and stop
            // every upload behind it.
            if (!dropBadRow(lastDecode)) {
                stopTimers();
                return;
            }
            // After 16 drops the step ends with the timer still running, and its next tick carries
            // on.
            if (++dropped >= kMaxBadRowsPerStep)
                return;
            continue;
        }
        codec.SaveLogData(QStringLiteral("[g_07]report interrupt data ok, line = %1, time = %2, cur index = %3, len = %4.")
                              .arg(uploadLine, uploadTime, QStringLiteral("0"), QString::number(frameLength)));
        // Set before the emit, because slotFrameWritten ignores every frame while readyToSend is
        // true.
        readyToSend = false;
        noAnswerCount = 0;
        // Marked before the frame leaves, in case the send path writes it at once.
        frameWritten = false;
        emit sigSendMessage(7, frameBuffer, frameLength);
        // One answer tick per second; the 12th tick without an answer gives the upload up.
        answerTimer.start(1000);
        return;
    }
}

bool G_07::dropBadRow(storedframe::Decode reason)
{
    codec.SaveLogData(QStringLiteral("[g_07]interrupt data unreadable (%1), line = %2, time = %3, then delete it.")
                          .arg(storedframe::describe(reason), uploadLine, uploadTime));
    // Deletes by the store's current index rather than by time, which a bad row may lack.
    const bool ok = historyDb->deleteInterruptDataByIndex(historyDb->getCurrentIndex());
    logDelete(ok);
    return ok;
}

void G_07::logDelete(bool ok)
{
    QString text = QStringLiteral("[g_07]delete interrupt data from database ");
    if (ok)
        text += QStringLiteral("ok, ") + QStringLiteral("line = ") + uploadLine + QStringLiteral(", ")
                + QStringLiteral("time = ") + uploadTime + QStringLiteral(".");
    else
        text += QStringLiteral("failed, ") + QStringLiteral("line = ") + uploadLine + QStringLiteral(", ")
                + QStringLiteral("time = ") + uploadTime + QStringLiteral(", ") + QStringLiteral("error = ")
                + historyDb->getErrorMsg() + QStringLiteral(".");
    codec.SaveLogData(text);
}

void G_07::recvInterruptDataRespon(const unsigned char *frame, int len)
{
    if (!frame || len <= 0)
        return;
    if (readyToSend || !historyDb) {
        // Nothing in flight: the row read next must not be deleted for it.
        codec.SaveLogData(QStringLiteral("[g_07]recv code = 0x07, no upload waits for an answer, ignored."));
        return;
    }
    if (!frameWritten) {
        codec.SaveLogData(QStringLiteral("[g_07]recv code = 0x07, upload not yet written to socket, ignored."));
        return;
    }
    readyToSend = true;
    noAnswerCount = 0;
    frameWritten = false;
    answerTimer.stop();
    codec.SaveLogData(QStringLiteral("[g_07]recv code = 0x07, flag = 1, line = %1, time = %2.").arg(uploadLine, uploadTime));
    // The row is deleted by its time. A failed delete is only logged, and the next row is sent at
    // once without waiting for the upload timer.
    logDelete(historyDb->deleteInterruptDataFromDatabase(uploadTime));
    reportInterruptDataRun();
}

void G_07::slotReportDataCountRun()
{
    if (readyToSend) {
        answerTimer.stop();
        return;
    }
    // Counts ticks. On ticks 1 to 11, before runs from 0 to 10 and the tick returns. On the 12th
    // tick before is 11, the upload is given up and the log shows 12.
    const int before = noAnswerCount++;
    if (before < kNoAnswerTicks - 1)
        return;
    codec.SaveLogData(QStringLiteral("[g_07]report interrupt no answer %1 times, then stop timer.").arg(noAnswerCount));
    noAnswerCount = 0;
    readyToSend = true;
    frameWritten = false;
    // The row stays for the next wake-up.
    emit sigWithdrawMessage(7, currentFrame());
    // Both timers stop, so uploading resumes only on slotHasInterruptData or on
    // slotSetTimerState(true).
    stopTimers();
}

void G_07::slotFrameWritten(int code, QByteArray frame)
{
    // Only the first write of a waiting 0x07 upload is marked. Other codes, and writes while
    // nothing waits, are ignored.
    if (code != 7 || readyToSend || frameWritten)
        return;
    // Compared byte for byte, so a different 0x07 frame written late cannot mark the current
    // upload.
    if (frame == currentFrame())
        frameWritten = true;
}

void G_07::stopTimers()
{
    if (uploadTimer.isActive())
        uploadTimer.stop();
    if (answerTimer.isActive())
        answerTimer.stop();
}

QByteArray G_07::currentFrame() const
{
    return QByteArray(reinterpret_cast<const char *>(frameBuffer), frameLength);
}
