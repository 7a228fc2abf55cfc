// G_Main's link: send queues and their priorities, withdrawal, the reconnection
// schedule driven tick by tick, socket events and their log lines, and the receive
// path from a device into the handlers.
#include "g_main.h"
#include "sandbox.h"
#include "upstream_support.h"

#include <QBuffer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

using namespace upstream_test;

namespace {

// A local stand-in for the data centre that collects what the gateway writes.
struct Peer
{
    QTcpServer server;
    QPointer<QTcpSocket> conn;
    QByteArray received;

    Peer()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this]() {
            conn = server.nextPendingConnection();
            QObject::connect(conn, &QTcpSocket::readyRead, [this]() { received += conn->readAll(); });
        });
    }
};

void configure(G_Main &m, quint16 port)
{
    m.config.buildingid = QStringLiteral("1234");
    m.config.gatewayid = QStringLiteral("7");
    m.config.ipAddress = QStringLiteral("127.0.0.1");
    m.config.iPort = port;
    m.initRunningEnvironment();
}

bool connectTo(G_Main &m, Peer &peer)
{
    configure(m, peer.server.serverPort());
    m.connectToHost();
    return waitFor([&]() { return m.socket->state() == QAbstractSocket::ConnectedState && peer.conn; });
}

void queue(G_Main &m, int code, QByteArray f)
{
    m.slotWriteDataToSocket(code, reinterpret_cast<unsigned char *>(f.data()), static_cast<int>(f.size()));
}

// The frames of a stream, in order.
QList<QByteArray> framesOf(const QByteArray &stream)
{
    QList<QByteArray> out;
    int at = 0;
    while (at + 6 <= stream.size()) {
        const int n = upframe::declaredPayload(reinterpret_cast<const unsigned char *>(stream.constData()) + at);
        out << stream.mid(at, n + 15);
        at += n + 15;
    }
    return out;
}

} // namespace

TEST(SendPath, QueueChoiceAndLimits)
{
    Sandbox box;
    G_Main m;
    queue(m, 0x03, frame(0x03, {}));
    queue(m, 0x12, frame(0x12, {}));
    EXPECT_TRUE(m.sendQueue1.isEmpty() && m.sendQueue2.isEmpty() && m.sendQueue3.isEmpty());

    QByteArray max(4096, '\x68'), over(4097, '\x68');
    queue(m, 0x08, max);
    queue(m, 0x08, over);
    m.slotWriteDataToSocket(0x08, nullptr, 20);
    queue(m, 0x08, QByteArray());
    ASSERT_EQ(m.sendQueue3.size(), 1);
    EXPECT_EQ(m.sendQueue3[0].len(), 4096);

    for (int code : {0x01, 0x02, 0x05, 0x06})
        queue(m, code, frame(code, {}));
    for (int code : {0x07, 0x09, 0x11})
        queue(m, code, frame(code, {}));
    EXPECT_EQ(m.sendQueue1.size(), 4);
    EXPECT_EQ(m.sendQueue2.size(), 3);
    EXPECT_EQ(m.sendQueue2[2].type, 0x11);
    // A frame costs its own length: the record holds exactly its bytes.
    EXPECT_EQ(m.sendQueue1[0].data, frame(0x01, {}));
    EXPECT_TRUE(m.dataTimer->isActive());

    // Memory is bounded: past 16 MiB queued, new frames are refused and logged. (Live
    // data has a bound of its own, far below; control frames never wait in practice
    // and serve as filler here.)
    const QByteArray large(4096, '\x11');
    for (int i = 0; i < 4096; ++i)
        queue(m, 0x09, large);
    EXPECT_LT(m.sendQueue2.size(), 4096 + 3);
    EXPECT_GT(m.sendQueue2.size(), 4090);
    const int refused = 4096 + 3 - static_cast<int>(m.sendQueue2.size());
    const QByteArray report = frame(0x06, QByteArray(4096 - 15, '\x06'));
    const int before = static_cast<int>(m.sendQueue1.size());
    queue(m, 0x06, report);
    EXPECT_EQ(m.sendQueue1.size(), before);
    const QByteArray log = box.readLog();
    EXPECT_EQ(countLines(log, "[g_main]send queue full, frame lost, code = 0x09, len = 4096."), refused);
    // A report frame refused here is stored by its handler once no answer comes.
    EXPECT_EQ(countLines(log, "[g_main]send queue full, frame left to its handler, code = 0x06, len = 4096."), 1);
    // Withdrawn frames free their room.
    m.slotWithdrawMessage(0x09, large);
    queue(m, 0x06, report);
    EXPECT_EQ(m.sendQueue1.size(), before + 1);
}

