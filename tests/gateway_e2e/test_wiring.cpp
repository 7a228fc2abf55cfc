// G_Main as the hub of the gateway: the configuration and the history store handed to
// the handlers, every received code reaching its handler, the login switching the
// handlers' timers and a lost link stopping some of them, acknowledgements counted
// only for frames that left, frames given up on leaving the queues, stored relate
// captures waking the upload, the bounds on what waits to be sent, and the nightly
// compaction of the store.
#include "g_main.h"
#include "gateway_support.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace gwtest;

namespace {

// Two groups of two analog variables (items 10, 11 and 20, 21) and a relate group
// triggered by item 30 becoming 1.
void configure(G_Main &m, int cycTime = 0)
{
    m.config.buildingid = QStringLiteral("1234");
    m.config.gatewayid = QStringLiteral("7");
    m.config.cyctime = QStringLiteral("1");
    m.config.cycTime = cycTime;
    m.config.ipAddress = QStringLiteral("127.0.0.1");
    m.config.groupList = {group(QStringLiteral("g1"), {variable("1", "101", 10), variable("1", "102", 11)}),
                          group(QStringLiteral("g2"), {variable("2", "101", 20), variable("2", "102", 21)})};
    group_relate_data relate;
    relate.triggerIndex = 30;
    relate.triggerValue = 1;
    relate.vars = {variable("3", "103", 31)};
    m.config.relateGroupList = {relate};
}

// Opens the store as start-up does, then lets it skip the syncs a test does not need.
void openStore(G_Main &m)
{
    m.openSqliteDatabase();
    ASSERT_TRUE(m.historyDb->isOpen());
    ASSERT_TRUE(m.historyDb->exec(QStringLiteral("PRAGMA synchronous=OFF;")));
}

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

bool connectTo(G_Main &m, Peer &peer)
{
    m.config.iPort = peer.server.serverPort();
    m.connectToHost();
    return waitFor([&]() { return m.socket->state() == QAbstractSocket::ConnectedState && peer.conn; });
}

bool queued(const QList<DataBuf> &queue, int code)
{
    for (const DataBuf &record : queue)
        if (record.type == code)
            return true;
    return false;
}

void queueFrame(G_Main &m, int code, QByteArray f)
{
    m.slotWriteDataToSocket(code, reinterpret_cast<unsigned char *>(f.data()), static_cast<int>(f.size()));
}

} // namespace

TEST(Wiring, ConfigurationAndStoreReachTheHandlers)
{
    Sandbox box;
    {
        G_Main m;
        configure(m, 500);
        m.initRunningEnvironment();
        EXPECT_EQ(m.g06->getTaskList().size(), 1440); // cyctime 1: every minute
        EXPECT_EQ(m.g07->parser, &m.config);
        EXPECT_EQ(m.g09->parser, &m.config);
        EXPECT_EQ(m.g11->watchedTriggers(), QList<int>{30});
        EXPECT_EQ(m.g08->interval(), 1000); // fixed mode, never below a second
        EXPECT_TRUE(m.g08->fixedMode());

        EXPECT_EQ(m.g06->historyDb, nullptr);
        m.openSqliteDatabase();
        EXPECT_EQ(m.g06->historyDb, m.historyDb);
        EXPECT_EQ(m.g07->historyDb, m.historyDb);
        EXPECT_EQ(m.g11->historyDb, m.historyDb);
        EXPECT_TRUE(QFileInfo::exists(box.root() + QStringLiteral("/home/mxstor/local.db")));
    }
    const QStringList texts = logTexts(box);
    const QStringList inOrder = {QStringLiteral("[g_main]init run environment for dom obj and task timer interval."),
                                 QStringLiteral("[g_main]set max repeat conn count = 10."),
                                 QStringLiteral("[g_06]init task list finish, task list num = 1440."),
                                 QStringLiteral("[g_08]set timer interval < 1000ms, then reset interval = 1000ms."),
                                 QStringLiteral("[g_main]create database connection ok, set g_06 and g_07 obj.")};
    int at = 0;
    for (const QString &line : inOrder) {
        const int found = static_cast<int>(texts.indexOf(line, at));
        EXPECT_GE(found, at) << "missing or out of order: " << line.toStdString() << joined(texts);
        at = found < 0 ? at : found + 1;
    }

    // On-call mode leaves the live-data interval alone; a store that cannot be opened
    // is said so and handed to nobody.
    Sandbox second;
    ASSERT_TRUE(QDir().mkpath(second.root() + QStringLiteral("/home/mxstor/local.db")));
    G_Main m;
    configure(m, 0);
    m.initRunningEnvironment();
    EXPECT_FALSE(m.g08->fixedMode());
    m.openSqliteDatabase();
    EXPECT_EQ(countLog(second, QStringLiteral("[g_main]create database connection failed.")), 1);
    EXPECT_EQ(m.g06->historyDb, nullptr);
    EXPECT_EQ(m.g07->historyDb, nullptr);
    EXPECT_EQ(m.g11->historyDb, nullptr);
    EXPECT_EQ(countLog(second, QStringLiteral("[g_08]set timer interval")), 0);
}

