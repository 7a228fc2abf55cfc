// The serial line on a pseudo-terminal played by the test: settings, the reply read,
// the silent interval before a request, and a line that goes away and comes back.
#include "fdtest.h"
#include "sandbox.h"
#include "serial.h"

#include <QElapsedTimer>
#include <chrono>
#include <cstring>
#include <thread>
#include <gtest/gtest.h>

TEST(SerialSettings, RecordedFromTheRunConfiguration)
{
    // With MX_ROOT unset, the device path is /dev/ttySAC followed by the port number.
    qunsetenv("MX_ROOT");
    CSerial s;
    // Arguments as read here: port, speed, data bits, timeout, stop-bit code and parity code.
    // Speed is stored as a code (9600 → 12, 300 → 6, 115200 → 19), data bits as bits − 5 (8 → 3, 7
    // → 2), and parity code 1 as even.
    ASSERT_TRUE(s.SetValue(2, 9600, 8, 200, 0, 1, 50));
    EXPECT_EQ(s.deviceName, QStringLiteral("/dev/ttySAC2"));
    EXPECT_EQ(s.baudRate, 12);
    EXPECT_EQ(s.dataBits, 3);
    EXPECT_EQ(s.stopBits, 0);
    EXPECT_EQ(s.parity, CSerial::ParityEven);
    EXPECT_EQ(s.timeoutMs, 200);
    // readBudgetMs follows the timeout with a floor of 10 ms: 0 and 5 give 10, while 200 and 1000
    // stay as they are. The silent interval is 3.5 × 11 = 38.5 bit times at 9600 baud, or 4010.4
    // µs, truncated to 4010.
    EXPECT_EQ(s.readBudgetMs, 200);
    // 3.5 characters of 11 bits (8 data, even parity) at 9600 baud.
    EXPECT_EQ(s.silentIntervalUs(), 4010);

    struct Case
    {
        int speed, code, timeout, budget, parityCode, parity;
    } cases[] = {
        {300, 6, 0, 10, 0, CSerial::ParityNone},     {56000, 16, 5, 10, 2, CSerial::ParityOdd},
        {115200, 19, 10, 10, 3, CSerial::ParityMark}, {256000, 21, 1000, 1000, 4, CSerial::ParitySpace},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.speed);
        CSerial t;
        // Stop-bit code 2 is stored unchanged, and port 10 yields /dev/ttySAC10.
        ASSERT_TRUE(t.SetValue(10, c.speed, 7, c.timeout, 2, c.parityCode, 0));
        EXPECT_EQ(t.baudRate, c.code);
        EXPECT_EQ(t.readBudgetMs, c.budget);
        EXPECT_EQ(t.parity, c.parity);
        EXPECT_EQ(t.dataBits, 2);
        EXPECT_EQ(t.stopBits, 2);
        EXPECT_EQ(t.deviceName, QStringLiteral("/dev/ttySAC10"));
    }
    CSerial fast;
    fast.SetValue(1, 38400, 8, 100, 0, 0, 0);
    // At 38400 baud the interval is 1750 µs. That is longer than the 911 µs that 3.5 × 10 bit
    // times would give.
    EXPECT_EQ(fast.silentIntervalUs(), 1750);

    // Out-of-range data bits and stop bits keep what was there; unknown speeds refused.
    CSerial odd;
    // Data bits 9 and stop code 7 are out of range and leave 3 and 0. Parity code 9 gives none,
    // and speed 4800 is stored as 11.
    ASSERT_TRUE(odd.SetValue(1, 4800, 9, 100, 7, 9, 0));
    EXPECT_EQ(odd.dataBits, 3);
    EXPECT_EQ(odd.stopBits, 0);
    EXPECT_EQ(odd.parity, CSerial::ParityNone);
    // Speeds 9601 and 0 are refused, and baudRate keeps 11.
    EXPECT_FALSE(odd.SetValue(1, 9601, 8, 100, 0, 0, 0));
    EXPECT_FALSE(odd.SetValue(1, 0, 8, 100, 0, 0, 0));
    EXPECT_EQ(odd.baudRate, 11);
}

class SerialLine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The terminal is created at the path that port 4 resolves to under the sandbox root.
        ASSERT_TRUE(pty.open(box.root() + QStringLiteral("/dev/ttySAC4")));
        ASSERT_TRUE(line.SetValue(4, 115200, 8, 1000, 0, 0, 0));
        ASSERT_TRUE(line.OpenCom());
    }

    Sandbox box;
    TestPty pty;
    CSerial line;
};

TEST_F(SerialLine, ReadReturnsAsSoonAsTheReplyIsIn)
{
    const QByteArray reply = withCrc(hexBytes("01 03 02 00 2A"));
    ASSERT_TRUE(pty.write(reply));
    unsigned char buf[64];
    QElapsedTimer t;
    t.start();
    // ReadCom(buf, want, capacity) returns once want bytes are in, well before the 1000 ms budget.
    int n = line.ReadCom(buf, reply.size(), sizeof buf);
    EXPECT_LT(t.elapsed(), 500) << "waited for the budget although the reply was there";
    ASSERT_EQ(n, reply.size());
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(buf), n), reply);

    // Bytes arriving while it waits.
    std::thread device([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        pty.write(reply);
    });
    t.restart();
    n = line.ReadCom(buf, reply.size(), sizeof buf);
    device.join();
    EXPECT_EQ(n, reply.size());
    EXPECT_LT(t.elapsed(), 500);
}

