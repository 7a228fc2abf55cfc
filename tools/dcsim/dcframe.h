// The data-centre simulator's own view of the upstream frame: building, checking,
// splitting a byte stream and decoding payloads into readable text. Written apart
// from the gateway's code on purpose, so the end-to-end tests compare two independent
// readings of the same bytes. Pure: no sockets, no clock.
#ifndef DCFRAME_H
#define DCFRAME_H

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace dcframe {

enum { kMaxFrame = 4096, kOverhead = 15, kHeader = 12 };

// One checked frame.
struct Frame
{
    int code = 0;
    int building = 0;
    int gateway = 0;
    QByteArray payload;
    QByteArray raw; // 0x68 .. 0x16
};

// Packed BCD helpers. bcdValue returns -1 when a nibble is above 9.
qint64 bcdValue(const QByteArray &bytes, int offset, int count);
QByteArray bcdBytes(qint64 value, int count);
quint16 checksum(const QByteArray &bytes, int from, int count);

// A complete frame around a payload (empty when it would exceed 4096 bytes).
QByteArray build(int code, int building, int gateway, const QByteArray &payload);

// Checks a candidate (length, start, end, checksum low byte first) and splits it into
// its fields; false and `error` set when it is not a frame.
bool parse(const QByteArray &raw, Frame *out, QString *error = nullptr);

// Cuts a received byte stream into frames. Bytes that cannot start a frame are
// reported as junk; a frame split over several blocks is held until complete.
class Splitter
{
public:
    struct Item
    {
        bool isFrame = false;
        QByteArray bytes; // the frame, or the junk bytes
    };
    QList<Item> feed(const QByteArray &block);
    QByteArray pending() const { return buffer; }
    void clear() { buffer.clear(); }

private:
    QByteArray buffer;
};

// The 7-byte measured value: sign, 4-byte BCD integer, 0x00, BCD two decimals.
// Returns "231.50", "-3.25", or "?<hex>" when the bytes are not a value.
QString decodeValue(const QByteArray &bytes, int offset);
// The 7-byte packed time "yyyyMMddhhmmss" as "yyyy-MM-dd hh:mm:ss", or "?<hex>".
QString decodeTime(const QByteArray &bytes, int offset);

// Payload of 0x06, 0x07, 0x08, 0x11 data frames.
struct Record
{
    int unit = 0;
    int dataNumber = 0;
    QString value;
};
struct RealData
{
    QString line;      // BCD line number, or "ascii:xy" / "raw:hhhh" when not BCD
    QString lineAscii; // the two line bytes read as ASCII digits, when they are ("57", "7")
    int recordBytes = 0;
    QString time;
    QList<Record> records;
};
bool decodeRealData(const QByteArray &payload, RealData *out, QString *error);

// Payload of a 0x05 event report: 3-byte BCD record-part length, 31-byte records.
struct Event
{
    QString line;
    int type = 0;
    int number = 0;
    QString time;
    int unit = 0;
    int dataNumber = 0;
    QString valueA;
    QString valueB;
};
bool decodeEvents(const QByteArray &payload, QList<Event> *out, QString *error);

// Payload of a 0x09 control command.
struct Order
{
    int item = 0;
    QString value;
};
bool decodeControl(const QByteArray &payload, int *type, QList<Order> *out, QString *error);

// One readable line for a frame, e.g.
//   0x06 report building=1234 gateway=7 line=1 time=2026-12-06 04:45:00 records=2: 12=231.50 (unit 1), ...
QString describe(const Frame &frame);

// Frames the centre sends.
QByteArray identifyAnswer(int building, int gateway, int result);
QByteArray heartbeatAnswer(int building, int gateway, const QDateTime &time);
QByteArray ackAnswer(int code, int building, int gateway, int flag);
QByteArray liveDataRequest(int building, int gateway, bool start);

// Parses hex text with optional blanks ("68 01 00", "680100"); false on odd length
// or a character that is not a hex digit.
bool parseHex(const QString &text, QByteArray *out);
QString hex(const QByteArray &bytes); // lower case, no blanks

} // namespace dcframe

#endif