TEST(Wiring, LoginStartsTheHandlersAndALostLinkStopsSome)
{
    Sandbox box;
    G_Main m;
    configure(m, 2000);
    m.initRunningEnvironment();
    openStore(m);
    m.slotIdentifyFinish(true);
    EXPECT_TRUE(m.g02->isTimerActive());
    EXPECT_TRUE(m.g05->timer().isActive());
    EXPECT_TRUE(m.g06->isTaskTimerActive());
    EXPECT_TRUE(m.g07->isUploadTimerActive());
    EXPECT_TRUE(m.g08->timer().isActive());
    EXPECT_EQ(m.g08->timer().interval(), 2000);
    EXPECT_TRUE(m.g11->isTaskTimerActive());
    const QStringList expected = {QStringLiteral("[g_main]set task timer state = 1."),
                                  QStringLiteral("[g_02]start timer, interval = 120000ms."),
                                  QStringLiteral("[g_05]start timer, interval = 100ms."),
                                  QStringLiteral("[g_06]start timer, interval = 100ms."),
                                  QStringLiteral("[g_07]start timer, interval = 1000ms."),
                                  QStringLiteral("[g_08]start call real data timer and set interval 2000ms."),
                                  QStringLiteral("[g_11]start timer, interval = 100ms.")};
    const QStringList texts = logTexts(box);
    const int first = static_cast<int>(texts.indexOf(expected.first()));
    ASSERT_GE(first, 0) << joined(texts);
    EXPECT_EQ(texts.mid(first, expected.size()), expected);

    // The link is down (never connected here): the tick clears the login and stops
    // the heartbeat, alarms, upload and live data; the reports go on.
    m.g01->setIdentifyState(true);
    m.slotTimeOutEventRun();
    EXPECT_FALSE(m.g01->getIdentifyState());
    EXPECT_FALSE(m.g02->isTimerActive());
    EXPECT_FALSE(m.g05->timer().isActive());
    EXPECT_FALSE(m.g07->isUploadTimerActive());
    EXPECT_FALSE(m.g08->timer().isActive());
    EXPECT_TRUE(m.g06->isTaskTimerActive());
    EXPECT_TRUE(m.g11->isTaskTimerActive());
}

