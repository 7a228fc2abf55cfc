// Relate-triggered real-data report (function code 0x11). Every 100 ms it reads the
// trigger item of each relate group; when an item holds its group's trigger value, the
// group's variables are captured at that moment, the trigger item is reset to 0 and the
// capture is reported to the centre as one frame. Captures queue and go out one at a
// time, each waiting for the centre's acknowledgement; an unanswered frame is kept in
// the history store for the interrupted-data upload.
#ifndef G_11_H
#define G_11_H

#include "domparser.h"
#include "g_06.h"
#include "g_define.h"
#include "operatedb.h"
#include "ramrt.h"
#include "upframe.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

// The 0x11 frame is the real-data frame of the periodic report with these
// differences: the records carry the values captured at the trigger and the item index
// alone as data number, digital variables are reported too, a capture without
// reportable variables still goes out (27 bytes, no records), the time is the
// capture's own to the second, and a variable of unit 63000 names the line in ASCII.
namespace relatedata {

constexpr int kLineValueUnit = 63000;

// True when the variable goes into a relate report: a unit that is neither empty nor
// the status unit.
bool isIncluded(const _data_info &var);

// A double narrowed to single precision, as item values are compared and captured.
// Values beyond the single range become infinities (never a trigger value), NaN
// stays NaN.
float toSingle(double value);

// The integer part of a value as the device's conversion gives it: NaN is 0, values
// beyond the 32-bit range saturate.
int truncatedValue(double value);

// The two line bytes of a capture. Normally the `note` of its first variable as
// 2-byte BCD (only the last four digits fit). When a variable has unit 63000,
// its captured value truncated to an integer is written as decimal text and its first
// two characters go in as ASCII codes (one character gives the digit and 0x00); with
// several such variables the last one counts. No variables: 00 00.
void lineBytes(const QList<_data_info> &vars, unsigned char out[2]);

// The 14-digit frame time "yyyyMMddhhmmss" of a capture time "yyyy-MM-dd hh:mm:ss";
// empty when the text is not of that form.
QString frameTime(const QString &triggerTime);

// Builds the frame of one capture. Returns 27 + 13 x k for k included variables, also
// when k is 0. A capture without variables gives 0. A frame longer than 4095 bytes is
// not written and its length is returned so the caller can report and skip it; a frame
// that fits that bound but not `outSize` gives 0.
int buildFrame(unsigned char *out, int outSize, int code, int buildingId, int gatewayId,
               const _relateTaskList &capture, const QString &time);

} // namespace relatedata

class G_11 : public QObject
{
    Q_OBJECT
public:
    // The clock time-stamps the captures. By default the local time of
    // QDateTime::currentDateTime(), so the process follows the system clock.
    using Clock = std::function<QDateTime()>;

    explicit G_11(Clock clock = Clock(), QObject *parent = nullptr);
    ~G_11() override;

    // Takes the configuration. A relate group whose trigger item lies outside the
    // real-time memory (0..3999) could never fire and its reset would go nowhere: it is
    // refused here, with a log line, and not watched.
    void setDomparserObject(QDomParser *parser);

    // Frames the next waiting capture, or ends the walk when none is left.
    void reportRealDataRun();
    // Builds the frame of a capture into buffer; see relatedata::buildFrame.
    int reportData(unsigned char code, unsigned char *buffer, int bufferSize, const _relateTaskList &capture,
                   const QString &time) const;
    // The centre's acknowledgement, the whole received frame.
    void recvRelateRealDataRespon(const unsigned char *frame, int len);
    // Stores a frame in the history store. True when the row was written.
    bool saveInterruptData(const unsigned char *frame, int len, const QString &time, const QString &line);

    // The history store; null when it could not be opened.
    QOperateDB *historyDb = nullptr;

    // State, for the central object's diagnostics and the tests.
    bool isReadyToSend() const { return readyToSend; }
    bool isFrameWaiting() const { return frameWaiting || saveTries > 0; }
    // Captures framed in the current walk.
    int getLineIndex() const { return lineIndex; }
    int getNoAnswerCount() const { return noAnswerCount; }
    int getSavedCount() const { return savedCount; }
    // Time of the frame last built, "yyyyMMddhhmmss".
    QString getReportTime() const { return reportTime; }
    // Captures waiting to be framed, oldest first.
    const QList<_relateTaskList> &getRelateTaskList() const { return relateTaskList; }
    // Trigger items watched (relate groups accepted).
    QList<int> watchedTriggers() const;
    bool isTaskTimerActive() const { return taskTimer.isActive(); }
    bool isAnswerTimerActive() const { return answerTimer.isActive(); }

    // Answer ticks after which an unacknowledged frame is stored: the 5th.
    static constexpr int kNoAnswerTicks = 5;
    // Tries to store one frame.
    static constexpr int kSaveTries = 3;
    // Captures held in memory at most, the one whose frame waits for its answer
    // included; a capture beyond them goes into the history store at once and reaches
    // the centre through the upload. 256 captures of a few variables are a few hundred
    // kilobytes at most.
    static constexpr int kMaxWaitingCaptures = 256;

public slots:
    void slotSetTimerState(bool on);
    void slotTimeOutEventRun();
    void slotDataTimeOutEventRun();
    // A frame has been written to the socket. An acknowledgement counts only for the
    // frame that waits and has been written.
    void slotFrameWritten(int code, QByteArray frame);

signals:
    // Declared for the central object's connections; never emitted.
    void sigTaskType(int type, bool on);
    // Frames were stored: the interrupted-data upload has work.
    void sigHasInterruptData();
    void sigSendMessage(int code, unsigned char *frame, int length);
    // Removes queued copies of a frame given up on: it reaches the centre from the
    // store instead, and must not arrive twice or be answered in place of a newer one.
    void sigWithdrawMessage(int code, QByteArray frame);

private:
    // One accepted relate group.
    struct Watch
    {
        group_relate_data group;
        // Its reset leaves the trigger item at the trigger value (0), so it matches on
        // every tick.
        bool selfRearming = false;
    };

    _relateTaskList capture(const Watch &watch, const QString &time) const;
    void storeAtOnce(const _relateTaskList &capture);
    void finishWalk();
    void giveUpWaitingFrame();
    bool storeAttempt();
    void finishFrame();
    QByteArray currentFrame() const;
    QString timeOf(const _relateTaskList &capture) const;
    static QString lineOf(const _relateTaskList &capture);

    Clock clock;
    QDomParser *parser = nullptr;
    QRamRT ram;
    QTimer answerTimer;
    int timerInterval = 100;
    QTimer taskTimer;
    bool readyToSend = false;
    int noAnswerCount = 0;
    int lineIndex = 0;
    QString reportTime;
    QString lineText;
    G_Define codec;
    int frameLength = 0;
    unsigned char frameBuffer[upframe::kMaxFrame];
    QList<_relateTaskList> relateTaskList;
    int savedCount = 0;

    QList<Watch> watchList;
    bool frameWaiting = false; // sent, neither answered nor given up
    bool frameWritten = false; // the waiting frame has reached the socket
    int saveTries = 0;         // store tries of a given-up frame, 0 when none pending
};

#endif
