#include "g_main.h"

#include "upframe.h"

#include <QIODevice>

G_Main::G_Main()
    : QObject(nullptr),
      g01(nullptr),
      g02(nullptr),
      g05(nullptr),
      g06(nullptr),
      g07(nullptr),
      g08(nullptr),
      g09(nullptr),
      g11(nullptr),
      historyDb(new QOperateDB),
      ramRT(new QRamRT),
      taskTimer(new QTimer(this)),
      dataTimer(new QTimer(this)),
      socket(nullptr),
      monitor(nullptr),
      repeatConnCount(0),
      maxRepeatConnCount(20),
      clock([] { return QDateTime::currentDateTime(); })
{
    linkClock.start();
    // A control command left in the segment by an earlier run must not be executed.
    if (ramRT->CreateRam(1)) {
        ramRT->SetKcFlag(0, 0);
        ramRT->SetKcClear(0, 0);
        ramRT->SetKcData(0, 0, QString());
    }
    connect(taskTimer, &QTimer::timeout, this, &G_Main::slotTimeOutEventRun);
    connect(dataTimer, &QTimer::timeout, this, &G_Main::slotTimeOutEventDataRun);

    // The handlers, one per function code, in the order of their codes. Each sets its
    // own defaults and creates its timers stopped.
    g01 = new G_01(this);
    g02 = new G_02(this);
    g05 = new G_05(this);
    g06 = new G_06(G_06::Clock(), this);
    g07 = new G_07(this);
    g08 = new G_08(this);
    g09 = new G_09(this);
    g11 = new G_11(G_11::Clock(), this);

    socket = new QTcpSocket(this);
    connect(socket, &QTcpSocket::connected, this, &G_Main::slotSocketConnected);
    connect(socket, &QTcpSocket::readyRead, this, &G_Main::slotSocketReadyRead);
    // The peer closing the link arrives as an error of its own kind; it is reported
    // as a close. A close of our own raises no error, so it is not reported as the
    // server's.
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            slotSocketConnectionClosed();
        else
            slotSocketError(socketErrorCode(error));
    });
    // Sending that paused on a full socket resumes as the peer takes bytes.
    connect(socket, &QTcpSocket::bytesWritten, this, &G_Main::slotSocketBytesWritten);

    connect(g01, &G_01::sigSendMessage, this, &G_Main::slotWriteDataToSocket);
    connect(g01, &G_01::sigIdentifyFinish, this, &G_Main::slotIdentifyFinish);
    connect(g02, &G_02::sigSendMessage, this, &G_Main::slotWriteDataToSocket);
    connect(g02, &G_02::sigRepeatConnect, this, &G_Main::slotRepeatConnect);
    connect(g05, &G_05::sigSendMessage, this, &G_Main::slotWriteDataToSocket);
    connect(g06, &G_06::sigSendMessage, this, &G_Main::slotWriteDataToSocket);
    connect(g06, &G_06::sigHasInterruptData, g07, &G_07::slotHasInterruptData);
    connect(g07, &G_07::sigSendMessage, this, &G_Main::slotWriteDataToSocket);
    connect(g08, &G_08::sigSendMessage, this, &G_Main::slotWriteDataToSocket);
    connect(g11, &G_11::sigSendMessage, this, &G_Main::slotWriteDataToSocket);
    // Declared by the reports but never emitted.
    connect(g06, &G_06::sigStopTask, g08, &G_08::slotSetTimerState);
    connect(g07, &G_07::sigStopTask, g08, &G_08::slotSetTimerState);

    // Frames captured by the relate report and stored wait for the upload just like
    // the periodic report's: without this they would stay in the store until the next
    // login or the next periodic walk that stored something.
    connect(g11, &G_11::sigHasInterruptData, g07, &G_07::slotHasInterruptData);
    // The handlers that wait for an answer count it only for a frame that has left
    // through the socket, and take back a queued frame they have given up on.
    connect(this, &G_Main::sigFrameWritten, g06, &G_06::slotFrameWritten);
    connect(this, &G_Main::sigFrameWritten, g07, &G_07::slotFrameWritten);
    connect(this, &G_Main::sigFrameWritten, g11, &G_11::slotFrameWritten);
    connect(g06, &G_06::sigWithdrawMessage, this, &G_Main::slotWithdrawMessage);
    connect(g07, &G_07::sigWithdrawMessage, this, &G_Main::slotWithdrawMessage);
    connect(g11, &G_11::sigWithdrawMessage, this, &G_Main::slotWithdrawMessage);
}