TEST(Wiring, EveryCodeReachesItsHandler)
{
    Sandbox box;
    QRamRT ram;
    ASSERT_TRUE(ram.CreateRam(1));
    G_Main m;
    configure(m);
    m.initRunningEnvironment();
    struct Case
    {
        const char *name;
        int code;
        const char *payload;
        const char *logged;
    } cases[] = {
        {"event answer", 0x05, "01", "[g_05]recv event respon flag = 1."},
        {"periodic answer", 0x06, "01", "[g_06]recv real data respon, code = 0x06, flag = 1."},
        {"upload answer", 0x07, "01", "[g_07]recv code = 0x07, no upload waits for an answer, ignored."},
        {"live data call", 0x08, "01", "[g_08]start call real data timer and set interval = 1000"},
        {"control: item 21 to 12.5", 0x09, "02" "0001" "000021" "00" "00000012" "0050",
         "[g_09]set item value, index = 21 and value = 12.5."},
        {"relate answer", 0x11, "00", "[g_11]recv real data respon, code = 0x11, flag = 0."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(m.syncParserRecvMsg(frame(c.code, QByteArray::fromHex(c.payload))));
        EXPECT_EQ(countLog(box, QString::fromLatin1(c.logged)), 1) << joined(logTexts(box));
    }
    EXPECT_TRUE(m.g08->timer().isActive());
    EXPECT_DOUBLE_EQ(ram.GetItemValue(0, 21), 12.5);
}

// A walk's frame is acknowledged only once it has left through the socket; the
// acknowledgement makes the report frame the next group.
TEST(Wiring, PeriodicAnswerCountsOnlyForAWrittenFrame)
{
    Sandbox box;
    Peer peer;
    G_Main m;
    configure(m);
    m.initRunningEnvironment();
    openStore(m);
    ASSERT_TRUE(connectTo(m, peer));

    m.g06->slotTimeOutEventRun(); // cyctime 1: this minute is due, the walk starts
    ASSERT_EQ(m.sendQueue1.size(), 1);
    const QByteArray first = m.sendQueue1.first().data;
    const QByteArray ack = frame(0x06, QByteArray::fromHex("01"));
    m.syncParserRecvMsg(ack); // still queued: not the answer to it
    EXPECT_EQ(countLog(box, QStringLiteral("[g_06]frame not yet written to socket, respon ignored.")), 1);
    EXPECT_EQ(m.g06->getLineIndex(), 1);

    ASSERT_TRUE(waitFor([&]() { return peer.received == first; }));
    m.syncParserRecvMsg(ack);
    EXPECT_EQ(m.g06->getLineIndex(), 2);
    ASSERT_TRUE(waitFor([&]() { return peer.received.size() > first.size(); }));
    EXPECT_EQ(peer.received.mid(first.size(), 2), QByteArray::fromHex("6806"));
    m.syncParserRecvMsg(ack);
    EXPECT_EQ(countLog(box, QStringLiteral("[g_06]recv real data respon, code = 0x06, flag = 1.")), 3);
    EXPECT_FALSE(m.g06->isFrameWaiting());
    EXPECT_EQ(m.historyDb->getInterruptDataNum(), 0);
}

// With the link down, the periodic and relate frames given up on are stored, taken
// out of the queues, and wake the upload, whose answer deletes the rows once the link
// is back.
TEST(Wiring, FramesGivenUpOnLeaveTheQueuesAndWakeTheUpload)
{
    Sandbox box;
    QRamRT ram;
    ASSERT_TRUE(ram.CreateRam(1));
    G_Main m;
    configure(m);
    m.config.groupList.removeLast();
    m.initRunningEnvironment();
    openStore(m);

    m.g06->slotTimeOutEventRun();
    ASSERT_TRUE(queued(m.sendQueue1, 0x06));
    for (int tick = 0; tick < G_06::kNoAnswerTicks; ++tick)
        m.g06->slotDataTimeOutEventRun();
    EXPECT_FALSE(queued(m.sendQueue1, 0x06));
    EXPECT_EQ(m.historyDb->getInterruptDataNum(), 1);
    EXPECT_TRUE(m.g07->isUploadTimerActive()); // woken by the end of the walk
    m.slotTimeOutEventRun();                   // the link is down: stopped again
    EXPECT_FALSE(m.g07->isUploadTimerActive());

    ram.SetItemValue(0, 30, 1);
    m.g11->slotTimeOutEventRun();
    EXPECT_EQ(ram.GetItemValue(0, 30), 0.0);
    ASSERT_TRUE(queued(m.sendQueue2, 0x11));
    for (int tick = 0; tick < G_11::kNoAnswerTicks; ++tick)
        m.g11->slotDataTimeOutEventRun();
    EXPECT_FALSE(queued(m.sendQueue2, 0x11));
    EXPECT_EQ(m.historyDb->getInterruptDataNum(), 2);
    EXPECT_TRUE(m.g07->isUploadTimerActive()) << "stored relate captures wake the upload too";
    EXPECT_EQ(countLog(box, QStringLiteral("[g_07]recv interrupt data signal, then start timer interval = 1000ms.")),
              2);

    // Back online: both rows go up as 0x07, each deleted on its answer.
    Peer peer;
    ASSERT_TRUE(connectTo(m, peer));
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        m.g07->slotTimeoutEventRun();
        ASSERT_TRUE(waitFor([&]() { return !m.g07->isReadyToSend() && m.sendQueue2.isEmpty(); }));
        ASSERT_TRUE(waitFor([&]() { return peer.received.size() >= 2 && peer.received.at(1) == 0x07; }));
        m.syncParserRecvMsg(frame(0x07, QByteArray::fromHex("01")));
        EXPECT_EQ(m.historyDb->getInterruptDataNum(), 1 - row);
        peer.received.clear();
    }
}

