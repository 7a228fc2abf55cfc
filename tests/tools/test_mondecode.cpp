// mxmon's decoding without sockets: the stream cut into records, Modbus requests and
// replies as tables of exact bytes, the line summary, and whole records of a driver
// and of a gateway.
#include "dcframe.h"
#include "mondecode.h"
#include "monitor.h"
#include "toolstest.h"

#include <gtest/gtest.h>

using namespace mxmon;
using toolstest::hex;
using toolstest::withCrc;

namespace {

// Wraps the bytes in a Buf of the given type and returns them encoded exactly as the monitor
// stream carries them.
QByteArray record(int type, const QByteArray &data)
{
    Buf b;
    b.fill(type, reinterpret_cast<const unsigned char *>(data.constData()), static_cast<int>(data.size()));
    return b.encode();
}

// Every decoded line starts with this time, read as "12:00:01.250".
const QTime kTime(12, 0, 1, 250);

} // namespace

TEST(MxmonStream, RecordsSplitAnywhereComeOutWhole)
{
    const QByteArray a = record(Buf::Sent, hex("01 03 00 00 00 06 C5 C8"));
    const QByteArray b = record(Buf::Received, hex("01 03"));
    const QByteArray stream = a + b;

    // Every way of cutting the stream in three pieces at these points gives the same records.
    for (int first : {1, 7, 1031, 1032, 1033, 2000}) {
        for (int second : {first, first + 1, first + 500, 2063}) {
            SCOPED_TRACE(QStringLiteral("cuts at %1 and %2").arg(first).arg(second).toStdString());
            RecordStream s;
            QList<QByteArray> out;
            out += s.feed(stream.left(first));
            out += s.feed(stream.mid(first, second - first));
            out += s.feed(stream.mid(second));
            ASSERT_EQ(out.size(), 2);
            EXPECT_EQ(out[0], a);
            EXPECT_EQ(out[1], b);
            EXPECT_EQ(s.pending(), 0);
        }
    }

    RecordStream s;
    EXPECT_TRUE(s.feed(QByteArray()).isEmpty());
    EXPECT_EQ(s.feed(a + b.left(10)).size(), 1);
    // After the one whole record, the first 10 bytes of the second are held until the rest
    // arrives.
    EXPECT_EQ(s.pending(), 10) << "never more than one record's worth held";
}

TEST(MxmonModbus, CrcStatus)
{
    // The CRC travels low byte first, so C5 CD is correct here; swapping the two bytes gives the
    // BAD message with both pairs.
    EXPECT_EQ(crcStatus(hex("01 03 00 00 00 0A C5 CD")), QStringLiteral("crc ok"));
    EXPECT_EQ(crcStatus(hex("01 03 00 00 00 0A CD C5")), QStringLiteral("crc BAD (received CD C5, computed C5 CD)"));
    EXPECT_EQ(crcStatus(hex("01 05 00 AC FF 00 4C 1B")), QStringLiteral("crc ok"));
    // Two bytes cannot hold a CRC, so no status text is given.
    EXPECT_EQ(crcStatus(hex("01 83")), QString());
}

