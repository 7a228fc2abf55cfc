#include "Modbus.h"

#include "crc16.h"
#include "ramrt.h"
#include "serial.h"

#include <QElapsedTimer>
#include <cstdio>
#include <cstring>

namespace {

// An exception reply (address, function | 0x80, code, CRC) is the shortest reply.
constexpr int kExceptionReplyLength = 5;

quint32 be32(unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3)
{
    return (static_cast<quint32>(b0) << 24) | (static_cast<quint32>(b1) << 16) | (static_cast<quint32>(b2) << 8)
           | static_cast<quint32>(b3);
}

float floatOf(quint32 bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

bool isBitType(unsigned char regType)
{
    return regType == 1 || regType == 2;
}

} // namespace

CModbus::CModbus(CSerial *line) : CCom(line), ram(new QRamRT), curRequest(0)
{
    std::memset(failCount, 0, sizeof failCount);
    std::memset(cmdFrame, 0, sizeof cmdFrame);
    if (ram->CreateRam(1)) {
        // A command left from an earlier run must not be executed now.
        ram->SetKcData(0, -1, QString());
        ram->SetKcFlag(0, 0);
    }
    curRequest = 0;
    recvLen = 0;
    requestCount = 0;
}

CModbus::~CModbus()
{
    delete ram;
}

unsigned short CModbus::CRC16(const unsigned char *data, unsigned short length) const
{
    return mbcrc::crc16(data, length);
}

void CModbus::ScanCmd()
{
    if (!ram->isAttached())
        return;
    // The flag first: the gateway writes target and text before it sets the flag.
    const int flag = ram->GetKcFlag(0);
    const int target = ram->GetKcTarget(0);
    const QByteArray text = ram->GetKcText(0);
    if (text == "EXIT") {
        quitDrives();
        return;
    }
    if (flag != 1)
        return;
    // Nothing locks the area: a second look that differs means the gateway is writing a
    // new command right now, which is taken whole at the next tick.
    if (ram->GetKcTarget(0) != target || ram->GetKcText(0) != text)
        return;
    structTable reg;
    if (!findWiteKcData(target, reg))
        return; // stays pending: the gateway may replace it
    const int result = ExecCmd(reg, text);
    // A command the gateway wrote while this one was on the line is still to be done.
    if (result != 0 && ram->GetKcTarget(0) == target && ram->GetKcText(0) == text)
        ram->SetKcFlag(0, 0);
}

int CModbus::findWiteKcData(int target, structTable &out) const
{
    for (const structTable &t : parser.writeTable) {
        if (t.index == target) {
            out = t;
            return 1;
        }
    }
    return 0;
}

int CModbus::ExecCmd(const structTable &reg, const QByteArray &text)
{
    const kcwrite::Values parsed = kcwrite::getAnalyseAOCommand(text);
    kcwrite::Frame frame;
    if (parsed.ok())
        frame = kcwrite::buildWriteFrame(reg.id, reg.regType, reg.add, parsed.values);
    const QString refusal = parsed.ok() ? frame.error : parsed.error;
    if (!refusal.isEmpty()) {
        qWarning("control command for item %d refused: %s", reg.index, qPrintable(refusal));
        return -1;
    }

    // Every accepted write fits: at most 100 registers make a 209-byte frame.
    Q_ASSERT(frame.bytes.size() <= static_cast<int>(sizeof cmdFrame));
    const int length = qMin(static_cast<int>(frame.bytes.size()), static_cast<int>(sizeof cmdFrame));
    std::memcpy(cmdFrame, frame.bytes.constData(), static_cast<size_t>(length));
    ensureLineOpen();
    serial->DiscardInput(); // a late reply to an earlier read is no answer to this write
    sendData = cmdFrame;
    sendLen = length;
    const int n = serial->WriteCom(sendData, sendLen);
    for (int i = 0; i < sendLen; ++i)
        std::printf("%2x ", sendData[i]);
    std::fflush(stdout);
    if (n != sendLen) {
        // Taken all the same: a command kept for a line that comes back later would
        // switch the device at a time nobody asked for.
        qWarning("control command for item %d: the write to slave %d could not be sent on %s", reg.index, reg.id,
                 qPrintable(serial->deviceName));
        recvLen = 0;
        return 1;
    }
    display(4);

    const int r = readReply(kcwrite::kReplyLength);
    recvBuf[r] = 0;
    recvLen = r;
    display(3);
    switch (kcwrite::checkWriteReply(frame.bytes, recvBuf, r)) {
    case kcwrite::Reply::Acknowledged:
        break;
    case kcwrite::Reply::Silent:
        if (reg.id != 0) // nobody answers a broadcast
            qWarning("control command for item %d: slave %d did not answer the write", reg.index, reg.id);
        break;
    case kcwrite::Reply::Exception:
        qWarning("control command for item %d: slave %d refused the write with exception %d", reg.index, reg.id,
                 recvBuf[2]);
        break;
    case kcwrite::Reply::Unexpected:
        qWarning("control command for item %d: unexpected answer to the write to slave %d: <%s>", reg.index, reg.id,
                 QByteArray(reinterpret_cast<const char *>(recvBuf), qMin(r, 16)).toHex(' ').constData());
        break;
    }
    return 1;
}

int CModbus::statusItemOf(int slaveId) const
{
    for (const structStatu &s : parser.statusList) {
        if (s.id == slaveId)
            return s.index;
    }
    return -1;
}

int CModbus::readReply(int replyLength)
{
    const int capacity = kRecvBufSize - 1; // room for the terminating 0
    const int wanted = qMin(replyLength, capacity);
    QElapsedTimer t;
    t.start();
    // Look at the first bytes before waiting for the rest, so a slave that answers
    // with an exception does not cost the whole reply timeout.
    int r = serial->ReadCom(recvBuf, qMin(kExceptionReplyLength, wanted), capacity);
    if (r >= 2 && r < wanted && (recvBuf[1] & 0x80) == 0) {
        int left = serial->readBudgetMs - static_cast<int>(t.elapsed());
        if (left > 0)
            r += serial->ReadCom(recvBuf + r, wanted - r, capacity - r, left);
    }
    return r;
}

void CModbus::Run()
{
    ScanCmd();
    requestCount = qMin(requestCount, static_cast<int>(parser.requestList.size()));
    if (requestCount <= 0)
        return; // nothing configured to poll
    if (curRequest >= requestCount || curRequest < 0)
        curRequest = 0;
    const structReg &request = parser.requestList.at(curRequest);

    ensureLineOpen();
    // Whatever is waiting belongs to no exchange of ours (a reply that came too late,
    // noise): it must not be read as the reply to this request.
    serial->DiscardInput();
    sendLen = 8;
    sendData = request.requestFrame;
    int n = serial->WriteCom(sendData, sendLen);
    for (int i = 0; i < sendLen; ++i)
        std::printf("%2x ", sendData[i]);
    std::fflush(stdout);
    if (n == sendLen)
        display(4);

    int r = readReply(request.replyLength);
    recvBuf[r] = 0;
    recvLen = r;

    const int statusItem = statusItemOf(request.requestFrame[0]);
    ParseResult result = Parse(request, recvBuf, r);
    int &fails = failCount[curRequest];
    if (result.outcome == NoReply) {
        ++fails;
        if (fails >= kSilentPollsToDown) {
            if (statusItem >= 0)
                ram->SetItemValue(0, statusItem, 0.0);
            fails = 0;
        }
    } else {
        fails = 0;
        display(3);
        if (result.outcome == WrongReply) {
            fails = 1;
        } else {
            // The slave answered, even if its bytes were damaged.
            if (statusItem >= 0)
                ram->SetItemValue(0, statusItem, 1.0);
            for (const ItemValue &v : std::as_const(result.values))
                ram->SetItemValue(0, v.index, v.value);
        }
    }
    ++curRequest;
}

double CModbus::decodeRaw(const requestEntry &e, const unsigned char *p)
{
    switch (e.dataType) {
    case 1: {
        unsigned int word = (static_cast<unsigned int>(p[0]) << 8) | p[1];
        return (e.bit >= 0 && e.bit <= 15) ? static_cast<double>((word >> e.bit) & 1u) : 0.0;
    }
    case 2:
        return p[1];
    case 3:
        return static_cast<qint16>(static_cast<quint16>((p[0] << 8) | p[1]));
    case 4:
        return static_cast<quint16>((p[0] << 8) | p[1]);
    case 5:
        return floatOf(be32(p[0], p[1], p[2], p[3]));
    case 6:
        return be32(p[0], p[1], p[2], p[3]);
    case 7:
        return static_cast<qint32>(be32(p[0], p[1], p[2], p[3]));
    case 8:
        return floatOf(be32(p[2], p[3], p[0], p[1]));
    case 9:
        return be32(p[2], p[3], p[0], p[1]);
    case 10:
        return static_cast<qint32>(be32(p[2], p[3], p[0], p[1]));
    case 11:
        return floatOf(be32(p[3], p[2], p[1], p[0]));
    case 12: {
        quint64 bits = (static_cast<quint64>(be32(p[6], p[7], p[4], p[5])) << 32) | be32(p[2], p[3], p[0], p[1]);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    default:
        return 0.0;
    }
}

double CModbus::scaleValue(const requestEntry &e, double raw)
{
    double value = raw * e.k + e.zero;
    if (e.hasMax && value > e.maxValue)
        value = e.maxValue;
    if (e.hasMin && e.minValue > value)
        value = e.minValue;
    return value;
}

CModbus::ParseResult CModbus::Parse(const structReg &request, const unsigned char *reply, int length)
{
    ParseResult result;
    if (!reply || length <= 3) {
        result.outcome = NoReply;
        return result;
    }
    if (reply[0] != request.requestFrame[0] || reply[1] != request.regType) {
        result.outcome = WrongReply;
        return result;
    }
    unsigned short crc = mbcrc::crc16(reply, length - 2);
    if (reply[length - 1] != (crc & 0xFF) || reply[length - 2] != (crc >> 8)) {
        result.outcome = CrcError;
        return result;
    }
    const bool bits = isBitType(request.regType);
    const int dataBytes = bits ? (request.quantity + 7) / 8 : 2 * request.quantity;
    if (length != request.replyLength || length != dataBytes + 5 || reply[2] != dataBytes) {
        result.outcome = BadLength;
        return result;
    }
    result.outcome = Decoded;
    const unsigned char *data = reply + 3;
    const int count = qMin(request.entryCount, static_cast<int>(request.entries.size()));
    if (bits) {
        for (int i = 0; i < count; ++i) {
            const requestEntry &e = request.entries.at(i);
            if (e.wordOffset < 0 || (e.wordOffset >> 3) >= dataBytes)
                continue;
            int bit = (data[e.wordOffset >> 3] >> (e.wordOffset & 7)) & 1;
            result.values.append(ItemValue{e.index, static_cast<double>(bit)});
        }
    } else if (request.regType == 3 || request.regType == 4) {
        for (int i = 0; i < count; ++i) {
            const requestEntry &e = request.entries.at(i);
            int offset = 2 * e.wordOffset;
            if (e.wordOffset < 0 || offset + 2 * QDomParser::widthOf(e.dataType) > dataBytes)
                continue;
            result.values.append(ItemValue{e.index, scaleValue(e, decodeRaw(e, data + offset))});
        }
    }
    return result;
}