TEST(Bounds, OneLoginAndOneHeartbeatWaitAtATime)
{
    Sandbox box;
    G_Main m;
    configure(m);
    m.initRunningEnvironment();
    // The login timer keeps running while the link is down.
    for (int i = 0; i < 30; ++i)
        m.g01->slotTimeOuteEventRun();
    queueFrame(m, 0x06, frame(0x06, QByteArray(12, '\x01')));
    for (int i = 0; i < 5; ++i)
        m.g02->slotTimeOutEventRun();
    ASSERT_EQ(m.sendQueue1.size(), 3);
    EXPECT_EQ(m.sendQueue1[0].type, 0x01);
    EXPECT_EQ(m.sendQueue1[0].data, frame(0x01, {}));
    EXPECT_EQ(m.sendQueue1[1].type, 0x06);
    EXPECT_EQ(m.sendQueue1[2].type, 0x02);
    EXPECT_EQ(countLog(box, QStringLiteral("[g_01]report identify msg ok, len = 15.")), 30);
}

TEST(Bounds, OldLiveDataGivesWayToNew)
{
    Sandbox box;
    G_Main m;
    const QByteArray alarm = frame(0x05, QByteArray(34, '\x05'));
    queueFrame(m, 0x05, alarm);
    const int batch = 4000;
    const int fit = G_Main::kMaxLiveBytes / batch;
    for (int i = 0; i < fit + 10; ++i)
        queueFrame(m, 0x08, QByteArray(batch, static_cast<char>(i)));
    ASSERT_EQ(m.sendQueue3.size(), fit);
    EXPECT_EQ(m.sendQueue3.first().data.at(0), static_cast<char>(10));
    EXPECT_EQ(m.sendQueue3.last().data.at(0), static_cast<char>(fit + 9));
    EXPECT_EQ(countLog(box, QStringLiteral("[g_main]live data queue full, 1 oldest frames lost.")), 10);
    ASSERT_EQ(m.sendQueue1.size(), 1);
    EXPECT_EQ(m.sendQueue1.first().data, alarm);

    // Withdrawing and sending keep the count right: after the queue has been emptied
    // the whole bound is free again.
    for (const DataBuf &record : QList<DataBuf>(m.sendQueue3))
        m.slotWithdrawMessage(0x08, record.data);
    for (int i = 0; i < fit; ++i)
        queueFrame(m, 0x08, QByteArray(batch, 'x'));
    EXPECT_EQ(m.sendQueue3.size(), fit);
    EXPECT_EQ(countLog(box, QStringLiteral("[g_main]live data queue full")), 10);
}