// Each frame must produce the exact text and a parsed request whose slave, function, address and
// quantity match; single writes report quantity 1.
TEST(MxmonModbus, Requests)
{
    struct Case
    {
        QByteArray frame;
        const char *text;
        int address;
        int quantity;
    } cases[] = {
        {withCrc(hex("01 03 00 00 00 06")), "read holding registers slave=1 address=0 quantity=6, crc ok", 0, 6},
        {withCrc(hex("02 04 00 05 00 02")), "read input registers slave=2 address=5 quantity=2, crc ok", 5, 2},
        {withCrc(hex("01 01 00 00 00 14")), "read coils slave=1 address=0 quantity=20, crc ok", 0, 20},
        {withCrc(hex("07 02 01 00 00 08")), "read discrete inputs slave=7 address=256 quantity=8, crc ok", 256, 8},
        {hex("01 05 00 AC FF 00 4C 1B"), "write single coil slave=1 address=172 value=on, crc ok", 172, 1},
        {withCrc(hex("01 05 00 AC 00 00")), "write single coil slave=1 address=172 value=off, crc ok", 172, 1},
        {withCrc(hex("01 05 00 AC 12 34")), "write single coil slave=1 address=172 value=invalid 0x1234, crc ok", 172, 1},
        {withCrc(hex("02 06 00 01 FF FF")), "write single register slave=2 address=1 value=65535, crc ok", 1, 1},
        // Coils 19..28 from the data bytes 0x0D 0x03: bit j of byte b is coil 19 + 8b + j.
        {withCrc(hex("01 0F 00 13 00 0A 02 0D 03")),
         "write multiple coils slave=1 address=19 quantity=10 values 19=1 20=0 21=1 22=1 23=0 24=0 25=0 26=0 27=1 28=1, "
         "crc ok",
         19, 10},
        {withCrc(hex("02 10 00 01 00 02 04 00 64 00 C8")),
         "write multiple registers slave=2 address=1 quantity=2 values 1=100 2=200, crc ok", 1, 2},
        {withCrc(hex("02 10 00 01 00 02 03 00 64 00")),
         "write multiple registers slave=2 address=1 quantity=2 byte count 3, expected 4 values 1=100, crc ok", 1, 2},
        {withCrc(hex("02 10 00 01 00 02 04 00 64")),
         "write multiple registers slave=2 address=1 quantity=2 byte count 4 but 2 data bytes values 1=100, crc ok", 1, 2},
        {hex("01 03 00 00 00 06 C8 C5"),
         "read holding registers slave=1 address=0 quantity=6, crc BAD (received C8 C5, computed C5 C8)", 0, 6},
    };
    // The write-single-coil cases show the value rule: FF00 is on, 0000 is off, and anything else
    // is printed as invalid with its hex.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ModbusRequest parsed;
        EXPECT_EQ(describeModbusRequest(c.frame, &parsed), QString::fromUtf8(c.text));
        EXPECT_TRUE(parsed.valid);
        EXPECT_EQ(parsed.slave, static_cast<unsigned char>(c.frame.at(0)));
        EXPECT_EQ(parsed.function, static_cast<unsigned char>(c.frame.at(1)));
        EXPECT_EQ(parsed.address, c.address);
        EXPECT_EQ(parsed.quantity, c.quantity);
    }

    struct Bad
    {
        QByteArray frame;
        const char *text;
    } bad[] = {
        {withCrc(hex("01 03 00 00 00")), "read holding registers slave=1 length 7, expected 8, crc ok"},
        {withCrc(hex("01 2B 0E 01 00")), "function 0x2B slave=1 not decoded, crc ok"},
        {withCrc(hex("01 10 00 01")), "write multiple registers slave=1 length 6, too short, crc ok"},
        {hex("01 03 00"), "too short for an RTU frame (3 bytes)"},
        {QByteArray(), "too short for an RTU frame (0 bytes)"},
    };
    for (const Bad &c : bad) {
        SCOPED_TRACE(c.text);
        ModbusRequest parsed;
        parsed.valid = true; // proves the result is written
        EXPECT_EQ(describeModbusRequest(c.frame, &parsed), QString::fromUtf8(c.text));
        EXPECT_FALSE(parsed.valid);
    }
}

TEST(MxmonModbus, Replies)
{
    // Holding asks slave 1, function 3, for 3 registers from address 10, so a matching reply must
    // carry 6 data bytes numbered 10, 11 and 12.
    ModbusRequest holding{true, 1, 3, 10, 3};
    // Three coils means only bits 0 to 2 of the reply byte 0x05 are shown, giving 0=1 1=0 2=1;
    // without the request, all 8 bits are printed.
    ModbusRequest coils{true, 1, 1, 0, 3};
    ModbusRequest none;
    struct Case
    {
        QByteArray frame;
        ModbusRequest last;
        const char *text;
    } cases[] = {
        {withCrc(hex("01 03 06 43 66 80 00 FF FE")), holding,
         "reply read holding registers slave=1 values 10=17254 11=32768 12=65534, crc ok"},
        // Without the request the values are numbered from the first register read.
        {withCrc(hex("01 03 06 43 66 80 00 FF FE")), none,
         "reply read holding registers slave=1 values +0=17254 +1=32768 +2=65534, crc ok"},
        {withCrc(hex("01 01 01 05")), coils, "reply read coils slave=1 values 0=1 1=0 2=1, crc ok"},
        {withCrc(hex("01 01 01 05")), none,
         "reply read coils slave=1 values +0=1 +1=0 +2=1 +3=0 +4=0 +5=0 +6=0 +7=0, crc ok"},
        {withCrc(hex("01 03 04 43 66 80 00")), holding,
         "reply read holding registers slave=1 byte count 4, the request wants 6 values 10=17254 11=32768, crc ok"},
        {withCrc(hex("01 03 06 43 66")), holding,
         "reply read holding registers slave=1 byte count 6 but 2 data bytes values 10=17254, crc ok"},
        {hex("01 83 02 C0 F1"), holding,
         "exception slave=1 function=3 (read holding registers) code=2 (illegal data address), crc ok"},
        {withCrc(hex("01 86 04")), none, "exception slave=1 function=6 (write single register) code=4 (slave device "
                                          "failure), crc ok"},
        {withCrc(hex("02 03 02 00 07")), holding,
         "reply read holding registers slave=2 values +0=7 (the request was slave=1 function=3), crc ok"},
        {hex("01 03 02 00 07 00 00"), holding,
         "reply read holding registers slave=1 byte count 2, the request wants 6 values 10=7, crc BAD (received 00 00, "
         "computed F9 86)"},
        {hex("01 05 00 AC FF 00 4C 1B"), none, "reply write single coil slave=1 address=172 value=on, crc ok"},
        {withCrc(hex("02 06 00 01 00 64")), none, "reply write single register slave=2 address=1 value=100, crc ok"},
        {withCrc(hex("01 0F 00 13 00 0A")), none, "reply write multiple coils slave=1 address=19 quantity=10, crc ok"},
        {withCrc(hex("02 10 00 01 00 02")), none,
         "reply write multiple registers slave=2 address=1 quantity=2, crc ok"},
        {QByteArray(), holding, "no reply"},
        {hex("01 03 00"), holding, "too short for an RTU frame (3 bytes)"},
    };
    // A reply from another slave is numbered from +0 and names the request it did not match; a
    // short or inconsistent byte count is reported before the values that are present.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(describeModbusReply(c.frame, c.last), QString::fromUtf8(c.text));
    }
}