TEST(SendPath, StrictPriorityOneFramePerTick)
{
    Sandbox box;
    Peer peer;
    G_Main m;
    QList<QByteArray> live;
    for (int i = 0; i < 100; ++i) {
        live << frame(0x08, QByteArray(12, static_cast<char>(i)));
        queue(m, 0x08, live.last());
    }
    const QByteArray upload = frame(0x07, QByteArray(12, '\x07'));
    const QByteArray heartbeat = frame(0x02, QByteArray(6, '\0'));
    queue(m, 0x07, upload);
    queue(m, 0x02, heartbeat);
    m.dataTimer->stop(); // the ticks are driven by hand below

    ASSERT_TRUE(connectTo(m, peer));
    QList<QPair<int, QByteArray>> written;
    QObject::connect(&m, &G_Main::sigFrameWritten,
                     [&](int code, const QByteArray &f) { written.append(qMakePair(code, f)); });
    m.slotTimeOutEventDataRun();
    m.slotTimeOutEventDataRun();
    ASSERT_TRUE(waitFor([&]() { return peer.received.size() == heartbeat.size() + upload.size(); }));
    EXPECT_EQ(framesOf(peer.received), QList<QByteArray>({heartbeat, upload}));
    ASSERT_EQ(written.count(), 2);
    EXPECT_EQ(written[0].first, 0x02);
    EXPECT_EQ(written[0].second, heartbeat);
    EXPECT_EQ(written[1].first, 0x07);

    for (int i = 0; i < 100; ++i)
        m.slotTimeOutEventDataRun();
    QByteArray all;
    for (const QByteArray &f : live)
        all += f;
    ASSERT_TRUE(waitFor([&]() { return peer.received.size() == heartbeat.size() + upload.size() + all.size(); }));
    EXPECT_EQ(peer.received.mid(heartbeat.size() + upload.size()), all);
    EXPECT_FALSE(m.dataTimer->isActive()); // stopped once the queues ran empty
}

TEST(SendPath, FramesQueuedWhileDownLeaveInOrderOnceLinkIsBack)
{
    Sandbox box;
    Peer peer;
    G_Main m;
    m.config.ctlVar = 1; // the reserved send path: frames still go out unchanged
    const QByteArray r1 = frame(0x06, QByteArray(12, '\x01'));
    const QByteArray r2 = frame(0x06, QByteArray(12, '\x02'));
    const QByteArray hb = frame(0x02, QByteArray(6, '\0'));
    const QByteArray up = frame(0x07, QByteArray(12, '\x03'));
    const QByteArray lv = frame(0x08, QByteArray(12, '\x04'));

    // Link down: each frame queued restarts the send timer, whose next tick logs the
    // failure once and stops it again. Everything stays queued.
    queue(m, 0x08, lv);
    m.slotTimeOutEventDataRun();
    EXPECT_FALSE(m.dataTimer->isActive());
    queue(m, 0x06, r1);
    EXPECT_TRUE(m.dataTimer->isActive());
    m.slotTimeOutEventDataRun();
    queue(m, 0x07, up);
    queue(m, 0x02, hb);
    queue(m, 0x06, r2);
    m.slotTimeOutEventDataRun();
    EXPECT_FALSE(m.dataTimer->isActive());
    EXPECT_EQ(countLines(box.readLog(), "[g_main]write data to socket fail, socket error."), 3);
    EXPECT_EQ(m.sendQueue1.size() + m.sendQueue2.size() + m.sendQueue3.size(), 5);

    // The link comes back while the login is still marked valid: sending resumes by itself.
    m.g01->setIdentifyState(true);
    ASSERT_TRUE(connectTo(m, peer));
    EXPECT_TRUE(m.dataTimer->isActive());
    const QByteArray expected = r1 + hb + r2 + up + lv;
    ASSERT_TRUE(waitFor([&]() { return peer.received.size() >= expected.size(); }));
    EXPECT_EQ(peer.received, expected);
}

