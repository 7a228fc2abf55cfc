/*
 * Exercises the monitor record and the monitor sink. A Buf is filled from a byte block and encoded
 * into a fixed 1032-byte record, and decode turns such a record back into len and type.
 * MonitorSink holds one ClientSocket, handed to it from MonitorServer's newConnect signal, and
 * writes each record to that client. The socket tests drive Qt's event loop through waitFor,
 * because connection, release and delivery only happen while events are processed.
 */
#include "monitor.h"
#include "sandbox.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <gtest/gtest.h>

TEST(MonitorRecord, EncodesFixedLayoutWithZeroPadding)
{
    const unsigned char bytes[] = {0x68, 0x01, 0x16};
    Buf b;
    b.fill(Buf::Received, bytes, 3);
    QByteArray wire = b.encode();
    // The record is 1024 data bytes, then a 4-byte little-endian length at 1024, the type byte at
    // 1028 and three zero bytes, 1032 bytes in all.
    ASSERT_EQ(wire.size(), 1032);
    EXPECT_EQ(wire.left(3), QByteArray("\x68\x01\x16", 3));
    EXPECT_EQ(wire.mid(3, 1021), QByteArray(1021, '\0'));
    EXPECT_EQ(wire.mid(1024, 4), QByteArray("\x03\x00\x00\x00", 4));
    EXPECT_EQ(wire.at(1028), 2);
    EXPECT_EQ(wire.mid(1029, 3), QByteArray(3, '\0'));

    Buf back;
    ASSERT_TRUE(back.decode(wire.constData(), wire.size()));
    EXPECT_EQ(back.len, 3);
    EXPECT_EQ(back.type, 2);
}

TEST(MonitorRecord, LongBlocksAreCutAndBadLengthsRefused)
{
    QByteArray block(3000, 'x');
    Buf b;
    b.fill(Buf::Sent, reinterpret_cast<const unsigned char *>(block.constData()), block.size());
    EXPECT_EQ(b.len, 1024);
    QByteArray wire = b.encode();
    EXPECT_EQ(wire.left(1024), QByteArray(1024, 'x'));
    // Bytes 1024..1027 now read 00 08 00 00, a length of 2048, which is beyond the 1024-byte data
    // area; the second decode fails on a record one byte short.
    wire[1025] = 0x08; // len 2048
    Buf back;
    EXPECT_FALSE(back.decode(wire.constData(), wire.size()));
    EXPECT_FALSE(back.decode(wire.constData(), 1031));
}

namespace {

bool waitFor(const std::function<bool()> &cond, int ms = 3000)
{
    QElapsedTimer t;
    t.start();
    // Events are processed in slices of up to 20 ms, and cond is tested once more after the loop,
    // so a condition met right at the deadline still counts.
    while (!cond() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return cond();
}

} // namespace

TEST(MonitorSink, LatestClientReceivesAndThePreviousIsReleased)
{
    MonitorServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    MonitorSink sink;
    QObject::connect(&server, &MonitorServer::newConnect, [&](ClientSocket *c) { sink.setClient(c); });

    QTcpSocket first, second;
    first.connectToHost(QHostAddress::LocalHost, server.serverPort());
    ASSERT_TRUE(waitFor([&] { return sink.client() != nullptr; }));
    ClientSocket *firstServerSide = sink.client();
    // The QPointer turns null once the replaced server-side socket is destroyed, which is how its
    // release is observed below.
    QPointer<ClientSocket> watch(firstServerSide);
    first.write("ignored by the monitor");

    second.connectToHost(QHostAddress::LocalHost, server.serverPort());
    ASSERT_TRUE(waitFor([&] { return sink.client() != firstServerSide && sink.client() != nullptr; }));
    EXPECT_TRUE(waitFor([&] { return watch.isNull(); })) << "previous client not released";
    EXPECT_TRUE(waitFor([&] { return first.state() == QAbstractSocket::UnconnectedState; }));

    const unsigned char bytes[] = {1, 2, 3};
    EXPECT_EQ(sink.send(Buf::Received, bytes, 3), 1032);
    ASSERT_TRUE(waitFor([&] { return second.bytesAvailable() >= 1032; }));
    QByteArray rec = second.read(1032);
    EXPECT_EQ(rec.left(3), QByteArray("\x01\x02\x03", 3));
}

TEST(MonitorSink, NothingWrittenWithoutClient)
{
    MonitorSink sink;
    const unsigned char bytes[] = {1};
    EXPECT_EQ(sink.send(Buf::Received, bytes, 1), 0);
}