TEST(MxmonModbus, LineSummary)
{
    struct Case
    {
        // In the first case 0x2580 gives 9600 baud and 0x0014 a cycle of 20 ms; unknown parity and
        // stop codes print as "?" followed by their number, as the last case shows.
        QByteArray bytes;
        const char *text;
    } cases[] = {
        {hex("03 25 80 08 00 00 FF 00 14 01"), "COM3 9600 baud 8N1 frameLen=255 cycTime=20 ms"},
        // 115200 travels as its low 16 bits, 0xC200.
        {hex("01 C2 00 07 01 02 40 03 E8 01"), "COM1 115200 baud 7E2 frameLen=64 cycTime=1000 ms"},
        {hex("02 4B 00 08 02 01 FF 00 00 01"), "COM2 19200 baud 8O1.5 frameLen=255 cycTime=0 ms"},
        {hex("02 4B 00 08 09 07 FF 00 00 01"), "COM2 19200 baud 8?9?7 frameLen=255 cycTime=0 ms"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(describeLineSummary(reinterpret_cast<const unsigned char *>(c.bytes.constData()),
                                      static_cast<int>(c.bytes.size())),
                  QString::fromUtf8(c.text));
    }
    // A null pointer with length 0 gets the length message, not a crash.
    EXPECT_EQ(describeLineSummary(nullptr, 0), QStringLiteral("line summary of 0 bytes, expected 10"));
}

// A line summary seen first switches the decoder to driver mode; each record prints a header line
// with the time, direction, byte count and hex, then indented decoded lines.
TEST(MxmonDecoder, DriverRecords)
{
    MonitorDecoder d;
    const QStringList summary = d.feed(record(Buf::Summary, hex("03 25 80 08 00 00 FF 00 14 01")), kTime);
    EXPECT_EQ(d.currentMode(), MonitorDecoder::Driver) << "a line summary first means a field driver";
    EXPECT_EQ(summary, QStringList({QStringLiteral("12:00:01.250 line   10 03 25 80 08 00 00 FF 00 14 01"),
                                    QStringLiteral("    COM3 9600 baud 8N1 frameLen=255 cycTime=20 ms")}));

    const QByteArray request = withCrc(hex("01 03 00 0A 00 02"));
    EXPECT_EQ(d.feed(record(Buf::Sent, request), kTime),
              QStringList({QStringLiteral("12:00:01.250 sent    8 ") + hexBytes(request),
                           QStringLiteral("    read holding registers slave=1 address=10 quantity=2, crc ok")}));
    const QByteArray reply = withCrc(hex("01 03 04 41 20 00 00"));
    // The reply is numbered from address 10 because the request fed just before is remembered.
    EXPECT_EQ(d.feed(record(Buf::Received, reply), kTime),
              QStringList({QStringLiteral("12:00:01.250 recv    9 ") + hexBytes(reply),
                           QStringLiteral("    reply read holding registers slave=1 values 10=16672 11=0, crc ok")}));

    // A silent control write shows as a reply of no bytes.
    EXPECT_EQ(d.feed(record(Buf::Received, QByteArray()), kTime),
              QStringList({QStringLiteral("12:00:01.250 recv    0"), QStringLiteral("    no reply")}));

    // A new connection forgets the last request.
    d.reset();
    // With the request forgotten after reset(), the same reply is numbered +0 and +1.
    EXPECT_EQ(d.feed(record(Buf::Received, reply), kTime).value(1),
              QStringLiteral("    reply read holding registers slave=1 values +0=16672 +1=0, crc ok"));
}

TEST(MxmonDecoder, GatewayRecordsAreReassembledIntoFrames)
{
    const QByteArray heartbeat = dcframe::heartbeatAnswer(1234, 7, QDateTime(QDate(2026, 12, 6), QTime(4, 45, 17)));
    const QByteArray ack = dcframe::ackAnswer(0x06, 1234, 7, 1);
    // The heartbeat is 23 bytes and the ack 16, which gives the 39 in the record header.
    ASSERT_EQ(heartbeat.size(), 23);

    MonitorDecoder d;
    // Two frames in one read.
    QStringList lines = d.feed(record(Buf::Received, heartbeat + ack), kTime);
    EXPECT_EQ(d.currentMode(), MonitorDecoder::Gateway);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("12:00:01.250 recv   39 ") + hexBytes(heartbeat + ack));
    EXPECT_EQ(lines[1], QStringLiteral("    0x02 heartbeat building=1234 gateway=7 time=2026-12-06 04:45:17"));
    EXPECT_EQ(lines[2], QStringLiteral("    0x06 report building=1234 gateway=7 ack flag=1"));

    // A frame split over two reads is decoded once, when complete.
    lines = d.feed(record(Buf::Received, heartbeat.left(10)), kTime);
    // An incomplete frame is reported with how much of it has arrived and held until the rest
    // completes it.
    EXPECT_EQ(lines.value(1), QStringLiteral("    start of a frame: 10 of 23 bytes"));
    lines = d.feed(record(Buf::Received, heartbeat.mid(10)), kTime);
    EXPECT_EQ(lines.mid(1), QStringList({QStringLiteral("    0x02 heartbeat building=1234 gateway=7 time=2026-12-06 "
                                                        "04:45:17")}));

    // Junk, and a frame with its checksum bytes swapped.
    QByteArray swapped = ack;
    std::swap(swapped[13], swapped[14]);
    lines = d.feed(record(Buf::Received, hex("00 11 22")), kTime);
    EXPECT_EQ(lines.mid(1), QStringList({QStringLiteral("    not a frame: 3 bytes")}));
    lines = d.feed(record(Buf::Received, swapped), kTime);
    EXPECT_EQ(lines.mid(1), QStringList({QStringLiteral("    not a frame: 16 bytes (bad checksum)")}));
}