G_Main::~G_Main()
{
    // The handlers are destroyed after this body (they are children); they must not
    // keep a pointer to the store closed here.
    g06->historyDb = nullptr;
    g07->historyDb = nullptr;
    g11->historyDb = nullptr;
    delete historyDb;
    delete ramRT;
}

void G_Main::removeRubblishAlarm()
{
    // Records present before the gateway has started are stale: discard them.
    if (ramRT->GetAlarmReady() != 0.0 && ramRT->GetStructNum() != 0) {
        ramRT->SetStructNum(0);
        ramRT->SetAlarmReady(0.0);
    }
}

void G_Main::initMonitorServer()
{
    if (monitor)
        return;
    const quint16 port = static_cast<quint16>((config.rmtPort + 5002) & 0xFFFF);
    monitor = new G_Monitor(port, this);
    connect(monitor, &MonitorServer::newConnect, this, &G_Main::slotNewConnect);
}

void G_Main::initRunningEnvironment()
{
    codec.SaveLogData(QStringLiteral("[g_main]init run environment for dom obj and task timer interval."));
    repeatConnCount = 0;
    maxRepeatConnCount = 10;
    codec.SaveLogData(QStringLiteral("[g_main]set max repeat conn count = 10."));
    g01->setDomparserObject(&config);
    g02->setDomparserObject(&config);
    g05->setDomparserObject(&config);
    g06->setDomparserObject(&config);
    g07->parser = &config;
    g08->setDomparserObject(&config);
    g09->parser = &config;
    g11->setDomparserObject(&config);
    // A live-data interval in the link file puts the live data in fixed mode; without
    // one it runs only when the centre calls for it.
    if (config.cycTime > 0)
        g08->setTimerInterval(config.cycTime);
}

void G_Main::openSqliteDatabase()
{
    if (historyDb->createConnections(QStringLiteral("local"))) {
        codec.SaveLogData(QStringLiteral("[g_main]create database connection ok, set g_06 and g_07 obj."));
        g06->historyDb = historyDb;
        g07->historyDb = historyDb;
        g11->historyDb = historyDb;
    } else {
        // The reports then log every frame they cannot store as lost.
        codec.SaveLogData(QStringLiteral("[g_main]create database connection failed."));
    }
}

void G_Main::connectToHost()
{
    codec.SaveLogData(QStringLiteral("[g_main]connect to server, ip = %1, port = %2.")
                          .arg(config.ipAddress)
                          .arg(config.iPort));
    // An attempt still hanging (lookup, connecting, closing) is given up for the new one.
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->abort();
    socket->connectToHost(config.ipAddress, static_cast<quint16>(config.iPort & 0xFFFF));
}

void G_Main::startTimer()
{
    if (!taskTimer->isActive())
        taskTimer->start(1000);
}

// ---- receive path -------------------------------------------------------------------

void G_Main::slotSocketReadyRead()
{
    readSocketBlock(socket);
    // Bytes beyond one read stay in the socket; the socket signals only new arrivals,
    // so the next read is asked for here.
    if (socket->bytesAvailable() > 0 && !readScheduled) {
        readScheduled = true;
        QTimer::singleShot(0, this, [this]() {
            readScheduled = false;
            slotSocketReadyRead();
        });
    }
}