TEST_F(SerialLine, ReadNeverStoresMoreThanTheBufferHolds)
{
    ASSERT_TRUE(pty.write(QByteArray(40, '\x5A')));
    unsigned char buf[32];
    std::memset(buf, 0xEE, sizeof buf);
    // Forty bytes are waiting but the capacity is 10. So buf[0..9] are written, and the 0xEE
    // sentinel from buf[10] on survives.
    int n = line.ReadCom(buf, 8, 10);
    EXPECT_EQ(n, 10);
    EXPECT_EQ(buf[9], 0x5A);
    EXPECT_EQ(buf[10], 0xEE);
    EXPECT_EQ(buf[31], 0xEE);

    // What was left is dropped before the next request.
    line.DiscardInput();
    // The 30 unread bytes are gone after DiscardInput, so a 50 ms read returns 0.
    EXPECT_EQ(line.ReadCom(buf, 1, sizeof buf, 50), 0);
}

TEST_F(SerialLine, NoiseBetweenExchangesIsBoundedAndDiscarded)
{
    // A chatty line while the event loop runs between two ticks.
    ASSERT_TRUE(pty.write(QByteArray(3000, '\x11')));
    ASSERT_TRUE(pty.write(QByteArray(3000, '\x22')));
    // A predicate that is never true makes waitFor a 100 ms pause while the 6000 noise bytes
    // arrive.
    waitFor([] { return false; }, 100);
    line.DiscardInput();
    const QByteArray reply = withCrc(hexBytes("01 03 02 00 2A"));
    ASSERT_TRUE(pty.write(reply));
    unsigned char buf[64];
    int n = line.ReadCom(buf, reply.size(), sizeof buf);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(buf), n), reply);
}

TEST_F(SerialLine, SilentLineReturnsWhatCameAfterTheBudget)
{
    unsigned char buf[16];
    QElapsedTimer t;
    t.start();
    // With nothing sent, the read waits the full 100 ms and returns 0. Two bytes then come back as
    // 2 after a 60 ms budget, though 8 were wanted.
    EXPECT_EQ(line.ReadCom(buf, 8, sizeof buf, 100), 0);
    EXPECT_GE(t.elapsed(), 100);
    ASSERT_TRUE(pty.write(hexBytes("01 03")));
    EXPECT_EQ(line.ReadCom(buf, 8, sizeof buf, 60), 2);
}

TEST_F(SerialLine, RequestsKeepTheSilentIntervalAfterTheLastByte)
{
    // At 300 baud, 8N1: 3.5 characters of 10 bits take 116.7 ms.
    ASSERT_TRUE(line.SetValue(4, 300, 8, 1000, 0, 0, 0));
    ASSERT_TRUE(line.OpenCom());
    const QByteArray frame = hexBytes("01 03 00 00 00 0A C5 CD");
    ASSERT_EQ(line.WriteCom(frame.constData(), frame.size()), 8);
    QElapsedTimer t;
    t.start();
    // The second write waits for 116.7 ms of quiet after the first, and both frames reach the
    // device back to back and unchanged.
    ASSERT_EQ(line.WriteCom(frame.constData(), frame.size()), 8);
    EXPECT_GE(t.elapsed(), 115);
    EXPECT_EQ(pty.readAvailable(1000), frame + frame);

    // A received byte also counts as line activity.
    unsigned char buf[4];
    ASSERT_TRUE(pty.write(hexBytes("01")));
    // A received byte restarts the quiet period in the same way.
    ASSERT_EQ(line.ReadCom(buf, 1, sizeof buf), 1);
    t.restart();
    ASSERT_EQ(line.WriteCom(frame.constData(), frame.size()), 8);
    EXPECT_GE(t.elapsed(), 115);
}

TEST_F(SerialLine, ALineThatGoesAwayIsClosedAndCanBeOpenedAgain)
{
    pty.close();
    unsigned char buf[16];
    const QByteArray frame = hexBytes("01 03 00 00 00 0A C5 CD");
    // The write and read on the hung-up terminal lead CSerial to close the line. OpenCom fails
    // while nothing is at the path and succeeds once a new terminal takes it.
    line.WriteCom(frame.constData(), frame.size());
    line.ReadCom(buf, 8, sizeof buf, 50);
    EXPECT_TRUE(waitFor([&] { return !line.IsOpen(); }, 2000)) << "hung-up line still taken as open";
    EXPECT_FALSE(line.OpenCom()) << "opened a device that is not there";

    TestPty again;
    ASSERT_TRUE(again.open(box.root() + QStringLiteral("/dev/ttySAC4")));
    ASSERT_TRUE(line.OpenCom());
    ASSERT_EQ(line.WriteCom(frame.constData(), frame.size()), 8);
    EXPECT_EQ(again.readAvailable(1000), frame);
}
