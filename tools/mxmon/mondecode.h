// What mxmon shows of a monitor stream: the stream cut into 1032-byte records, and each
// record turned into readable lines. Pure: bytes in, text out; the receipt time is
// handed in, since a record carries none.
#ifndef MXMON_MONDECODE_H
#define MXMON_MONDECODE_H

#include "dcframe.h"
#include "monitor.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTime>

namespace mxmon {

// Cuts a TCP byte stream into whole records, however the reads split them. Holds at
// most one record's worth of bytes.
class RecordStream
{
public:
    QList<QByteArray> feed(const QByteArray &bytes);
    int pending() const { return static_cast<int>(buffer.size()); }
    void clear() { buffer.clear(); }

private:
    QByteArray buffer;
};

// A Modbus read or write request as the master sent it; a reply is read against the
// last one, for the addresses of its values.
struct ModbusRequest
{
    bool valid = false;
    int slave = 0;
    int function = 0;
    int address = 0;
    int quantity = 0;
};

// The CRC status of an RTU frame: the last two bytes against the CRC of the rest
// (low-order byte first on the line). Empty text for frames shorter than 3 bytes.
QString crcStatus(const QByteArray &frame);

// One line describing an RTU frame the driver sent (request) or received (reply),
// e.g. "read holding registers slave=1 address=0 quantity=6, crc ok". `last` is the
// request the reply answers, when known; `parsed` receives a request's fields.
QString describeModbusRequest(const QByteArray &frame, ModbusRequest *parsed = nullptr);
QString describeModbusReply(const QByteArray &frame, const ModbusRequest &last);

// The driver's 10-byte line summary, e.g. "COM3 9600 baud 8N1 frameLen=255 cycTime=20 ms".
QString describeLineSummary(const unsigned char *data, int len);

// The bytes as "01 03 00 ..." in upper-case hex.
QString hexBytes(const QByteArray &bytes);

// Turns records into lines: a head line "<time> <direction> <len> <hex>" and the
// decoded lines below it, indented. The gateway's records are bytes received from the
// data centre: they are reassembled into upstream frames across records. The driver's
// are RTU frames, one per record, and a line summary first.
class MonitorDecoder
{
public:
    enum Mode { Auto, Gateway, Driver };

    explicit MonitorDecoder(Mode mode = Auto) : mode(mode) {}

    QStringList feed(const QByteArray &record, const QTime &time);
    Mode currentMode() const { return mode; }
    // Forgets the partial frame and the last request (a new connection).
    void reset();

private:
    QStringList decodeGateway(const Buf &record);
    QStringList decodeDriver(const Buf &record);

    Mode mode;
    dcframe::Splitter splitter;
    ModbusRequest lastRequest;
};

} // namespace mxmon

#endif
