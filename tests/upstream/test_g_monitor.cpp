// The gateway's debug monitor: records of what the centre sent, to the latest tool.
#include "g_main.h"
#include "sandbox.h"
#include "upstream_support.h"

#include <QBuffer>
#include <QTcpSocket>
#include <gtest/gtest.h>

using namespace upstream_test;

namespace {

// Filled by collect while it is installed as the Qt message handler; the test clears it first so
// that earlier output cannot match.
QStringList warnings;

// Keeps only warning texts and drops every other message type, so the bind check below looks at
// warnings alone.
void collect(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtWarningMsg)
        warnings << text;
}

// Waits for one whole fixed-size record from the tool and decodes it. If none arrives in time, the
// length stays -1, so the caller's length checks fail instead of reading stale bytes.
Buf readRecord(QTcpSocket &tool)
{
    Buf b{};
    b.len = -1;
    if (waitFor([&]() { return tool.bytesAvailable() >= Buf::RecordSize; })) {
        const QByteArray wire = tool.read(Buf::RecordSize);
        b.decode(wire.constData(), static_cast<int>(wire.size()));
        // Every record must have zero in the three bytes starting at offset 1029.
        EXPECT_EQ(wire.mid(1029, 3), QByteArray(3, '\0'));
    }
    return b;
}

} // namespace

TEST(Monitor, BindFailureWarnsAndTheGatewayGoesOn)
{
    // Holds a port on all interfaces, so the monitor's attempt to bind the same port fails.
    QTcpServer blocker;
    ASSERT_TRUE(blocker.listen(QHostAddress::Any, 0));
    warnings.clear();
    // The previous handler is put back straight after construction, so only the bind attempt's
    // warnings are collected.
    QtMessageHandler previous = qInstallMessageHandler(collect);
    G_Monitor monitor(blocker.serverPort());
    qInstallMessageHandler(previous);
    EXPECT_FALSE(monitor.isListening());
    // contains() compares whole strings, so the warning must be exactly this text, trailing space
    // included.
    EXPECT_TRUE(warnings.contains(QStringLiteral("Failed to bind to port ")));
    const unsigned char byte = 0x68;
    EXPECT_EQ(monitor.writeDebugMsg(2, &byte, 1), 0);
}

TEST(Monitor, RecordsOfReceivedBlocksGoToTheLatestTool)
{
    Sandbox box;
    G_Main m;
    const quint16 port = Sandbox::freePort();
    // The monitor listens on rmtPort + 5002, which is why the expected port is stored 5002 lower.
    m.config.rmtPort = port - 5002;
    m.initMonitorServer();
    ASSERT_TRUE(m.monitor->isListening());
    EXPECT_EQ(m.monitor->serverPort(), port);

    // No tool: received data is handled and nothing is written.
    QByteArray block(3000, '\0');
    for (int i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 7);
    m.slotDisplayDebugMsg(2, reinterpret_cast<unsigned char *>(block.data()), static_cast<int>(block.size()));

    QTcpSocket first;
    first.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(waitFor([&]() { return m.monitor->client() != nullptr; }));
    first.write("what a tool sends is ignored");
    m.slotDisplayDebugMsg(2, reinterpret_cast<unsigned char *>(block.data()), static_cast<int>(block.size()));
    Buf rec = readRecord(first);
    // The 3000-byte block is checked only through its first record, which holds the first 1024
    // bytes.
    EXPECT_EQ(rec.len, 1024);
    EXPECT_EQ(rec.type, 2);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(rec.data), 1024), block.left(1024));

    QTcpSocket second;
    ClientSocket *firstServerSide = m.monitor->client();
    second.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(waitFor([&]() { return m.monitor->client() && m.monitor->client() != firstServerSide; }));
    EXPECT_TRUE(waitFor([&]() { return first.state() == QAbstractSocket::UnconnectedState; }));

    // A read from the link is copied before it is reassembled: its exact bytes,
    // zero-padded.
    const QByteArray answer = frame(0x01, QByteArray(1, '\x01'));
    QByteArray stream = answer + QByteArray("xy");
    QBuffer device(&stream);
    device.open(QIODevice::ReadOnly);
    m.initRunningEnvironment();
    // The stream is a 16-byte answer plus "xy", so 18 bytes are read in one call.
    ASSERT_EQ(m.readSocketBlock(&device), stream.size());
    rec = readRecord(second);
    EXPECT_EQ(rec.len, stream.size());
    EXPECT_EQ(rec.type, 2);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(rec.data), 1024), stream + QByteArray(1024 - stream.size(), '\0'));
    EXPECT_EQ(first.bytesAvailable(), 0);
    EXPECT_EQ(countLines(box.readLog(), "[g_monitor]write debug msg failed"), 0);

    // The tool leaves: records are skipped until another connects.
    second.disconnectFromHost();
    // After the tool leaves, client() still returns a socket, so its state is checked rather than
    // null.
    ASSERT_TRUE(waitFor([&]() { return m.monitor->client()->state() != QAbstractSocket::ConnectedState; }));
    EXPECT_EQ(m.monitor->writeDebugMsg(2, reinterpret_cast<unsigned char *>(block.data()), 10), 0);
    EXPECT_EQ(countLines(box.readLog(), "[g_monitor]write debug msg failed"), 0);
}
