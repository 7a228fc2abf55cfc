// The Modbus reply decoder (CModbus::Parse) against a request table. The table is
// built once, the way the driver builds it, from registers of every data type on all
// four register types, with scales, offsets and limits. Input: byte 0 chooses the
// request (modulo the table's size), byte 1 how much of the reply is made right before
// it is parsed (bit 0: the CRC, bit 1: slave address and function, bit 2: the byte
// count and the length), the rest is the reply as it came off the line.
//
// Checked: a reply is decoded only when it is exactly the reply the request asks for,
// with one value per entry and only for the request's own items; a fully repaired
// reply is always decoded.
// fuzz-link: fdcore
// fuzz-max-len: 300
#include "Modbus.h"
#include "crc16.h"
#include "domparser.h"
#include "fuzzsupport.h"

#include <QByteArray>
#include <QSet>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

QDomParser *table = nullptr;

structTable reg(int id, int regType, int add, int dataType, int index, double k = 1, double zero = 0,
                const char *min = "", const char *max = "", const char *bit = "")
{
    structTable t;
    t.id = id;
    t.regType = static_cast<unsigned char>(regType);
    t.add = add;
    t.dataType = static_cast<unsigned char>(dataType);
    t.index = index;
    t.k = k;
    t.zero = zero;
    t.min = QString::fromLatin1(min);
    t.max = QString::fromLatin1(max);
    t.offsetadd = QString::fromLatin1(bit);
    return t;
}

void buildTable(QDomParser *p)
{
    p->frameLen = 255;
    int index = 1;
    auto put = [p, &index](int id, int regType, int add, int dataType, double k = 1, double zero = 0,
                           const char *min = "", const char *max = "", const char *bit = "") {
        p->readTable << reg(id, regType, add, dataType, index, k, zero, min, max, bit);
        ++index;
    };
    // Holding registers of slave 1: every data type once, then a few with limits.
    int add = 0;
    for (int type = 1; type <= 12; ++type) {
        put(1, 3, add, type, 0.1 * type, type - 6, "", "", "3");
        add += QDomParser::widthOf(static_cast<unsigned char>(type));
    }
    put(1, 3, 40, 4, 1, 0, "0", "500");
    put(1, 3, 40, 3, -2, 1, "-10", "");
    put(1, 3, 200, 6, 1e300, 0);
    // Input registers of slave 2, far apart so they need two requests.
    put(2, 4, 0, 4);
    put(2, 4, 2, 10, 0.001);
    put(2, 4, 1000, 2);
    // Coils of slave 1 and discrete inputs of slave 3.
    for (int i = 0; i < 20; i += 3)
        put(1, 1, i, 1);
    put(3, 2, 7, 1);
    put(3, 2, 15, 1);
    put(3, 2, 16, 1);
    p->buildRequests();
    p->initRequestReg();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::quietQt();
    table = new QDomParser;
    buildTable(table);
    if (table->requestList.size() < 5)
        fuzzsupport::checkFailed("request table built", __FILE__, __LINE__);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const structReg &q = table->requestList.at(data[0] % table->requestList.size());
    const int repair = data[1];
    QByteArray reply(reinterpret_cast<const char *>(data + 2), static_cast<qsizetype>(size - 2));

    const bool bits = q.regType == 1 || q.regType == 2;
    const int dataBytes = bits ? (q.quantity + 7) / 8 : 2 * q.quantity;
    if (repair & 4) {
        reply.resize(q.replyLength, '\0');
        reply[2] = static_cast<char>(dataBytes);
    }
    if ((repair & 2) && reply.size() >= 2) {
        reply[0] = static_cast<char>(q.requestFrame[0]);
        reply[1] = static_cast<char>(q.regType);
    }
    if ((repair & 1) && reply.size() >= 3) {
        unsigned char *r = reinterpret_cast<unsigned char *>(reply.data());
        const unsigned short crc = mbcrc::crc16(r, static_cast<int>(reply.size()) - 2);
        r[reply.size() - 2] = static_cast<unsigned char>(crc >> 8);
        r[reply.size() - 1] = static_cast<unsigned char>(crc & 0xFF);
    }

    // Parsed from a buffer of exactly the reply's size.
    const int length = static_cast<int>(reply.size());
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[length > 0 ? length : 1]);
    std::memcpy(bytes.get(), reply.constData(), static_cast<size_t>(length));
    const CModbus::ParseResult parsed = CModbus::Parse(q, bytes.get(), length);

    if (parsed.outcome != CModbus::Decoded) {
        FUZZ_CHECK(parsed.values.isEmpty());
        FUZZ_CHECK((repair & 7) != 7 || length != q.replyLength);
        return 0;
    }
    FUZZ_CHECK(length == q.replyLength);
    FUZZ_CHECK(bytes[0] == q.requestFrame[0] && bytes[1] == q.regType && bytes[2] == dataBytes);
    FUZZ_CHECK(parsed.values.size() == q.entryCount);
    QSet<int> items;
    for (const requestEntry &e : q.entries)
        items.insert(e.index);
    for (const CModbus::ItemValue &v : parsed.values) {
        FUZZ_CHECK(items.contains(v.index));
        if (bits)
            FUZZ_CHECK(v.value == 0.0 || v.value == 1.0);
    }
    return 0;
}
