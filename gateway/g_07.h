// Interrupted-data upload (function code 0x07). Sends the frames kept in the history
// store, oldest first and one at a time, each as a 0x07 frame, and deletes a row once
// the centre has answered its upload.
#ifndef G_07_H
#define G_07_H

#include "domparser.h"
#include "g_define.h"
#include "operatedb.h"
#include "upframe.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

// A stored row holds the whole frame as hexadecimal text, two characters per byte.
namespace storedframe {

enum class Decode { Ok, Empty, TooShort, NotHex, TooLong };

// Shortest text accepted: 8 characters (4 bytes, room for the checksum and end byte).
constexpr int kMinTextLength = 8;
// Longest frame an upload may send.
constexpr int kMaxFrameLength = 4095;

// Decodes the hex text (either case) into frame bytes. An odd trailing character is
// dropped. The length is checked before anything is allocated; on error `frame` is
// left empty.
Decode decode(const QByteArray &text, QByteArray *frame);
// A short reason for the log.
QString describe(Decode result);
// Re-frames a stored frame as an upload: code byte 0x07 and the checksum renewed over
// bytes 1 .. length-4; every other byte is kept.
void restampAsUpload(unsigned char *frame, int length);

} // namespace storedframe

class G_07 : public QObject
{
    Q_OBJECT
public:
    explicit G_07(QObject *parent = nullptr);
    ~G_07() override;

    void setDomparserObject(QDomParser *domParser) { parser = domParser; }

    // Sends the oldest stored row, unless an upload waits for its answer.
    void reportInterruptDataRun();
    // The centre's answer to an upload, the whole received frame.
    void recvInterruptDataRespon(const unsigned char *frame, int len);
    // Rows in the store; 0 without a store.
    int initInterruptDataNum();

    // The configuration (the upload does not use it) and the history store, null when
    // it could not be opened: then the upload does nothing.
    QDomParser *parser = nullptr;
    QOperateDB *historyDb = nullptr;

    bool isReadyToSend() const { return readyToSend; }
    int getNoAnswerCount() const { return noAnswerCount; }
    bool isUploadTimerActive() const { return uploadTimer.isActive(); }
    bool isAnswerTimerActive() const { return answerTimer.isActive(); }

    // Answer ticks after which an upload is given up: the 12th.
    static constexpr int kNoAnswerTicks = 12;
    // Undecodable rows removed in one upload step at most; the upload timer carries on
    // with the rest, so a store full of them never blocks the event loop for long.
    static constexpr int kMaxBadRowsPerStep = 16;

public slots:
    void slotSetTimerState(bool on);
    void slotHasInterruptData();
    void slotTimeoutEventRun();
    void slotReportDataCountRun();
    // A frame has been written to the socket. An answer counts only for the upload
    // that waits and has been written.
    void slotFrameWritten(int code, QByteArray frame);

signals:
    // Declared for the central object's connections; never emitted.
    void sigStopTask(bool on);
    void sigSendMessage(int code, unsigned char *frame, int length);
    // Removes a queued copy of an upload given up on: its answer would come while
    // nothing waits and its row would be sent a second time.
    void sigWithdrawMessage(int code, QByteArray frame);

private:
    enum class Row { Frame, None, Bad };
    Row readNextRow();
    bool dropBadRow(storedframe::Decode reason);
    void logDelete(bool ok);
    void stopTimers();
    QByteArray currentFrame() const;

    QTimer uploadTimer;
    QTimer answerTimer;
    int timerInterval = 1000;
    int noAnswerCount = 0;
    bool readyToSend = true;
    QString uploadTime;
    QString uploadLine;
    G_Define codec;

    unsigned char frameBuffer[upframe::kMaxFrame];
    int frameLength = 0;
    storedframe::Decode lastDecode = storedframe::Decode::Ok;
    bool frameWritten = false;
};

#endif
