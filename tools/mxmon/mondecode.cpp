/*
 * Turns the bytes of a debug-monitor connection into text. RecordStream::feed collects bytes into
 * records of Buf::RecordSize. MonitorDecoder::feed decodes each record's header, prints a header
 * line, and hands the data to decodeGateway or decodeDriver depending on the mode, which in Auto
 * is fixed by the first record. decodeGateway keeps a dcframe::Splitter across records to
 * reassemble upstream frames, and decodeDriver remembers the last request so a reply's values can
 * be numbered by the request's address. reset() clears both but keeps the mode.
 */
#include "mondecode.h"

#include "crc16.h"

#include <QStringList>

namespace mxmon {

namespace {

int byteAt(const QByteArray &b, int i)
{
    // The cast through unsigned char makes bytes 0x80..0xFF read as 128..255 instead of negative
    // values.
    return static_cast<unsigned char>(b.at(i));
}

int wordAt(const QByteArray &b, int i)
{
    // Big-endian, as Modbus sends words: bytes 01 2C give 300.
    return byteAt(b, i) << 8 | byteAt(b, i + 1);
}

QString functionName(int function)
{
    switch (function) {
    case 1: return QStringLiteral("read coils");
    case 2: return QStringLiteral("read discrete inputs");
    case 3: return QStringLiteral("read holding registers");
    case 4: return QStringLiteral("read input registers");
    case 5: return QStringLiteral("write single coil");
    case 6: return QStringLiteral("write single register");
    case 15: return QStringLiteral("write multiple coils");
    case 16: return QStringLiteral("write multiple registers");
    // Unknown codes print in hex; for example, 43 prints as "function 0x2B".
    default: return QString::asprintf("function 0x%02X", function);
    }
}

// The exception codes of the Modbus application protocol.
QString exceptionName(int code)
{
    switch (code) {
    case 1: return QStringLiteral("illegal function");
    case 2: return QStringLiteral("illegal data address");
    case 3: return QStringLiteral("illegal data value");
    case 4: return QStringLiteral("slave device failure");
    case 5: return QStringLiteral("acknowledge");
    case 6: return QStringLiteral("slave device busy");
    case 8: return QStringLiteral("memory parity error");
    case 10: return QStringLiteral("gateway path unavailable");
    case 11: return QStringLiteral("gateway target device failed to respond");
    default: return QStringLiteral("unknown exception");
    }
}

QString coilValue(int value)
{
    // Only FF00 and 0000 are coil values; any other word prints as invalid with four hex digits.
    if (value == 0xFF00)
        return QStringLiteral("on");
    if (value == 0x0000)
        return QStringLiteral("off");
    return QStringLiteral("invalid 0x%1").arg(value, 4, 16, QLatin1Char('0'));
}

// "first=bit first+1=bit ..." for `count` bits packed least significant first.
QString bitValues(const QByteArray &frame, int dataAt, int count, int first, bool absolute)
{
    // For example, byte 0x05 at dataAt with count 3 and first 10 gives "10=1 11=0 12=1"; with
    // absolute false it gives "+0=1 +1=0 +2=1".
    QStringList parts;
    for (int i = 0; i < count; ++i) {
        const int bit = (byteAt(frame, dataAt + i / 8) >> (i % 8)) & 1;
        parts << (absolute ? QString::number(first + i) : QStringLiteral("+%1").arg(i)) + QLatin1Char('=')
                     + QString::number(bit);
    }
    return parts.join(QLatin1Char(' '));
}

// Like bitValues, but one big-endian word per value, two bytes apart.
QString wordValues(const QByteArray &frame, int dataAt, int count, int first, bool absolute)
{
    QStringList parts;
    for (int i = 0; i < count; ++i)
        parts << (absolute ? QString::number(first + i) : QStringLiteral("+%1").arg(i)) + QLatin1Char('=')
                     + QString::number(wordAt(frame, dataAt + 2 * i));
    return parts.join(QLatin1Char(' '));
}

QString withCrc(const QString &text, const QByteArray &frame)
{
    return text + QStringLiteral(", ") + crcStatus(frame);
}

} // namespace

// Takes input only up to the space left in buffer, so a chunk that ends one record and starts the
// next yields the complete record and leaves the rest in buffer for the next call. Records come
// out in arrival order, and an empty chunk yields none.
QList<QByteArray> RecordStream::feed(const QByteArray &bytes)
{
    QList<QByteArray> records;
    int at = 0;
    const int size = static_cast<int>(bytes.size());
    while (at < size) {
        const int take = qMin(size - at, static_cast<int>(Buf::RecordSize) - static_cast<int>(buffer.size()));
        buffer.append(bytes.constData() + at, take);
        at += take;
        if (buffer.size() == Buf::RecordSize) {
            records.append(buffer);
            buffer.clear();
        }
    }
    return records;
}

QString hexBytes(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

QString crcStatus(const QByteArray &frame)
{
    const int n = static_cast<int>(frame.size());
    // A frame under 3 bytes has no CRC to check and gives an empty text.
    if (n < 3)
        return QString();
    // The CRC covers everything but the last two bytes, which are compared with it in sending
    // order.
    const unsigned short crc =
        mbcrc::crc16(reinterpret_cast<const unsigned char *>(frame.constData()), n - 2);
    // The high byte of crc16's result is the one sent first.
    QByteArray expected(2, '\0');
    expected[0] = static_cast<char>(crc >> 8);
    expected[1] = static_cast<char>(crc & 0xFF);
    if (frame.right(2) == expected)
        return QStringLiteral("crc ok");
    return QStringLiteral("crc BAD (received %1, computed %2)").arg(hexBytes(frame.right(2)), hexBytes(expected));
}

QString describeModbusRequest(const QByteArray &frame, ModbusRequest *parsed)
{
    // parsed is cleared first, so every early return leaves the caller a request with valid false.
    if (parsed)
        *parsed = ModbusRequest();
    const int n = static_cast<int>(frame.size());
    // Four bytes is the least a frame can be: slave, function and two CRC bytes.
    if (n < 4)
        return QStringLiteral("too short for an RTU frame (%1 bytes)").arg(n);
    const int slave = byteAt(frame, 0);
    const int function = byteAt(frame, 1);
    const int body = n - 2; // without the CRC
    const QString head = QStringLiteral("%1 slave=%2").arg(functionName(function)).arg(slave);
    auto wrongLength = [&](int expected) {
        return withCrc(head + QStringLiteral(" length %1, expected %2").arg(n).arg(expected), frame);
    };

    ModbusRequest r;
    r.slave = slave;
    r.function = function;
    QString text;
    switch (function) {
    case 1: case 2: case 3: case 4: case 5: case 6:
        // Read requests and single writes are always 8 bytes: slave, function, address, one word,
        // and the CRC.
        if (body != 6)
            return wrongLength(8);
        r.address = wordAt(frame, 2);
        // For reads the word after the address is a quantity; for writes 5 and 6 it is the value,
        // and the quantity counts as 1.
        r.quantity = function <= 4 ? wordAt(frame, 4) : 1;
        r.valid = true;
        if (function <= 4)
            text = head + QStringLiteral(" address=%1 quantity=%2").arg(r.address).arg(r.quantity);
        else if (function == 5)
            text = head + QStringLiteral(" address=%1 value=%2").arg(r.address).arg(coilValue(wordAt(frame, 4)));
        else
            text = head + QStringLiteral(" address=%1 value=%2").arg(r.address).arg(wordAt(frame, 4));
        break;
    case 15: case 16: {
        if (body < 7)
            return withCrc(head + QStringLiteral(" length %1, too short").arg(n), frame);
        r.address = wordAt(frame, 2);
        r.quantity = wordAt(frame, 4);
        r.valid = true;
        const int byteCount = byteAt(frame, 6);
        text = head + QStringLiteral(" address=%1 quantity=%2").arg(r.address).arg(r.quantity);
        // For example, 10 coils need (10 + 7) / 8 = 2 bytes, and 3 registers need 6 bytes.
        const int expectedCount = function == 15 ? (r.quantity + 7) / 8 : 2 * r.quantity;
        if (byteCount != expectedCount)
            text += QStringLiteral(" byte count %1, expected %2").arg(byteCount).arg(expectedCount);
        if (body != 7 + byteCount)
            text += QStringLiteral(" byte count %1 but %2 data bytes").arg(byteCount).arg(body - 7);
        // Values are shown only as far as both the byte count and the bytes present reach.
        // Function 16 with quantity 3 and byte count 6 but only 4 data bytes shows two values.
        const int dataBytes = qMin(byteCount, body - 7);
        const int shown = function == 15 ? qMin(r.quantity, dataBytes * 8) : qMin(r.quantity, dataBytes / 2);
        if (shown > 0)
            text += QStringLiteral(" values ")
                    + (function == 15 ? bitValues(frame, 7, shown, r.address, true)
                                      : wordValues(frame, 7, shown, r.address, true));
        break;
    }
    default:
        // Other functions keep valid false, so replies to them are never matched to a request.
        text = head + QStringLiteral(" not decoded");
        break;
    }
    if (parsed)
        *parsed = r;
    return withCrc(text, frame);
}

// Decodes a reply against the last request seen. When there is nothing valid to match, values are
// numbered relative to the start of the data.
QString describeModbusReply(const QByteArray &frame, const ModbusRequest &last)
{
    const int n = static_cast<int>(frame.size());
    // An empty received record means the slave gave no reply.
    if (n == 0)
        return QStringLiteral("no reply");
    if (n < 4)
        return QStringLiteral("too short for an RTU frame (%1 bytes)").arg(n);
    const int slave = byteAt(frame, 0);
    const int function = byteAt(frame, 1);
    const int body = n - 2;

    QString text;
    // The high bit of the function marks an exception reply: slave, function | 0x80, code and CRC,
    // 5 bytes in all.
    if (function & 0x80) {
        const int code = body >= 3 ? byteAt(frame, 2) : -1;
        text = QStringLiteral("exception slave=%1 function=%2 (%3)")
                   .arg(slave)
                   .arg(function & 0x7F)
                   .arg(functionName(function & 0x7F));
        text += code < 0 ? QStringLiteral(" without a code")
                         : QStringLiteral(" code=%1 (%2)").arg(code).arg(exceptionName(code));
        if (body > 3)
            text += QStringLiteral(" length %1, expected 5").arg(n);
    } else {
        const QString head = QStringLiteral("reply %1 slave=%2").arg(functionName(function)).arg(slave);
        // Values are numbered by address and trimmed to the request's quantity only when the reply
        // comes from the same slave and function as the last valid request. Otherwise every data
        // bit or word is shown as +0, +1 and so on, including the padding bits of a last bit byte.
        const bool matches = last.valid && last.slave == slave && last.function == function;
        switch (function) {
        case 1: case 2: case 3: case 4: {
            if (body < 3) {
                text = head + QStringLiteral(" without a byte count");
                break;
            }
            const int byteCount = byteAt(frame, 2);
            text = head;
            if (body != 3 + byteCount)
                text += QStringLiteral(" byte count %1 but %2 data bytes").arg(byteCount).arg(body - 3);
            const int dataBytes = qMin(byteCount, body - 3);
            const bool bits = function <= 2;
            int shown = bits ? dataBytes * 8 : dataBytes / 2;
            if (matches) {
                const int expected = bits ? (last.quantity + 7) / 8 : 2 * last.quantity;
                if (byteCount != expected)
                    text += QStringLiteral(" byte count %1, the request wants %2").arg(byteCount).arg(expected);
                shown = qMin(shown, last.quantity);
            }
            if (shown > 0)
                text += QStringLiteral(" values ")
                        + (bits ? bitValues(frame, 3, shown, last.address, matches)
                                : wordValues(frame, 3, shown, last.address, matches));
            break;
        }
        // Writes 5 and 6 echo the request, and 15 and 16 return address and quantity, so each
        // reply is 8 bytes.
        case 5: case 6:
            if (body != 6) {
                text = head + QStringLiteral(" length %1, expected 8").arg(n);
                break;
            }
            text = head + QStringLiteral(" address=%1 value=%2")
                              .arg(wordAt(frame, 2))
                              .arg(function == 5 ? coilValue(wordAt(frame, 4)) : QString::number(wordAt(frame, 4)));
            break;
        case 15: case 16:
            if (body != 6) {
                text = head + QStringLiteral(" length %1, expected 8").arg(n);
                break;
            }
            text = head + QStringLiteral(" address=%1 quantity=%2").arg(wordAt(frame, 2)).arg(wordAt(frame, 4));
            break;
        default:
            text = head + QStringLiteral(" not decoded");
            break;
        }
    }
    // Compared with the function less its exception bit, so an exception to the request just made
    // adds no note.
    if (last.valid && (last.slave != slave || last.function != (function & 0x7F)))
        text += QStringLiteral(" (the request was slave=%1 function=%2)").arg(last.slave).arg(last.function);
    return withCrc(text, frame);
}

// Reads d[0] as the port number, d[1..2] as the speed, d[3] as the digit before the parity letter,
// d[4] as the parity index, d[5] as the stop-bits index, d[6] as frameLen and d[7..8] as cycTime,
// all big-endian; d[9] is not shown.
QString describeLineSummary(const unsigned char *d, int len)
{
    if (!d || len < 10)
        return QStringLiteral("line summary of %1 bytes, expected 10").arg(len < 0 ? 0 : len);
    // The speed travels as its low 16 bits: the speeds above 65535 come back by theirs.
    int baud = d[1] << 8 | d[2];
    // For example, 115200 travels as 115200 - 65536 = 49664 and is printed as 115200, while 76800
    // travels as 11264.
    for (int fast : {76800, 115200, 128000, 256000}) {
        if ((fast & 0xFFFF) == baud)
            baud = fast;
    }
    static const char kParity[] = {'N', 'E', 'O', 'M', 'S'};
    // Parity indexes 0..4 map to N, E, O, M and S, and stop indexes 0..2 map to 1, 1.5 and 2;
    // anything else prints as ? followed by the number, as in "8N1" for 8, 0, 0.
    const QString parity = d[4] < sizeof kParity ? QString(QLatin1Char(kParity[d[4]]))
                                                  : QStringLiteral("?%1").arg(d[4]);
    static const char *const kStop[] = {"1", "1.5", "2"};
    const QString stop = d[5] < 3 ? QString::fromLatin1(kStop[d[5]]) : QStringLiteral("?%1").arg(d[5]);
    return QStringLiteral("COM%1 %2 baud %3%4%5 frameLen=%6 cycTime=%7 ms")
        .arg(d[0])
        .arg(baud)
        .arg(d[3])
        .arg(parity, stop)
        .arg(d[6])
        .arg(d[7] << 8 | d[8]);
}

// The mode is left as it is, so an auto-detected mode survives reconnection.
void MonitorDecoder::reset()
{
    splitter.clear();
    lastRequest = ModbusRequest();
}

// Turns one record into a header line with time, direction, length and hex, followed by the
// decoded lines indented four spaces. In Auto mode the first decodable record fixes the mode for
// good: any type other than Received means a driver. A record that decode() refuses gives a single
// line, and for a full-size record its length field is read as little-endian 32 bits at byte 1024.
QStringList MonitorDecoder::feed(const QByteArray &bytes, const QTime &time)
{
    const QString stamp = time.toString(QStringLiteral("hh:mm:ss.zzz"));
    Buf record;
    if (!record.decode(bytes.constData(), static_cast<int>(bytes.size()))) {
        QString len = QStringLiteral("?");
        if (bytes.size() == Buf::RecordSize) {
            const auto *b = reinterpret_cast<const unsigned char *>(bytes.constData());
            len = QString::number(static_cast<qint32>(b[1024] | b[1025] << 8 | b[1026] << 16
                                                      | static_cast<quint32>(b[1027]) << 24));
        }
        return {stamp + QStringLiteral(" bad record: length field %1 outside 0..1024").arg(len)};
    }

    // Only a field driver sends line summaries and the frames it sends itself.
    if (mode == Auto && record.type != Buf::Received)
        mode = Driver;
    else if (mode == Auto)
        mode = Gateway;

    const QByteArray data(reinterpret_cast<const char *>(record.data), record.len);
    QString direction;
    switch (record.type) {
    case Buf::Sent: direction = QStringLiteral("sent"); break;
    case Buf::Received: direction = QStringLiteral("recv"); break;
    case Buf::Summary: direction = QStringLiteral("line"); break;
    default: direction = QStringLiteral("type%1").arg(record.type); break;
    }
    QStringList lines;
    // trimmed() drops the trailing space that an empty record leaves.
    lines << QStringLiteral("%1 %2 %3 %4").arg(stamp, direction).arg(record.len, 4).arg(hexBytes(data)).trimmed();
    const QStringList decoded = mode == Gateway ? decodeGateway(record) : decodeDriver(record);
    for (const QString &d : decoded)
        lines << QStringLiteral("    ") + d;
    return lines;
}

// The splitter persists between records, so a frame arriving across several records is described
// once it is complete. Bytes it rejects are reported with their count and, when they begin with
// 0x68, with the parser's reason.
QStringList MonitorDecoder::decodeGateway(const Buf &record)
{
    if (record.type != Buf::Received)
        return {QStringLiteral("record type %1 is not one the gateway sends").arg(record.type)};
    QStringList lines;
    const QByteArray data(reinterpret_cast<const char *>(record.data), record.len);
    for (const dcframe::Splitter::Item &item : splitter.feed(data)) {
        if (item.isFrame) {
            dcframe::Frame frame;
            dcframe::parse(item.bytes, &frame);
            lines << dcframe::describe(frame);
            continue;
        }
        QString why;
        if (!item.bytes.isEmpty() && byteAt(item.bytes, 0) == 0x68)
            dcframe::parse(item.bytes, nullptr, &why);
        lines << QStringLiteral("not a frame: %1 bytes").arg(item.bytes.size())
                     + (why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why));
    }
    const QByteArray held = splitter.pending();
    if (!held.isEmpty()) {
        // Once at least six bytes are held, dcframe::bcdValue(held, 2, 4) plus dcframe::kOverhead
        // gives the size the frame will reach; with fewer bytes only the count is shown.
        const qint64 n = held.size() >= 6 ? dcframe::bcdValue(held, 2, 4) : -1;
        lines << (n >= 0 ? QStringLiteral("start of a frame: %1 of %2 bytes").arg(held.size()).arg(n + dcframe::kOverhead)
                         : QStringLiteral("start of a frame: %1 bytes").arg(held.size()));
    }
    return lines;
}

// lastRequest is replaced on every sent record, even a malformed one, so a reply is matched only
// against the request just before it.
QStringList MonitorDecoder::decodeDriver(const Buf &record)
{
    const QByteArray data(reinterpret_cast<const char *>(record.data), record.len);
    switch (record.type) {
    case Buf::Summary:
        // The summary stands in data bytes 0..9 whatever the length field says.
        return {describeLineSummary(record.data, 10)};
    case Buf::Sent: {
        ModbusRequest parsed;
        const QString text = describeModbusRequest(data, &parsed);
        lastRequest = parsed;
        return {text};
    }
    case Buf::Received:
        return {describeModbusReply(data, lastRequest)};
    default:
        return {QStringLiteral("record type %1 is not one the driver sends").arg(record.type)};
    }
}

} // namespace mxmon