int G_Main::readSocketBlock(QIODevice *device)
{
    qint64 available = device ? device->bytesAvailable() : 0;
    if (available <= 0)
        return 0;
    if (available >= kMaxRead) {
        codec.SaveLogData(
            QStringLiteral("[g_main]socket available read byte is bigger, then read max len = %1").arg(kMaxRead));
        available = kMaxRead;
    }
    char buffer[kMaxRead];
    const qint64 r = device->read(buffer, available);
    if (r <= 0)
        return 0;
    const int n = static_cast<int>(r);
    slotDisplayDebugMsg(2, reinterpret_cast<unsigned char *>(buffer), n);
    dispatch(recvAssembler.feed(buffer, n, linkClock.elapsed()));
    return n;
}

void G_Main::dispatch(const QList<QByteArray> &frames)
{
    for (const QByteArray &frame : frames)
        syncParserRecvMsg(frame);
}

bool G_Main::syncParserRecvMsg(const QByteArray &frame)
{
    const int length = static_cast<int>(frame.size());
    if (length < upframe::kOverhead || static_cast<unsigned char>(frame.at(0)) != upframe::kStart
        || static_cast<unsigned char>(frame.at(length - 1)) != upframe::kEnd)
        return false;
    // The handlers take the bytes as a mutable buffer that is theirs for the call.
    QByteArray copy = frame;
    unsigned char *bytes = reinterpret_cast<unsigned char *>(copy.data());
    switch (bytes[1]) {
    case 0x01:
        g01->recvIdentifyRespon(bytes, length);
        return true;
    case 0x02:
        g02->recvHeatBeattingRespon(bytes, length);
        return true;
    case 0x05:
        g05->recvEventDataRespon(bytes, length);
        return true;
    case 0x06:
        g06->recvRealDataRespon(bytes, length);
        return true;
    case 0x07:
        g07->recvInterruptDataRespon(bytes, length);
        return true;
    case 0x08:
        g08->recvOrderDeviceReportRealTimeData(bytes, length);
        return true;
    case 0x09:
        g09->recvControllComand(bytes, length);
        return true;
    case 0x11:
        g11->recvRelateRealDataRespon(bytes, length);
        return true;
    default:
        return false;
    }
}

// ---- send path ----------------------------------------------------------------------

QList<DataBuf> *G_Main::queueFor(int code)
{
    switch (code) {
    case 0x01:
    case 0x02:
    case 0x05:
    case 0x06:
        return &sendQueue1;
    case 0x07:
    case 0x09:
    case 0x11:
        return &sendQueue2;
    case 0x08:
        return &sendQueue3;
    default:
        return nullptr;
    }
}

bool G_Main::queuesEmpty() const
{
    return sendQueue1.isEmpty() && sendQueue2.isEmpty() && sendQueue3.isEmpty();
}

void G_Main::removeQueued(QList<DataBuf> *queue, int at)
{
    const DataBuf &record = queue->at(at);
    queuedBytes -= record.len();
    if (record.type == 0x08)
        liveBytes -= record.len();
    queue->removeAt(at);
}

bool G_Main::replaceWaiting(int code, const QByteArray &frame)
{
    // Login and heartbeat frames carry nothing but the ids, and the login timer keeps
    // running while the link is down: one of each waiting is enough, and it goes out
    // in the place of the first.
    for (DataBuf &record : sendQueue1) {
        if (record.type == code) {
            queuedBytes += frame.size() - record.data.size();
            record.data = frame;
            return true;
        }
    }
    return false;
}

void G_Main::makeRoomForLiveData(int length)
{
    // Live data is a picture of the moment that the next tick replaces; when the link
    // cannot carry it away, the oldest pictures give way, never the reports and alarms
    // behind the same memory bound.
    int dropped = 0;
    while (liveBytes + length > kMaxLiveBytes && !sendQueue3.isEmpty()) {
        removeQueued(&sendQueue3, 0);
        ++dropped;
    }
    if (dropped > 0)
        codec.SaveLogData(QStringLiteral("[g_main]live data queue full, %1 oldest frames lost.").arg(dropped));
}