TEST(SendPath, WithdrawRemovesOnlyIdenticalFrames)
{
    Sandbox box;
    G_Main m;
    const QByteArray a = frame(0x06, QByteArray(12, '\x01'));
    QByteArray b = a;
    b[13] = 0x02;
    b = frame(0x06, b.mid(12, 12)); // differs in one payload byte
    queue(m, 0x06, a);
    queue(m, 0x06, b);
    queue(m, 0x06, a);
    queue(m, 0x11, a); // same bytes, other code
    queue(m, 0x08, a);
    m.slotWithdrawMessage(0x06, a);
    ASSERT_EQ(m.sendQueue1.size(), 1);
    EXPECT_EQ(m.sendQueue1[0].data, b);
    EXPECT_EQ(m.sendQueue2.size(), 1);
    EXPECT_EQ(m.sendQueue3.size(), 1);
    m.slotWithdrawMessage(0x11, a);
    m.slotWithdrawMessage(0x08, b);
    EXPECT_TRUE(m.sendQueue2.isEmpty());
    EXPECT_EQ(m.sendQueue3.size(), 1);
}

TEST(Connection, ReconnectionScheduleDrivenByTicks)
{
    Sandbox box;
    G_Main m;
    configure(m, Sandbox::freePort()); // nothing listens there; no events are processed
    QList<int> attemptTicks;
    QList<int> thresholds;
    int sinceAttempt = 0;
    for (int tick = 0; tick < 2000 && attemptTicks.size() < 21; ++tick) {
        const int before = m.maxRepeatConnCount;
        m.slotTimeOutEventRun();
        ++sinceAttempt;
        if (m.maxRepeatConnCount != before) {
            attemptTicks << sinceAttempt;
            thresholds << m.maxRepeatConnCount;
            sinceAttempt = 0;
        }
    }
    QList<int> expectedTicks, expectedThresholds;
    for (int threshold = 10; threshold <= 190; threshold += 10) {
        expectedTicks << threshold + 2;
        expectedThresholds << (threshold + 10 > 199 ? 10 : threshold + 10);
    }
    expectedTicks << 12 << 22;
    expectedThresholds << 20 << 30;
    EXPECT_EQ(attemptTicks, expectedTicks);
    EXPECT_EQ(thresholds, expectedThresholds);

    // The log tells the same story, one line per attempt.
    const QByteArray log = box.readLog();
    QList<int> logged;
    for (const QByteArray &line : log.split('\n')) {
        const int at = line.indexOf("[g_main]reset max repeat conn count = ");
        if (at >= 0)
            logged << line.mid(at + 38).toInt();
    }
    EXPECT_EQ(logged, expectedThresholds);
    EXPECT_EQ(countLines(log, "[g_main]connect to server, ip = 127.0.0.1, port = "), 21);
    EXPECT_EQ(countLines(log, "[g_main]set max repeat conn count = 10."), 1);
}

