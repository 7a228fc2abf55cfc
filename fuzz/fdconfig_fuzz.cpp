// The field driver's configuration reader (its own QDomParser). Input: byte 0 chooses
// the file (bit 0: 0 the run configuration "meter1.xml", 1 the register file
// "meter1_Reg.xml") and the frame length the request table is built for (bits 1..3,
// from a table that includes lengths too small for any request); the rest is the
// file's content, written to a private directory and read as at start-up.
//
// Checked for a register file: the request table stays within the Modbus limits and
// its own bounds, every entry lies inside what its request reads, each request frame
// carries its CRC, and a well-formed reply to each request decodes every entry.
// fuzz-link: fdcore
// fuzz-max-len: 8192
#include "Modbus.h"
#include "crc16.h"
#include "domparser.h"
#include "fuzzsupport.h"

#include <QDir>
#include <QFile>
#include <cstddef>
#include <cstdint>

namespace {

QString dir;
const QString kName = QStringLiteral("meter1");
const int kFrameLengths[] = {255, 0, 9, 10, 13, 256, 100000, -7};

bool isBits(int regType)
{
    return regType == 1 || regType == 2;
}

void checkTable(const QDomParser &p, const uint8_t *fill, size_t fillSize)
{
    FUZZ_CHECK(p.requestList.size() <= reqlimits::kMaxRequests);
    for (const structReg &q : p.requestList) {
        FUZZ_CHECK(q.regType >= 1 && q.regType <= 4);
        FUZZ_CHECK(q.slaveId >= 0 && q.slaveId <= 255);
        FUZZ_CHECK(q.entryCount >= 1 && q.entryCount == q.entries.size()
                   && q.entryCount <= reqlimits::kMaxEntries);
        FUZZ_CHECK(q.startAddress >= 0 && q.quantity >= 1);
        FUZZ_CHECK(q.lastAddress == q.startAddress + q.quantity - 1 && q.lastAddress < reqlimits::kAddressSpace);
        FUZZ_CHECK(q.quantity <= (isBits(q.regType) ? reqlimits::kMaxReadBits : reqlimits::kMaxReadRegisters));
        for (const requestEntry &e : q.entries) {
            FUZZ_CHECK(e.wordOffset >= 0);
            if (isBits(q.regType))
                FUZZ_CHECK(e.wordOffset < q.quantity);
            else
                FUZZ_CHECK(e.wordOffset + QDomParser::widthOf(e.dataType) <= q.quantity);
        }

        const int dataBytes = isBits(q.regType) ? (q.quantity + 7) / 8 : 2 * q.quantity;
        FUZZ_CHECK(q.replyLength == dataBytes + 5);
        const unsigned short crc = mbcrc::crc16(q.requestFrame, 6);
        FUZZ_CHECK(q.requestFrame[6] == (crc >> 8) && q.requestFrame[7] == (crc & 0xFF));

        // A normal reply, its data bytes taken from the input.
        QByteArray reply(q.replyLength, '\0');
        unsigned char *r = reinterpret_cast<unsigned char *>(reply.data());
        r[0] = q.requestFrame[0];
        r[1] = q.regType;
        r[2] = static_cast<unsigned char>(dataBytes);
        for (int i = 0; i < dataBytes; ++i)
            r[3 + i] = fillSize ? fill[i % fillSize] : 0;
        const unsigned short replyCrc = mbcrc::crc16(r, q.replyLength - 2);
        r[q.replyLength - 2] = static_cast<unsigned char>(replyCrc >> 8);
        r[q.replyLength - 1] = static_cast<unsigned char>(replyCrc & 0xFF);
        const CModbus::ParseResult parsed = CModbus::Parse(q, r, q.replyLength);
        FUZZ_CHECK(parsed.outcome == CModbus::Decoded);
        FUZZ_CHECK(parsed.values.size() == q.entryCount);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::quietQt();
    dir = fuzzsupport::privateRoot() + QStringLiteral("/config");
    if (!QDir().mkpath(dir))
        fuzzsupport::checkFailed("configuration directory created", __FILE__, __LINE__);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const bool registers = data[0] & 1;
    const QString file = kName + (registers ? QStringLiteral("_Reg.xml") : QStringLiteral(".xml"));
    {
        QFile f(dir + QLatin1Char('/') + file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fuzzsupport::checkFailed("input file written", __FILE__, __LINE__);
        f.write(reinterpret_cast<const char *>(data + 1), static_cast<qint64>(size - 1));
    }

    QDomParser p;
    if (!registers) {
        p.readCommLinkLayer(dir, kName);
        return 0;
    }
    p.frameLen = kFrameLengths[(data[0] >> 1) & 7];
    p.readCommLinkLayer_Reg(dir, kName);
    p.initRequestReg();
    checkTable(p, data + 1, size - 1);
    return 0;
}