TEST(MxmonDecoder, ForcedModesAndBadRecords)
{
    // Forced to the gateway, a driver's record is named as foreign.
    MonitorDecoder g(MonitorDecoder::Gateway);
    // Buf::Sent appears here as record type 1.
    EXPECT_EQ(g.feed(record(Buf::Sent, hex("01 02")), kTime).value(1),
              QStringLiteral("    record type 1 is not one the gateway sends"));

    // Forced to the driver, received bytes are a reply even when they begin with 0x68.
    MonitorDecoder d(MonitorDecoder::Driver);
    // In forced driver mode 0x68 is read as slave 104, not as the start of a gateway frame.
    EXPECT_EQ(d.feed(record(Buf::Received, withCrc(hex("68 03 02 00 01"))), kTime).value(1),
              QStringLiteral("    reply read holding registers slave=104 values +0=1, crc ok"));

    QByteArray broken = record(Buf::Received, hex("01"));
    // The length field sits at bytes 1024 and 1025, low byte first: 0xD0 + 0x07 * 256 = 2000.
    broken[1024] = static_cast<char>(0xD0);
    broken[1025] = 0x07; // 2000
    EXPECT_EQ(d.feed(broken, kTime), QStringList({QStringLiteral("12:00:01.250 bad record: length field 2000 outside "
                                                                 "0..1024")}));
    // Ten bytes do not reach the length field at offset 1024, so its value prints as "?".
    EXPECT_EQ(d.feed(QByteArray(10, '\0'), kTime), QStringList({QStringLiteral("12:00:01.250 bad record: length "
                                                                               "field ? outside 0..1024")}));
    // Type 9 is not a driver record type, and forced driver mode names it as foreign.
    EXPECT_EQ(d.feed(record(9, hex("01")), kTime).value(1), QStringLiteral("    record type 9 is not one the driver sends"));
}