// A centre that stops reading: once 64 KB wait unsent in the socket, frames stay in
// the queues; when it reads again, sending resumes by itself, in order.
TEST(Bounds, NothingNewIsWrittenWhileTheSocketIsBacklogged)
{
    Sandbox box;
    // A listening socket of our own with a small receive buffer, never read until the
    // end.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    int small = 4096;
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t addrLen = sizeof addr;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &addrLen), 0);

    G_Main m;
    configure(m);
    m.config.iPort = ntohs(addr.sin_port);
    m.connectToHost();
    ASSERT_TRUE(waitFor([&]() { return m.socket->state() == QAbstractSocket::ConnectedState; }));
    m.socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 4096);
    const int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);

    const int count = 40;
    QByteArray expected;
    for (int i = 0; i < count; ++i) {
        const QByteArray f = frame(0x05, QByteArray(4000, static_cast<char>(i)));
        expected += f;
        queueFrame(m, 0x05, f);
    }
    m.dataTimer->stop();
    qint64 most = 0;
    for (int i = 0; i < count; ++i) {
        m.slotTimeOutEventDataRun();
        QCoreApplication::processEvents();
        most = qMax(most, m.socket->bytesToWrite());
    }
    EXPECT_LE(most, G_Main::kMaxUnsentBytes + upframe::kMaxFrame);
    EXPECT_GT(m.sendQueue1.size(), 0) << "the peer's buffers took everything; the bound was not reached";
    EXPECT_FALSE(m.dataTimer->isActive());
    EXPECT_EQ(countLog(box, QStringLiteral("[g_main]socket has ")), 1);

    // The centre reads again: everything arrives, in order, without more help.
    QByteArray received;
    ::fcntl(peer, F_SETFL, ::fcntl(peer, F_GETFL) | O_NONBLOCK);
    waitFor(
        [&]() {
            char buffer[65536];
            ssize_t n;
            while ((n = ::read(peer, buffer, sizeof buffer)) > 0)
                received.append(buffer, static_cast<int>(n));
            return received.size() >= expected.size();
        },
        10000);
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
    EXPECT_TRUE(m.sendQueue1.isEmpty());
    ::close(peer);
    ::close(listener);
}

TEST(NightlyTrim, OnceANightInItsWindow)
{
    Sandbox box;
    G_Main m;
    configure(m);
    QDateTime now(QDate(2026, 12, 6), QTime(0, 3, 0));
    m.setClock([&]() { return now; });
    m.slotTimeOutEventRun(); // no store yet: nothing to compact
    openStore(m);

    // Rows inserted and deleted leave free pages that compaction gives back.
    const QString hex = QString::fromLatin1(QByteArray(2000, 'a').toHex());
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(m.historyDb->insertInterruptDataToDatabase(1234, 7, QStringLiteral("1"), hex,
                                                               QStringLiteral("20261206000000")));
    ASSERT_TRUE(m.historyDb->exec(QStringLiteral("delete from gcontinous_record;")));
    const QString path = box.root() + QStringLiteral("/home/mxstor/local.db");
    const qint64 before = QFileInfo(path).size();

    const QString line = QStringLiteral("[g_main]remove cache space of history database.");
    struct Tick
    {
        QDateTime at;
        int trimmed; // lines so far
    } ticks[] = {
        {QDateTime(QDate(2026, 12, 6), QTime(0, 2, 59)), 0},
        {QDateTime(QDate(2026, 12, 6), QTime(0, 3, 0)), 1},
        {QDateTime(QDate(2026, 12, 6), QTime(0, 3, 1)), 1},
        {QDateTime(QDate(2026, 12, 6), QTime(0, 3, 14)), 1},
        {QDateTime(QDate(2026, 12, 7), QTime(0, 3, 15)), 1},
        {QDateTime(QDate(2026, 12, 7), QTime(0, 3, 14)), 2},
        {QDateTime(QDate(2026, 12, 7), QTime(12, 3, 5)), 2},
    };
    for (const Tick &t : ticks) {
        SCOPED_TRACE(t.at.toString(Qt::ISODate).toStdString());
        now = t.at;
        m.slotTimeOutEventRun();
        EXPECT_EQ(countLog(box, line), t.trimmed);
    }
    EXPECT_LT(QFileInfo(path).size(), before / 4);
}
