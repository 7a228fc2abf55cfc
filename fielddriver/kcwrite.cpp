/*
 * Turns control-command text into Modbus write frames and classifies the slave's answer.
 * getAnalyseAOCommand counts the fields with getDataNums, splits them by the same white-space rule
 * and reads each with getFirstInt, keeping every value as its 16-bit pattern. buildWriteFrame
 * takes such values and picks function 5, 6, 15 or 16, and checkWriteReply compares the answer
 * with the frame that was sent. No function keeps state between calls.
 */
#include "kcwrite.h"

#include "crc16.h"

namespace kcwrite {

namespace {

bool isSpace(char c)
{
    // The six C white-space characters; getDataNums and fieldsOf both use this test, which keeps
    // their field counts equal.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The fields of a text, in order.
QList<QByteArray> fieldsOf(const QByteArray &text)
{
    QList<QByteArray> fields;
    const int n = static_cast<int>(text.size());
    int i = 0;
    while (i < n) {
        while (i < n && isSpace(text.at(i)))
            ++i;
        int start = i;
        while (i < n && !isSpace(text.at(i)))
            ++i;
        if (i > start)
            fields.append(text.mid(start, i - start));
    }
    return fields;
}

void appendWord(QByteArray &f, int v)
{
    // Big-endian, the order Modbus uses for addresses, quantities and register values; only the
    // low 16 bits of v are sent.
    f.append(static_cast<char>((v >> 8) & 0xFF));
    f.append(static_cast<char>(v & 0xFF));
}

// A sample of the offending text for the log: printable, short.
QString sample(const QByteArray &field)
{
    // At most 24 bytes, control and non-ASCII bytes shown as '?', with "..." added when the field
    // was longer.
    QByteArray s = field.left(24);
    for (char &c : s) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            c = '?';
    }
    return QString::fromLatin1(s) + (field.size() > 24 ? QStringLiteral("...") : QString());
}

} // namespace

int getDataNums(const QByteArray &text)
{
    // Counts where fields start; empty or all-blank text gives 0.
    int count = 0;
    bool inField = false;
    for (char c : text) {
        if (isSpace(c)) {
            inField = false;
        } else if (!inField) {
            inField = true;
            ++count;
        }
    }
    return count;
}

bool getFirstInt(const QByteArray &field, int *value)
{
    const int n = static_cast<int>(field.size());
    int i = 0;
    bool negative = false;
    if (i < n && (field.at(i) == '-' || field.at(i) == '+')) {
        negative = field.at(i) == '-';
        ++i;
    }
    // A lone sign or an empty field is refused; "-0" reads as 0.
    if (i == n)
        return false;
    // Accumulation stops growing once past the range, so any number of digits is safe.
    qint64 v = 0;
    for (; i < n; ++i) {
        const char c = field.at(i);
        if (c < '0' || c > '9')
            return false;
        // Once v passes 65535 further digits are ignored, so v never exceeds 655359 and the range
        // check below refuses it.
        if (v <= kValueMax)
            v = v * 10 + (c - '0');
    }
    if (negative)
        v = -v;
    // The check runs after the sign is applied, so -32768 is accepted and -32769 is not.
    if (v < kValueMin || v > kValueMax)
        return false;
    *value = static_cast<int>(v);
    return true;
}

Values getAnalyseAOCommand(const QByteArray &text)
{
    Values out;
    const int count = getDataNums(text);
    if (count == 0) {
        out.error = QStringLiteral("no values");
        return out;
    }
    // The count is checked before any field is parsed, so an overlong command is refused without
    // reading its values.
    if (count > kMaxValues) {
        out.error = QStringLiteral("%1 values, at most %2 are written at once").arg(count).arg(kMaxValues);
        return out;
    }
    const QList<QByteArray> fields = fieldsOf(text);
    QList<quint16> values;
    values.reserve(fields.size());
    for (int i = 0; i < fields.size(); ++i) {
        int v = 0;
        if (!getFirstInt(fields.at(i), &v)) {
            out.error = QStringLiteral("value %1 \"%2\" is not an integer in %3..%4")
                            .arg(i + 1)
                            .arg(sample(fields.at(i)))
                            .arg(kValueMin)
                            .arg(kValueMax);
            return out;
        }
        // Negative values keep their two's-complement pattern: -1 is sent as 0xFFFF, the same as
        // 65535.
        values.append(static_cast<quint16>(v & 0xFFFF));
    }
    // values is filled only after every field passed, so a refused text never returns a partial
    // list.
    out.values = values;
    return out;
}

Frame buildWriteFrame(int slaveId, int regType, int address, const QList<quint16> &values)
{
    Frame out;
    const int n = static_cast<int>(values.size());
    // The checks run in this order, so input with several faults reports the first of them.
    if (regType != Coils && regType != HoldingRegisters) {
        out.error = QStringLiteral("register type %1 cannot be written").arg(regType);
        return out;
    }
    if (n == 0) {
        out.error = QStringLiteral("no values");
        return out;
    }
    if (n > kMaxValues) {
        out.error = QStringLiteral("%1 values, at most %2 are written at once").arg(n).arg(kMaxValues);
        return out;
    }
    if (slaveId < 0 || slaveId > 255) {
        out.error = QStringLiteral("slave address %1 is outside 0..255").arg(slaveId);
        return out;
    }
    // Example: 3 values from 65533 end at 65535 and pass; from 65534 they would need address 65536
    // and are refused.
    if (address < 0 || address + n > 65536) {
        out.error = QStringLiteral("%1 values from address %2 run past address 65535").arg(n).arg(address);
        return out;
    }

    QByteArray f;
    f.reserve(kMaxFrame);
    f.append(static_cast<char>(slaveId));
    if (regType == Coils && n == 1) {
        f.append(char(0x05));
        appendWord(f, address);
        appendWord(f, (values.at(0) & 1) ? 0xFF00 : 0x0000);
    } else if (regType == Coils) {
        // Bit 0 of each value decides its coil, as for a single coil: a value other
        // than 0 or 1 must not spill into the neighbouring coils.
        const int byteCount = (n + 7) / 8;
        // Example: 10 coil values need (10 + 7) / 8 = 2 data bytes; the tenth lands in bit 1 of
        // byte 1, and the unused high bits of that byte stay 0.
        f.append(char(0x0F));
        appendWord(f, address);
        appendWord(f, n);
        f.append(static_cast<char>(byteCount));
        for (int b = 0; b < byteCount; ++b) {
            int byte = 0;
            for (int j = 0; j < 8 && 8 * b + j < n; ++j)
                byte |= (values.at(8 * b + j) & 1) << j;
            f.append(static_cast<char>(byte));
        }
    } else if (n == 1) {
        f.append(char(0x06));
        appendWord(f, address);
        appendWord(f, values.at(0));
    } else {
        f.append(char(0x10));
        appendWord(f, address);
        appendWord(f, n);
        // Two bytes per register; with at most 100 values the frame is at most 209 bytes, inside
        // kMaxFrame.
        f.append(static_cast<char>(2 * n));
        for (quint16 v : values)
            appendWord(f, v);
    }
    const unsigned short crc = mbcrc::crc16(reinterpret_cast<const unsigned char *>(f.constData()),
                                            static_cast<int>(f.size()));
    // As for the read frames, the high byte of the CRC result goes first.
    f.append(static_cast<char>(crc >> 8));
    f.append(static_cast<char>(crc & 0xFF));
    Q_ASSERT(f.size() <= kMaxFrame);
    out.bytes = f;
    return out;
}

Reply checkWriteReply(const QByteArray &frame, const unsigned char *reply, int length)
{
    if (!reply || length <= 0)
        return Reply::Silent;
    // A sent frame shorter than eight bytes cannot be compared, so any answer to it counts as
    // Unexpected.
    if (frame.size() < kReplyLength)
        return Reply::Unexpected;
    const auto *q = reinterpret_cast<const unsigned char *>(frame.constData());
    // An exception answer is address, function with bit 7 set, exception code and CRC; its CRC
    // covers the first three bytes, and bytes after the fifth are ignored.
    if (length >= 5 && reply[0] == q[0] && reply[1] == (q[1] | 0x80)) {
        const unsigned short crc = mbcrc::crc16(reply, 3);
        if (reply[3] == (crc >> 8) && reply[4] == (crc & 0xFF))
            return Reply::Exception;
        return Reply::Unexpected;
    }
    if (length != kReplyLength)
        return Reply::Unexpected;
    // For functions 5 and 6 the answer repeats the request's first six bytes, and for 15 and 16
    // those six bytes are address, function, start and quantity, which the answer also echoes, so
    // one comparison serves all four.
    for (int i = 0; i < 6; ++i) {
        if (reply[i] != q[i])
            return Reply::Unexpected;
    }
    const unsigned short crc = mbcrc::crc16(reply, 6);
    if (reply[6] != (crc >> 8) || reply[7] != (crc & 0xFF))
        return Reply::Unexpected;
    return Reply::Acknowledged;
}

} // namespace kcwrite