void G_Main::slotWriteDataToSocket(int code, unsigned char *frame, int length)
{
    if (!frame || length <= 0 || length > upframe::kMaxFrame)
        return;
    QList<DataBuf> *queue = queueFor(code);
    if (!queue)
        return;
    const QByteArray bytes(reinterpret_cast<const char *>(frame), length);
    if (code == 0x01 || code == 0x02) {
        if (replaceWaiting(code, bytes)) {
            if (!dataTimer->isActive())
                dataTimer->start(20);
            return;
        }
    }
    if (code == 0x08)
        makeRoomForLiveData(length);
    if (queuedBytes + length > kMaxQueuedBytes) {
        // Reports and uploads are not lost here: a report frame that gets no answer is
        // stored by its handler, an upload stays in the store. Anything else is.
        const bool kept = code == 0x06 || code == 0x07 || code == 0x11;
        codec.SaveLogData(QStringLiteral("[g_main]send queue full, frame %1, code = 0x%2, len = %3.")
                              .arg(kept ? QStringLiteral("left to its handler") : QStringLiteral("lost"))
                              .arg(code, 2, 16, QLatin1Char('0'))
                              .arg(length));
        return;
    }
    DataBuf record;
    record.data = bytes;
    record.type = static_cast<unsigned char>(code);
    queue->append(record);
    queuedBytes += length;
    if (code == 0x08)
        liveBytes += length;
    if (!dataTimer->isActive())
        dataTimer->start(20);
}

bool G_Main::socketBacklogged()
{
    if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesToWrite() <= kMaxUnsentBytes)
        return false;
    // A centre that stops reading would otherwise have every queued frame moved into
    // the socket's own buffer, which has no bound.
    if (!backlogLogged) {
        codec.SaveLogData(QStringLiteral("[g_main]socket has %1 bytes unsent, then hold the send queue.")
                              .arg(socket->bytesToWrite()));
        backlogLogged = true;
    }
    return true;
}

void G_Main::slotSocketBytesWritten()
{
    if (socket->bytesToWrite() > kMaxUnsentBytes)
        return;
    backlogLogged = false;
    if (!queuesEmpty() && !dataTimer->isActive())
        dataTimer->start(20);
}

void G_Main::slotTimeOutEventDataRun()
{
    QList<DataBuf> *queue = !sendQueue1.isEmpty() ? &sendQueue1
                            : !sendQueue2.isEmpty() ? &sendQueue2
                            : !sendQueue3.isEmpty() ? &sendQueue3
                                                    : nullptr;
    if (!queue || socketBacklogged()) {
        // Sending resumes with the next queued frame, or once the socket has room.
        if (dataTimer->isActive())
            dataTimer->stop();
        return;
    }
    const DataBuf head = queue->first();
    const int result = config.ctlVar == 1 ? writeDataToSocketRunCommpress(head)
                                          : writeDataToSocketRun(head.data.constData(), head.len());
    if (result > 0) {
        removeQueued(queue, 0);
        emit sigFrameWritten(head.type, head.data);
    }
    if (queuesEmpty() && dataTimer->isActive())
        dataTimer->stop();
}

int G_Main::writeDataToSocketRun(const char *data, int length)
{
    if (socket->state() == QAbstractSocket::ConnectedState) {
        const qint64 written = socket->write(data, length);
        socket->flush();
        return written > 0 ? static_cast<int>(written) : 0;
    }
    codec.SaveLogData(QStringLiteral("[g_main]write data to socket fail, socket error."));
    if (dataTimer->isActive())
        dataTimer->stop();
    return 0;
}

int G_Main::writeDataToSocketRunCommpress(const DataBuf &record)
{
    if (record.len() < 1)
        return 0;
    return writeDataToSocketRun(record.data.constData(), record.len());
}

void G_Main::slotWithdrawMessage(int code, QByteArray frame)
{
    QList<DataBuf> *queues[] = {&sendQueue1, &sendQueue2, &sendQueue3};
    for (QList<DataBuf> *queue : queues) {
        for (int i = static_cast<int>(queue->size()) - 1; i >= 0; --i) {
            const DataBuf &record = queue->at(i);
            if (record.type == code && record.data == frame)
                removeQueued(queue, i);
        }
    }
}