TEST(Connection, ConnectLoginStateAndCloses)
{
    Sandbox box;
    Peer peer;
    G_Main m;
    m.g01->setIdentifyState(true);
    m.repeatConnCount = 7;
    // A tick with the link down clears the login and stops the heartbeat.
    m.g02->slotSetTimerState(true);
    m.slotTimeOutEventRun();
    EXPECT_FALSE(m.g01->getIdentifyState());
    EXPECT_FALSE(m.g02->isTimerActive());
    EXPECT_EQ(m.repeatConnCount, 8);

    ASSERT_TRUE(connectTo(m, peer));
    EXPECT_EQ(m.repeatConnCount, 0);
    EXPECT_EQ(m.maxRepeatConnCount, 10);
    EXPECT_TRUE(m.g01->isTimerActive());
    QByteArray log = box.readLog();
    EXPECT_EQ(countLines(log, "[g_main]reset max repeat conn count = 10"), 1);
    EXPECT_EQ(countLines(log, "[g_main]connect to server finish, then start g_01 timer."), 1);
    EXPECT_EQ(countLines(log, "[g_01]start timer, interval = 10000ms."), 1);

    // Connected: the tick leaves everything alone.
    m.slotTimeOutEventRun();
    EXPECT_EQ(m.repeatConnCount, 0);

    // Login accepted: the heartbeat starts.
    m.slotIdentifyFinish(true);
    EXPECT_TRUE(m.g02->isTimerActive());
    EXPECT_EQ(countLines(box.readLog(), "[g_main]set task timer state = 1."), 1);

    // Six unanswered heartbeats close the link; our own close is not the server's.
    for (int i = 0; i < 5; ++i)
        m.g02->slotTimeOutEventRun();
    EXPECT_EQ(m.socket->state(), QAbstractSocket::ConnectedState);
    m.g02->slotTimeOutEventRun();
    EXPECT_NE(m.socket->state(), QAbstractSocket::ConnectedState);
    // Not sent (the send timer was not ticking here), and one heartbeat waits at a time.
    EXPECT_EQ(m.sendQueue1.size(), 1);
    waitFor([]() { return false; }, 200);
    EXPECT_EQ(countLines(box.readLog(), "[g_main]connection closed by server"), 0);
    m.slotTimeOutEventRun();
    EXPECT_EQ(m.repeatConnCount, 1);
    EXPECT_FALSE(m.g02->isTimerActive());

    // The server closing is logged as such.
    peer.conn = nullptr;
    m.connectToHost();
    ASSERT_TRUE(waitFor([&]() { return m.socket->state() == QAbstractSocket::ConnectedState && peer.conn; }));
    peer.conn->close();
    EXPECT_TRUE(waitFor([&]() { return countLines(box.readLog(), "[g_main]connection closed by server") == 1; }));
    EXPECT_EQ(countLines(box.readLog(), "[g_main]get socket error"), 0);
}

TEST(Connection, RefusedConnectionLogsCodeZero)
{
    Sandbox box;
    G_Main m;
    configure(m, Sandbox::freePort());
    m.connectToHost();
    EXPECT_TRUE(waitFor([&]() { return countLines(box.readLog(), "[g_main]get socket error, code = 0.") == 1; }));
    EXPECT_EQ(G_Main::socketErrorCode(QAbstractSocket::ConnectionRefusedError), 0);
    EXPECT_EQ(G_Main::socketErrorCode(QAbstractSocket::HostNotFoundError), 1);
    EXPECT_EQ(G_Main::socketErrorCode(QAbstractSocket::SocketTimeoutError), 2);
    EXPECT_EQ(G_Main::socketErrorCode(QAbstractSocket::NetworkError), 2);
}

