// Periodic real-data report (function code 0x06). At the scheduled minutes of every
// hour it walks the report groups, sends one frame per group and waits for the
// centre's acknowledgement before framing the next. A frame left unanswered is kept in
// the history store for the interrupted-data upload.
#ifndef G_06_H
#define G_06_H

#include "domparser.h"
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

// The real-data frame shared by the report codes: 2-byte BCD line number, 3-byte BCD
// count of record bytes, 7-byte packed report time, then 13-byte records (3-byte BCD
// unit, 3-byte BCD data number, 7-byte value).
namespace realdata {

constexpr int kRecordSize = 13;
constexpr int kFirstRecord = 24;      // frame offset of the first record
constexpr int kEmptyFrame = 27;       // frame length without records
constexpr int kMaxFrameLength = 4095; // longest frame a report may send
constexpr int kStatusUnit = 10000;    // unit of a group's status item

// Current value of an item of the real-time memory.
using ItemReader = std::function<double(int index)>;

// One 13-byte record: unit, data number and value as they go on the wire.
struct Record
{
    int unit = 0;
    int dataNumber = 0;
    double value = 0;
};

// True when the variable goes into a periodic report: analog, with a unit that is
// not the status unit.
bool isIncluded(const _data_info &var);

// Writes a real-data frame: the two line bytes as given, the record count, the
// 14-digit time packed into 7 bytes and the records in order. Returns 27 + 13 x k for
// k records, or 0 (nothing written) when that exceeds 4095 bytes or `outSize`.
int writeFrame(unsigned char *out, int outSize, int code, int buildingId, int gatewayId,
               const unsigned char line[2], const QString &time, const QList<Record> &records);

// Builds the frame of one group. Returns its length (27 + 13 x k for k included
// variables), or 0 when no variable is included. A frame longer than 4095 bytes is not
// written and its length is returned so the caller can report and skip it; a frame that
// fits that bound but not `outSize` gives 0.
int buildFrame(unsigned char *out, int outSize, int code, int buildingId, int gatewayId, int meterBase,
               const group_data &group, const QString &time, const ItemReader &itemValue);

// The 14-digit report time of a walk: "yyyyMMddhhmm" followed by "00".
QString reportTimeText(const QDateTime &when);

} // namespace realdata

class G_06 : public QObject
{
    Q_OBJECT
public:
    // The clock is read by the schedule tick and when a walk is time-stamped. By
    // default it is the local time of QDateTime::currentDateTime(), so the process
    // follows the system clock (and a clock faked for the process with faketime).
    using Clock = std::function<QDateTime()>;

    explicit G_06(Clock clock = Clock(), QObject *parent = nullptr);
    ~G_06() override;

    // Takes the configuration and builds the schedule from its `cyctime`.
    void setDomparserObject(QDomParser *parser);
    void initTaskList();
    const QList<_taskList> &getTaskList() const { return taskList; }
    void setTaskList(const QList<_taskList> &list) { taskList = list; }

    // Frames the next group of the walk, or ends the walk.
    void reportRealDataRun();
    // Builds the frame of group `line` into buffer; see realdata::buildFrame. Checks
    // the group's status item first.
    int reportData(unsigned char code, unsigned char *buffer, int bufferSize, int line, const QString &time);
    // The centre's acknowledgement, the whole received frame.
    void recvRealDataRespon(const unsigned char *frame, int len);
    // Stores a frame in the history store. True when the row was written.
    bool saveInterruptData(const unsigned char *frame, int len, const QString &time, const QString &line);

    // The history store; null when it could not be opened.
    QOperateDB *historyDb = nullptr;

    // State, for the central object's diagnostics and the tests.
    bool isReadyToSend() const { return readyToSend; }
    bool isFrameWaiting() const { return frameWaiting || saveTries > 0; }
    int getLineIndex() const { return lineIndex; }
    int getNoAnswerCount() const { return noAnswerCount; }
    int getSavedCount() const { return savedCount; }
    QString getReportTime() const { return reportTime; }
    bool isTaskTimerActive() const { return taskTimer.isActive(); }
    bool isAnswerTimerActive() const { return answerTimer.isActive(); }

    // Answer ticks after which an unacknowledged frame is stored: the 11th.
    static constexpr int kNoAnswerTicks = 11;
    // Tries to store one frame (the first at the 11th tick, then one per tick).
    static constexpr int kSaveTries = 3;

public slots:
    void slotSetTimerState(bool on);
    void slotTimeOutEventRun();
    void slotDataTimeOutEventRun();
    // A frame has been written to the socket. An acknowledgement counts only for the
    // frame that waits and has been written.
    void slotFrameWritten(int code, QByteArray frame);

signals:
    // Declared for the central object's connections; never emitted.
    void sigStopTask(bool on);
    void sigTaskType(int type, bool on);
    // The walk stored frames: the interrupted-data upload has work.
    void sigHasInterruptData();
    void sigSendMessage(int code, unsigned char *frame, int length);
    // Removes queued copies of a frame given up on: it reaches the centre from the
    // store instead, and must not arrive twice or be answered in place of a newer one.
    void sigWithdrawMessage(int code, QByteArray frame);

private:
    void startWalk(const QDateTime &now);
    void giveUpWaitingFrame();
    bool storeAttempt();
    void finishFrame();
    QByteArray currentFrame() const;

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
    QList<_taskList> taskList;
    int savedCount = 0;

    bool frameWaiting = false; // sent, neither answered nor given up
    bool frameWritten = false; // the waiting frame has reached the socket
    int saveTries = 0;         // store tries of a given-up frame, 0 when none pending

};

#endif