// ---- connection ---------------------------------------------------------------------

void G_Main::slotSocketConnected()
{
    repeatConnCount = 0;
    maxRepeatConnCount = 10;
    codec.SaveLogData(QStringLiteral("[g_main]reset max repeat conn count = %1").arg(maxRepeatConnCount));
    // Bytes of a frame begun on an earlier link can never be completed on this one.
    recvAssembler.reset();
    backlogLogged = false;
    if (g01->getIdentifyState()) {
        if (!queuesEmpty() && !dataTimer->isActive())
            dataTimer->start(20);
        return;
    }
    codec.SaveLogData(QStringLiteral("[g_main]connect to server finish, then start g_01 timer."));
    g01->slotSetTimerState(true);
}

void G_Main::slotIdentifyFinish(bool state)
{
    codec.SaveLogData(QStringLiteral("[g_main]set task timer state = %1.").arg(state ? 1 : 0));
    // The handlers that report run from the login on.
    g02->slotSetTimerState(state);
    g05->slotSetTimerState(state);
    g06->slotSetTimerState(state);
    g07->slotSetTimerState(state);
    g08->slotSetTimerState(state);
    g11->slotSetTimerState(state);
}

void G_Main::slotTimeOutEventRun()
{
    if (socket->state() != QAbstractSocket::ConnectedState) {
        g01->setIdentifyState(false);
        // Handlers whose frames are useless without a link stop until the next login.
        // The periodic and relate reports run on: their frames go unanswered and are
        // stored, to be uploaded once the link is back.
        g02->slotSetTimerState(false);
        g05->slotSetTimerState(false);
        g07->slotSetTimerState(false);
        g08->slotSetTimerState(false);
        const int t = repeatConnCount;
        repeatConnCount = t + 1;
        if (t > maxRepeatConnCount) {
            repeatConnCount = 0;
            maxRepeatConnCount += 10;
            if (maxRepeatConnCount > 199)
                maxRepeatConnCount = 10;
            codec.SaveLogData(QStringLiteral("[g_main]reset max repeat conn count = %1").arg(maxRepeatConnCount));
            connectToHost();
        }
    }
    trimCacheIfDue(clock());
    // A frame that waited behind a stray start byte is delivered once the link has
    // been silent long enough to give that byte up.
    dispatch(recvAssembler.expire(linkClock.elapsed()));
}

bool G_Main::isCacheTrimTime(const QTime &time)
{
    return time.isValid() && time.hour() == 0 && time.minute() == 3 && time.second() <= 14;
}

bool G_Main::trimCacheIfDue(const QDateTime &now)
{
    // Compacting rewrites the whole database file and holds the event loop while it
    // does; once a night is enough, where the window would allow fifteen runs.
    if (!isCacheTrimTime(now.time()) || lastCacheTrim == now.date() || !historyDb->isOpen())
        return false;
    lastCacheTrim = now.date();
    codec.SaveLogData(QStringLiteral("[g_main]remove cache space of history database."));
    historyDb->removeCacheSpace();
    return true;
}

void G_Main::setClock(std::function<QDateTime()> source)
{
    if (source)
        clock = std::move(source);
}

int G_Main::socketErrorCode(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return 0;
    case QAbstractSocket::HostNotFoundError:
        return 1;
    default:
        return 2;
    }
}

void G_Main::slotSocketError(int code)
{
    codec.SaveLogData(QStringLiteral("[g_main]get socket error, code = %1.").arg(code));
}

void G_Main::slotSocketConnectionClosed()
{
    codec.SaveLogData(QStringLiteral("[g_main]connection closed by server"));
}

void G_Main::slotRepeatConnect()
{
    socket->close();
}

// ---- debug monitor ------------------------------------------------------------------

void G_Main::slotNewConnect(ClientSocket *client)
{
    if (monitor)
        monitor->setClient(client);
}

void G_Main::slotDisplayDebugMsg(int type, unsigned char *data, int len)
{
    if (monitor)
        monitor->writeDebugMsg(type, data, len);
}