TEST(Connection, NightlyTrimWindow)
{
    struct Case
    {
        QTime time;
        bool trim;
    } cases[] = {
        {QTime(0, 3, 0), true},   {QTime(0, 3, 14), true},  {QTime(0, 3, 15), false},
        {QTime(0, 2, 59), false}, {QTime(12, 3, 0), false}, {QTime(0, 4, 0), false},
        {QTime(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.time.toString().toStdString());
        EXPECT_EQ(G_Main::isCacheTrimTime(c.time), c.trim);
    }
}

TEST(ReceivePath, ReadsAreCappedAndTheRestComesNextTime)
{
    Sandbox box;
    G_Main m;
    m.initRunningEnvironment();
    // 312 refusing identify answers (16 bytes each) and 8 bytes of junk: 5000 bytes.
    const QByteArray refusal = frame(0x01, QByteArray(1, '\0'));
    QByteArray stream;
    for (int i = 0; i < 312; ++i)
        stream += refusal;
    stream += QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    ASSERT_EQ(stream.size(), 5000);
    QBuffer device(&stream);
    device.open(QIODevice::ReadOnly);

    EXPECT_EQ(m.readSocketBlock(&device), 4096);
    QByteArray log = box.readLog();
    EXPECT_EQ(countLines(log, "[g_main]socket available read byte is bigger, then read max len = 4096"), 1);
    EXPECT_EQ(countLines(log, "[g_01]recv identify respon 0."), 256);
    EXPECT_EQ(m.readSocketBlock(&device), 904);
    EXPECT_EQ(m.readSocketBlock(&device), 0);
    log = box.readLog();
    EXPECT_EQ(countLines(log, "[g_main]socket available read byte is bigger"), 1);
    EXPECT_EQ(countLines(log, "[g_01]recv identify respon 0."), 312);
}

TEST(ReceivePath, DispatchByCode)
{
    Sandbox box;
    G_Main m;
    m.initRunningEnvironment();
    EXPECT_FALSE(m.syncParserRecvMsg(frame(0x03, QByteArray(1, '\x01'))));
    EXPECT_FALSE(m.syncParserRecvMsg(frame(0x12, QByteArray(1, '\x01'))));
    EXPECT_FALSE(m.syncParserRecvMsg(QByteArray()));
    EXPECT_FALSE(m.g01->getIdentifyState());
    int finished = 0;
    QObject::connect(m.g01, &G_01::sigIdentifyFinish, [&](bool state) { finished += state ? 1 : 100; });
    EXPECT_TRUE(m.syncParserRecvMsg(frame(0x01, QByteArray(1, '\x01'))));
    EXPECT_TRUE(m.g01->getIdentifyState());
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(m.g02->isTimerActive()); // through slotIdentifyFinish
    m.g02->heartBeatCount = 3;
    EXPECT_TRUE(m.syncParserRecvMsg(frame(0x02, QByteArray(1, '\0'))));
    EXPECT_EQ(m.g02->heartBeatCount, 0);
}

TEST(ReceivePath, FramesFromTheSocketAndReassemblyClearedOnReconnect)
{
    Sandbox box;
    Peer peer;
    G_Main m;
    ASSERT_TRUE(connectTo(m, peer));
    const QByteArray accept = frame(0x01, QByteArray(1, '\x01'));
    // Half a frame, then the link is re-established: the half is forgotten.
    peer.conn->write(accept.left(8));
    peer.conn->flush();
    ASSERT_TRUE(waitFor([&]() { return m.recvAssembler.pending().size() == 8; }));
    peer.conn = nullptr;
    m.connectToHost();
    ASSERT_TRUE(waitFor([&]() { return m.socket->state() == QAbstractSocket::ConnectedState && peer.conn; }));
    EXPECT_TRUE(m.recvAssembler.pending().isEmpty());
    peer.conn->write(accept.mid(8));
    peer.conn->write(QByteArray("junk") + accept.left(5));
    peer.conn->flush();
    waitFor([&]() { return m.recvAssembler.pending().size() == 5; });
    EXPECT_FALSE(m.g01->getIdentifyState());
    peer.conn->write(accept.mid(5));
    peer.conn->flush();
    EXPECT_TRUE(waitFor([&]() { return m.g01->getIdentifyState(); }));

    // 5000 bytes at once: read as 4096 and then the rest, without waiting for more.
    const QByteArray refusal = frame(0x01, QByteArray(1, '\0'));
    QByteArray burst;
    for (int i = 0; i < 312; ++i)
        burst += refusal;
    burst += QByteArray(8, '\x01');
    peer.conn->write(burst);
    peer.conn->flush();
    EXPECT_TRUE(waitFor([&]() { return countLines(box.readLog(), "[g_01]recv identify respon 0.") == 312; }));
}
