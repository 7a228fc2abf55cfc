#include "g_main.h"

#include "upframe.h"

#include <QIODevice>

G_Main::G_Main()
    : QObject(nullptr),
      g01(nullptr),
      g02(nullptr),
      ramRT(new QRamRT),
      taskTimer(new QTimer(this)),
      dataTimer(new QTimer(this)),
      socket(nullptr),
      monitor(nullptr),
      repeatConnCount(0),
      maxRepeatConnCount(20)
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

    // The handlers, one per function code, in the order of their codes.
    g01 = new G_01(this);
    g02 = new G_02(this);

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

    connect(g01, &G_01::sigSendMessage, this, &G_Main::slotWriteDataToSocket);
    connect(g01, &G_01::sigIdentifyFinish, this, &G_Main::slotIdentifyFinish);
    connect(g02, &G_02::sigSendMessage, this, &G_Main::slotWriteDataToSocket);
    connect(g02, &G_02::sigRepeatConnect, this, &G_Main::slotRepeatConnect);
}

G_Main::~G_Main()
{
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
}

void G_Main::openSqliteDatabase()
{
    // The history store arrives with the periodic report.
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

void G_Main::slotWriteDataToSocket(int code, unsigned char *frame, int length)
{
    if (!frame || length <= 0 || length > upframe::kMaxFrame)
        return;
    QList<DataBuf> *queue = queueFor(code);
    if (!queue)
        return;
    if (queuedBytes + length > kMaxQueuedBytes) {
        codec.SaveLogData(QStringLiteral("[g_main]send queue full, frame dropped, code = 0x%1, len = %2.")
                              .arg(code, 2, 16, QLatin1Char('0'))
                              .arg(length));
        return;
    }
    DataBuf record;
    record.data = QByteArray(reinterpret_cast<const char *>(frame), length);
    record.type = static_cast<unsigned char>(code);
    queue->append(record);
    queuedBytes += length;
    if (!dataTimer->isActive())
        dataTimer->start(20);
}

void G_Main::slotTimeOutEventDataRun()
{
    QList<DataBuf> *queue = !sendQueue1.isEmpty() ? &sendQueue1
                            : !sendQueue2.isEmpty() ? &sendQueue2
                            : !sendQueue3.isEmpty() ? &sendQueue3
                                                    : nullptr;
    if (!queue) {
        if (dataTimer->isActive())
            dataTimer->stop();
        return;
    }
    const DataBuf head = queue->first();
    const int result = config.ctlVar == 1 ? writeDataToSocketRunCommpress(head)
                                          : writeDataToSocketRun(head.data.constData(), head.len());
    if (result > 0) {
        queue->removeFirst();
        queuedBytes -= head.len();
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
        for (int i = queue->size() - 1; i >= 0; --i) {
            const DataBuf &record = queue->at(i);
            if (record.type == code && record.data == frame) {
                queuedBytes -= record.len();
                queue->removeAt(i);
            }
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
    // The report handlers run only while logged in.
    g02->slotSetTimerState(state);
}

void G_Main::slotTimeOutEventRun()
{
    if (socket->state() != QAbstractSocket::ConnectedState) {
        g01->setIdentifyState(false);
        // Handlers whose frames are useless without a link stop until the next login.
        g02->slotSetTimerState(false);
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
    // A frame that waited behind a stray start byte is delivered once the link has
    // been silent long enough to give that byte up.
    dispatch(recvAssembler.expire(linkClock.elapsed()));
}

bool G_Main::isCacheTrimTime(const QTime &time)
{
    return time.isValid() && time.hour() == 0 && time.minute() == 3 && time.second() <= 14;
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
