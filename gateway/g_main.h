// The gateway's central object: creates and wires every other object, runs the
// start-up sequence, and owns the upstream link: the connection and its schedule of
// reconnection, the receive path (reassembly and dispatch by function code), the
// three send queues and the debug monitor.
#ifndef G_MAIN_H
#define G_MAIN_H

#include "domparser.h"
#include "g_01.h"
#include "g_02.h"
#include "g_05.h"
#include "g_06.h"
#include "g_07.h"
#include "g_08.h"
#include "g_09.h"
#include "g_11.h"
#include "g_define.h"
#include "g_monitor.h"
#include "operatedb.h"
#include "ramrt.h"
#include "recvassembler.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTcpSocket>
#include <QTime>
#include <QTimer>
#include <functional>

class QIODevice;

// One queued outgoing frame: its bytes, from 0x68 to 0x16, and its function code.
struct DataBuf
{
    QByteArray data;
    unsigned char type = 0;
    int len() const { return static_cast<int>(data.size()); }
};

class G_Main : public QObject
{
    Q_OBJECT
public:
    G_Main();
    ~G_Main() override;

    G_Define codec;
    QDomParser config;

    // Start-up steps, called in this order once the start-up wait is over.
    void removeRubblishAlarm();
    void initMonitorServer();
    void initRunningEnvironment();
    void openSqliteDatabase();
    void connectToHost();
    void startTimer();

    // Hands one complete, checked frame to the handler of its function code. Returns
    // false when no handler takes that code (the frame is ignored).
    bool syncParserRecvMsg(const QByteArray &frame);
    // One read from the link: at most kMaxRead bytes, copied to the monitor, then
    // reassembled and dispatched. Returns the number of bytes read.
    int readSocketBlock(QIODevice *device);

    // Writes bytes to the link; the count written, or 0 when the link is not up.
    int writeDataToSocketRun(const char *data, int length);
    // The send path used when ctlVar is 1. Frames go out unchanged: the transformation
    // this path was reserved for is not settled.
    int writeDataToSocketRunCommpress(const DataBuf &record);

    // The nightly window (00:03:00 to 00:03:14) in which the history store trims its
    // cache. The one-second task tick meets it up to 15 times; the store is compacted
    // on the first of them only (see trimCacheIfDue).
    static bool isCacheTrimTime(const QTime &time);
    // Compacts the history store when `now` lies in the nightly window and it has not
    // been compacted on that date yet. True when it ran.
    bool trimCacheIfDue(const QDateTime &now);
    // The code a socket error is logged with: 0 connection refused, 1 host not found,
    // 2 anything else.
    static int socketErrorCode(QAbstractSocket::SocketError error);

    // Source of the local time read by the task tick; the system clock unless a test
    // hands in another.
    void setClock(std::function<QDateTime()> clock);

    // Bytes the queues and the socket may hold. The report handlers keep the queues
    // short on their own: a periodic or relate frame left unanswered is stored and
    // withdrawn from its queue, an upload given up on is withdrawn too, and the alarm,
    // upload and live-data timers stop while the link is down. What is left is bounded
    // here.
    enum {
        kMaxRead = 4096,               // bytes taken from the socket per read
        kMaxQueuedBytes = 16 << 20,    // all three queues together; beyond it new frames are refused
        kMaxLiveBytes = 256 << 10,     // live-data frames waiting; beyond it the oldest give way
        kMaxUnsentBytes = 64 << 10,    // unsent bytes in the socket above which nothing new is written
    };

    G_01 *g01;
    G_02 *g02;
    G_05 *g05;
    G_06 *g06;
    G_07 *g07;
    G_08 *g08;
    G_09 *g09;
    G_11 *g11;
    QOperateDB *historyDb;
    QRamRT *ramRT;
    QTimer *taskTimer;
    QTimer *dataTimer;
    QTcpSocket *socket;
    G_Monitor *monitor;
    RecvAssembler recvAssembler;
    int repeatConnCount;
    int maxRepeatConnCount;
    QList<DataBuf> sendQueue1; // 0x01, 0x02, 0x05, 0x06: highest priority
    QList<DataBuf> sendQueue2; // 0x07, 0x09, 0x11
    QList<DataBuf> sendQueue3; // 0x08: lowest priority

signals:
    // A frame left through the socket.
    void sigFrameWritten(int code, QByteArray frame);

public slots:
    void slotIdentifyFinish(bool state);
    void slotTimeOutEventRun();
    void slotRepeatConnect();
    void slotSocketConnected();
    void slotSocketReadyRead();
    void slotSocketError(int code);
    void slotSocketConnectionClosed();
    void slotWriteDataToSocket(int code, unsigned char *frame, int length);
    void slotDisplayDebugMsg(int type, unsigned char *data, int len);
    void slotNewConnect(ClientSocket *client);
    void slotTimeOutEventDataRun();
    // Removes every queued frame with this code and exactly these bytes (a report
    // that was settled otherwise must not go out late).
    void slotWithdrawMessage(int code, QByteArray frame);

private:
    QList<DataBuf> *queueFor(int code);
    bool queuesEmpty() const;
    void dispatch(const QList<QByteArray> &frames);
    void removeQueued(QList<DataBuf> *queue, int at);
    bool replaceWaiting(int code, const QByteArray &frame);
    void makeRoomForLiveData(int length);
    bool socketBacklogged();
    void slotSocketBytesWritten();

    QElapsedTimer linkClock; // time base of the reassembler's idle discard
    std::function<QDateTime()> clock;
    QDate lastCacheTrim; // date the history store was last compacted
    bool readScheduled = false;
    bool backlogLogged = false; // the current hold on a full socket has been logged
    qint64 queuedBytes = 0; // bytes held by the three queues
    qint64 liveBytes = 0;   // of them, bytes of live-data frames
};

#endif
