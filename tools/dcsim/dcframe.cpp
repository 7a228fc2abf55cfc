/*
 * Encodes, splits, checks and decodes the frames of the data-centre link: a 0x68 start byte, a
 * code, a 4-byte BCD payload length, 4-byte BCD building, 2-byte BCD gateway, the payload, a
 * 16-bit sum sent low byte first, and a 0x16 end byte. build and parse are inverses over that
 * layout. Splitter keeps a byte buffer across reads and uses parse to confirm each candidate. The
 * decode helpers turn payloads into records, and describe puts all of it into one log line per
 * frame.
 */
#include "dcframe.h"

#include <QStringList>

#include <cctype>

namespace dcframe {

namespace {

// Casts through unsigned char so bytes 0x80..0xFF compare as 128..255 instead of negative values.
int byteAt(const QByteArray &b, int i)
{
    return static_cast<unsigned char>(b.at(i));
}

const char *codeName(int code)
{
    switch (code) {
    case 0x01: return "identify";
    case 0x02: return "heartbeat";
    case 0x05: return "event";
    case 0x06: return "report";
    case 0x07: return "upload";
    case 0x08: return "live";
    case 0x09: return "control";
    case 0x11: return "relate";
    default: return "unknown";
    }
}

bool isDataCode(int code)
{
    return code == 0x06 || code == 0x07 || code == 0x08 || code == 0x11;
}

// Non-BCD bytes are shown as "?" followed by their hex, so a log still shows what arrived.
QString bcdText(const QByteArray &b, int offset, int count)
{
    const qint64 v = bcdValue(b, offset, count);
    return v < 0 ? QStringLiteral("?") + QString::fromLatin1(b.mid(offset, count).toHex()) : QString::number(v);
}

} // namespace

// Reads count bytes as big-endian packed decimal, two digits per byte, so 0x12 0x34 gives 1234.
// Returns -1 for an out-of-range slice or any nibble above 9. A count of 0 gives 0.
qint64 bcdValue(const QByteArray &bytes, int offset, int count)
{
    if (offset < 0 || count < 0 || offset + count > bytes.size())
        return -1;
    qint64 v = 0;
    for (int i = 0; i < count; ++i) {
        const int b = byteAt(bytes, offset + i);
        const int hi = b >> 4, lo = b & 0x0F;
        if (hi > 9 || lo > 9)
            return -1;
        v = v * 100 + hi * 10 + lo;
    }
    return v;
}

// The sign is dropped, and digits beyond 2*count are lost: 12345 in two bytes becomes 0x23 0x45.
QByteArray bcdBytes(qint64 value, int count)
{
    QByteArray out(count, '\0');
    qint64 v = value < 0 ? -value : value;
    for (int i = count - 1; i >= 0; --i) {
        out[i] = static_cast<char>(((v % 100) / 10) << 4 | (v % 10));
        v /= 100;
    }
    return out;
}

// The sum is kept in 32 bits and cut to its low 16. The loop stops at the end of the array even if
// count reaches past it.
quint16 checksum(const QByteArray &bytes, int from, int count)
{
    quint32 s = 0;
    for (int i = from; i < from + count && i < bytes.size(); ++i)
        s += byteAt(bytes, i);
    return static_cast<quint16>(s & 0xFFFF);
}

QByteArray build(int code, int building, int gateway, const QByteArray &payload)
{
    // Oversized payloads give an empty array rather than a frame whose length field could not be
    // parsed back.
    if (payload.size() + kOverhead > kMaxFrame)
        return QByteArray();
    QByteArray f;
    f.append(char(0x68));
    f.append(static_cast<char>(code));
    f.append(bcdBytes(payload.size(), 4));
    f.append(bcdBytes(building, 4));
    f.append(bcdBytes(gateway, 2));
    f.append(payload);
    // The sum covers the code, the length, the building, the gateway and the payload, skipping
    // only the start byte. parse uses the same span, size minus 4.
    const quint16 sum = checksum(f, 1, static_cast<int>(f.size()) - 1);
    f.append(static_cast<char>(sum & 0xFF));
    f.append(static_cast<char>(sum >> 8));
    f.append(char(0x16));
    return f;
}

bool parse(const QByteArray &raw, Frame *out, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const int size = static_cast<int>(raw.size());
    // The size is checked first, so every later byteAt index is within the array.
    if (size < kOverhead || size > kMaxFrame)
        return fail(QStringLiteral("length %1 outside 15..4096").arg(size));
    if (byteAt(raw, 0) != 0x68 || byteAt(raw, size - 1) != 0x16)
        return fail(QStringLiteral("bad start or end byte"));
    const qint64 n = bcdValue(raw, 2, 4);
    // The length field must account for the whole array. A frame with extra or missing bytes is
    // rejected even when its checksum would match.
    if (n < 0 || n + kOverhead != size)
        return fail(QStringLiteral("length field does not match %1 bytes").arg(size));
    const quint16 sum = checksum(raw, 1, size - 4);
    if (byteAt(raw, size - 3) != (sum & 0xFF) || byteAt(raw, size - 2) != (sum >> 8))
        return fail(QStringLiteral("bad checksum"));
    // Both out and error may be null, so callers can use parse as a bare validity check. Splitter
    // does this.
    if (out) {
        out->code = byteAt(raw, 1);
        // A non-BCD building or gateway becomes 0 instead of -1.
        out->building = static_cast<int>(qMax<qint64>(0, bcdValue(raw, 6, 4)));
        out->gateway = static_cast<int>(qMax<qint64>(0, bcdValue(raw, 10, 2)));
        out->payload = raw.mid(kHeader, static_cast<int>(n));
        out->raw = raw;
    }
    return true;
}

// Returns the bytes in arrival order, each marked true for a checked frame or false for junk. An
// incomplete tail stays in buffer for the next call.
QList<Splitter::Item> Splitter::feed(const QByteArray &block)
{
    QList<Item> items;
    buffer.append(block);
    QByteArray junk;
    auto flushJunk = [&]() {
        if (!junk.isEmpty()) {
            items.append(Item{false, junk});
            junk.clear();
        }
    };
    int pos = 0;
    while (pos < buffer.size()) {
        // Only a 0x68 can begin a frame, so any other byte is junk at once.
        if (byteAt(buffer, pos) != 0x68) {
            junk.append(buffer.at(pos++));
            continue;
        }
        const int avail = static_cast<int>(buffer.size()) - pos;
        // The length field ends at offset 6. With fewer bytes the scan stops and waits instead of
        // judging the start byte too early.
        if (avail < 6)
            break;
        const qint64 n = bcdValue(buffer, pos + 2, 4);
        // An unreadable or oversized length means this 0x68 cannot start a frame. Only that one
        // byte is dropped, so a real frame that begins inside the rejected span is still found.
        if (n < 0 || n + kOverhead > kMaxFrame) {
            junk.append(buffer.at(pos++));
            continue;
        }
        const int length = static_cast<int>(n) + kOverhead;
        // A plausible length that is not yet complete holds everything from here on. For example,
        // N = 10 waits for 25 bytes, even if a valid frame sits inside them.
        if (avail < length)
            break;
        const QByteArray candidate = buffer.mid(pos, length);
        if (parse(candidate, nullptr)) {
            // Pending junk is emitted before the frame so the items keep the byte order of the
            // stream.
            flushJunk();
            items.append(Item{true, candidate});
            pos += length;
        } else {
            junk.append(buffer.at(pos++));
        }
    }
    flushJunk();
    // Only the consumed prefix is removed. Junk seen before a partial frame has already been
    // emitted, so it is not kept.
    buffer.remove(0, pos);
    return items;
}

// Reads a 7-byte value: a sign byte of 0 or 1, four BCD bytes of integer, a zero byte, and one BCD
// byte of hundredths. For example, 00 00 00 02 45 00 50 gives "245.50".
QString decodeValue(const QByteArray &bytes, int offset)
{
    if (offset < 0 || offset + 7 > bytes.size())
        return QStringLiteral("?");
    const qint64 integer = bcdValue(bytes, offset + 1, 4);
    const qint64 decimals = bcdValue(bytes, offset + 6, 1);
    const int sign = byteAt(bytes, offset);
    if (integer < 0 || decimals < 0 || byteAt(bytes, offset + 5) != 0 || sign > 1)
        return QStringLiteral("?") + QString::fromLatin1(bytes.mid(offset, 7).toHex());
    return QString::asprintf("%s%lld.%02lld", sign ? "-" : "", integer, decimals);
}

QString decodeTime(const QByteArray &bytes, int offset)
{
    if (offset < 0 || offset + 7 > bytes.size())
        return QStringLiteral("?");
    // All 14 digits must be decimal. The hex text is then cut as YYYY, MM, DD, hh, mm, ss without
    // range checks on each field.
    if (bcdValue(bytes, offset, 7) < 0)
        return QStringLiteral("?") + QString::fromLatin1(bytes.mid(offset, 7).toHex());
    const QString d = QString::fromLatin1(bytes.mid(offset, 7).toHex());
    return QStringLiteral("%1-%2-%3 %4:%5:%6")
        .arg(d.mid(0, 4), d.mid(4, 2), d.mid(6, 2), d.mid(8, 2), d.mid(10, 2), d.mid(12, 2));
}

bool decodeRealData(const QByteArray &payload, RealData *out, QString *error)
{
    // The 12-byte head holds the line (2 bytes), the record byte count (3 BCD bytes) and the time
    // (7 bytes at offset 5). Records of 13 bytes follow.
    if (payload.size() < 12) {
        *error = QStringLiteral("payload of %1 bytes is shorter than the 12-byte head").arg(payload.size());
        return false;
    }
    RealData d;
    const qint64 line = bcdValue(payload, 0, 2);
    {
        // The relate report may carry its line as ASCII digits instead of BCD.
        const int a = byteAt(payload, 0), b = byteAt(payload, 1);
        if (a >= '0' && a <= '9' && (b == 0 || (b >= '0' && b <= '9')))
            d.lineAscii = QString(QChar(a)) + (b ? QString(QChar(b)) : QString());
    }
    if (line >= 0) {
        d.line = QString::number(line);
    } else {
        // The relate report may carry its line as two ASCII characters.
        const int a = byteAt(payload, 0), b = byteAt(payload, 1);
        if (a >= 0x20 && a < 0x7F && (b == 0 || (b >= 0x20 && b < 0x7F)))
            d.line = QStringLiteral("ascii:") + QChar(a) + (b ? QString(QChar(b)) : QString());
        else
            d.line = QStringLiteral("raw:") + QString::fromLatin1(payload.mid(0, 2).toHex());
    }
    const qint64 count = bcdValue(payload, 2, 3);
    if (count < 0) {
        *error = QStringLiteral("record byte count is not BCD");
        return false;
    }
    d.recordBytes = static_cast<int>(count);
    d.time = decodeTime(payload, 5);
    // The count must be a whole number of 13-byte records and must cover the payload exactly. For
    // example, two records give 26 and a 38-byte payload. On failure out is left untouched.
    if (count % 13 != 0 || 12 + count != payload.size()) {
        *error = QStringLiteral("record bytes %1 do not match a payload of %2 bytes").arg(count).arg(payload.size());
        return false;
    }
    // Each record is 3 BCD bytes of unit, 3 BCD bytes of data number and a 7-byte value.
    for (int at = 12; at + 13 <= payload.size(); at += 13) {
        Record r;
        r.unit = static_cast<int>(bcdValue(payload, at, 3));
        r.dataNumber = static_cast<int>(bcdValue(payload, at + 3, 3));
        r.value = decodeValue(payload, at + 6);
        d.records.append(r);
    }
    *out = d;
    return true;
}

bool decodeEvents(const QByteArray &payload, QList<Event> *out, QString *error)
{
    if (payload.size() < 3) {
        *error = QStringLiteral("event payload shorter than 3 bytes");
        return false;
    }
    const qint64 count = bcdValue(payload, 0, 3);
    if (count < 0 || count % 31 != 0 || 3 + count != payload.size()) {
        *error = QStringLiteral("event record bytes do not match a payload of %1 bytes").arg(payload.size());
        return false;
    }
    out->clear();
    for (int at = 3; at + 31 <= payload.size(); at += 31) {
        Event e;
        e.line = bcdText(payload, at, 2);
        e.type = static_cast<int>(bcdValue(payload, at + 2, 1));
        e.number = static_cast<int>(bcdValue(payload, at + 3, 1));
        e.time = decodeTime(payload, at + 4);
        e.unit = static_cast<int>(bcdValue(payload, at + 11, 3));
        e.dataNumber = static_cast<int>(bcdValue(payload, at + 14, 3));
        e.valueA = decodeValue(payload, at + 17);
        e.valueB = decodeValue(payload, at + 24);
        out->append(e);
    }
    return true;
}

bool decodeControl(const QByteArray &payload, int *type, QList<Order> *out, QString *error)
{
    if (payload.size() < 3) {
        *error = QStringLiteral("control payload shorter than 3 bytes");
        return false;
    }
    *type = static_cast<int>(bcdValue(payload, 0, 1));
    const qint64 count = bcdValue(payload, 1, 2);
    // Only a lower bound on the size is checked, so bytes after the last order are ignored.
    if (count < 0 || payload.size() < 3 + 10 * count) {
        *error = QStringLiteral("order count does not fit a payload of %1 bytes").arg(payload.size());
        return false;
    }
    out->clear();
    for (int i = 0; i < count; ++i) {
        // Each order is 10 bytes: item 3 BCD bytes, a sign byte, 4 BCD bytes of integer and 2 BCD
        // bytes (4 digits) of fraction.
        const int at = 3 + 10 * static_cast<int>(i);
        Order o;
        o.item = static_cast<int>(bcdValue(payload, at, 3));
        const qint64 integer = bcdValue(payload, at + 4, 4);
        const qint64 fraction = bcdValue(payload, at + 8, 2);
        if (integer < 0 || fraction < 0)
            o.value = QStringLiteral("?") + QString::fromLatin1(payload.mid(at + 3, 7).toHex());
        else
            o.value = QString::asprintf("%s%lld.%02lld", byteAt(payload, at + 3) ? "-" : "", integer + fraction / 100,
                                        fraction % 100);
        out->append(o);
    }
    return true;
}

QString describe(const Frame &f)
{
    QString s = QStringLiteral("0x%1 %2 building=%3 gateway=%4")
                    .arg(f.code, 2, 16, QLatin1Char('0'))
                    .arg(QLatin1String(codeName(f.code)))
                    .arg(f.building)
                    .arg(f.gateway);
    const QByteArray &p = f.payload;
    QString error;
    // The branch order matters. A one-byte 0x08 payload is a live-data call and is tested before
    // the generic one-byte acknowledgement of the data codes.
    if (f.code == 0x01) {
        if (!p.isEmpty())
            s += QStringLiteral(" result=") + bcdText(p, 0, 1);
    } else if (f.code == 0x02) {
        // The 8-byte heartbeat answer has a lead byte, then year, month, day, hour, minute and
        // second. A 6-byte heartbeat adds nothing, and any other size is shown as hex.
        if (p.size() >= 8)
            s += QStringLiteral(" time=%1-%2-%3 %4:%5:%6")
                     .arg(bcdText(p, 1, 2), bcdText(p, 3, 1).rightJustified(2, QLatin1Char('0')),
                          bcdText(p, 4, 1).rightJustified(2, QLatin1Char('0')),
                          bcdText(p, 5, 1).rightJustified(2, QLatin1Char('0')),
                          bcdText(p, 6, 1).rightJustified(2, QLatin1Char('0')),
                          bcdText(p, 7, 1).rightJustified(2, QLatin1Char('0')));
        else if (p.size() != 6)
            s += QStringLiteral(" payload=") + QString::fromLatin1(p.toHex());
    } else if (f.code == 0x05 && p.size() == 1) {
        s += QStringLiteral(" ack flag=") + bcdText(p, 0, 1);
    } else if (f.code == 0x05) {
        QList<Event> events;
        if (!decodeEvents(p, &events, &error))
            return s + QStringLiteral(" bad payload: ") + error;
        QStringList parts;
        for (const Event &e : events)
            parts << QStringLiteral("line=%1 type=%2 number=%3 time=%4 unit=%5 data=%6 a=%7 b=%8")
                         .arg(e.line)
                         .arg(e.type)
                         .arg(e.number)
                         .arg(e.time)
                         .arg(e.unit)
                         .arg(e.dataNumber)
                         .arg(e.valueA, e.valueB);
        s += QStringLiteral(" events=%1: ").arg(events.size()) + parts.join(QStringLiteral(", "));
    } else if (f.code == 0x08 && p.size() == 1) {
        const int v = static_cast<int>(bcdValue(p, 0, 1));
        s += v == 1 ? QStringLiteral(" call start") : v == 0 ? QStringLiteral(" call stop")
                                                            : QStringLiteral(" call code=%1").arg(v);
    } else if (isDataCode(f.code) && p.size() == 1) {
        s += QStringLiteral(" ack flag=") + bcdText(p, 0, 1);
    } else if (isDataCode(f.code)) {
        RealData d;
        if (!decodeRealData(p, &d, &error))
            return s + QStringLiteral(" bad payload: ") + error;
        QStringList parts;
        for (const Record &r : d.records)
            parts << QStringLiteral("%1=%2 (unit %3)").arg(r.dataNumber).arg(r.value).arg(r.unit);
        s += QStringLiteral(" line=%1").arg(d.line);
        if (f.code == 0x11 && !d.lineAscii.isEmpty() && !d.line.startsWith(QLatin1String("ascii:")))
            s += QStringLiteral(" (ascii %1)").arg(d.lineAscii);
        s += QStringLiteral(" time=%1 records=%2").arg(d.time).arg(d.records.size());
        if (!parts.isEmpty())
            s += QStringLiteral(": ") + parts.join(QStringLiteral(", "));
    } else if (f.code == 0x09) {
        int type = 0;
        QList<Order> orders;
        if (!decodeControl(p, &type, &orders, &error))
            return s + QStringLiteral(" bad payload: ") + error;
        QStringList parts;
        for (const Order &o : orders)
            parts << QStringLiteral("%1=%2").arg(o.item).arg(o.value);
        s += QStringLiteral(" type=%1 orders=%2").arg(type).arg(orders.size());
        if (!parts.isEmpty())
            s += QStringLiteral(": ") + parts.join(QStringLiteral(", "));
    } else if (!p.isEmpty()) {
        s += QStringLiteral(" payload=") + QString::fromLatin1(p.toHex());
    }
    return s;
}

QByteArray identifyAnswer(int building, int gateway, int result)
{
    return build(0x01, building, gateway, bcdBytes(result, 1));
}

QByteArray heartbeatAnswer(int building, int gateway, const QDateTime &time)
{
    // The payload is 8 bytes, laid out as describe decodes it at offsets 1..7. bcdBytes keeps the
    // year's four digits in two bytes.
    const QDate d = time.date();
    const QTime t = time.time();
    QByteArray p;
    p.append(char(0));
    p.append(bcdBytes(d.year(), 2));
    p.append(bcdBytes(d.month(), 1));
    p.append(bcdBytes(d.day(), 1));
    p.append(bcdBytes(t.hour(), 1));
    p.append(bcdBytes(t.minute(), 1));
    p.append(bcdBytes(t.second(), 1));
    return build(0x02, building, gateway, p);
}

QByteArray ackAnswer(int code, int building, int gateway, int flag)
{
    return build(code, building, gateway, bcdBytes(flag, 1));
}

QByteArray liveDataRequest(int building, int gateway, bool start)
{
    return build(0x08, building, gateway, bcdBytes(start ? 1 : 0, 1));
}

bool parseHex(const QString &text, QByteArray *out)
{
    QString digits;
    // Whitespace anywhere is skipped. A character outside Latin-1 becomes 0 in toLatin1, so it
    // fails isxdigit.
    for (QChar c : text) {
        if (c.isSpace())
            continue;
        if (!isxdigit(c.toLatin1()))
            return false;
        digits.append(c);
    }
    // An odd digit count is rejected rather than leaving fromHex to pad it. Text with no digits
    // succeeds and yields an empty array.
    if (digits.size() % 2 != 0)
        return false;
    *out = QByteArray::fromHex(digits.toLatin1());
    return true;
}

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

} // namespace dcframe
