// The receive operations of the handlers that exist so far: G_05 (0x05 response),
// G_08 (0x08 start/stop request, in on-call and in fixed mode) and G_09 (0x09 control
// command). Input: a whole frame.
//
// Each input is handed over twice: first as it is, to every handler (a receive
// operation gets a pointer and a length and must stay inside them whatever they
// hold), then made into a frame that passes the receive checks (start byte, declared
// length, checksum and end byte set around the input's bytes) and dispatched by its
// function code, as the receive path does. The handlers work on a private real-time
// memory segment; what G_09 leaves in the control-command area must be a text the
// driver can take.
// fuzz-max-len: 4096
#include "fuzzsupport.h"
#include "g_05.h"
#include "g_08.h"
#include "g_09.h"
#include "g_define.h"
#include "ramrt.h"
#include "upframe.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

QRamRT *ram = nullptr;
QDomParser *parser = nullptr;
G_05 *g05 = nullptr;
G_08 *g08OnCall = nullptr;
G_08 *g08Fixed = nullptr;
G_09 *g09 = nullptr;

_data_info var(int index, const char *unit)
{
    _data_info v;
    v.name = QStringLiteral("v%1").arg(index);
    v.index = index;
    v.unit = QString::fromLatin1(unit);
    v.note = QStringLiteral("1");
    return v;
}

void configure(QDomParser *p)
{
    // Building 1234 and gateway 7, as in the worked examples of the frames.
    p->buildingid = QStringLiteral("1234");
    p->gatewayid = QStringLiteral("7");
    group_data g;
    g.name = QStringLiteral("meter1");
    g.vars << var(1, "101") << var(2, "102") << var(5, "10000") << var(12, "103") << var(120, "1")
           << var(121, "1") << var(3999, "1");
    g.statusIndex = 5;
    p->groupList << g;
}

void dispatch(unsigned char *frame, int length)
{
    switch (frame[1]) {
    case 0x05:
        g05->recvEventDataRespon(frame, length);
        break;
    case 0x08:
        g08OnCall->recvOrderDeviceReportRealTimeData(frame, length);
        g08Fixed->recvOrderDeviceReportRealTimeData(frame, length);
        break;
    case 0x09:
        g09->recvControllComand(frame, length);
        break;
    default:
        break; // every other code is ignored on receipt
    }
}

// What the driver finds when the flag is up: a target and signed decimal numbers
// separated by single spaces, within the 199 bytes of kcText.
void checkControlArea()
{
    const QByteArray text = ram->GetKcText(0);
    FUZZ_CHECK(text.size() < ramlayout::kTextSize);
    const int flag = ram->GetKcFlag(0);
    FUZZ_CHECK(flag == 0 || flag == 1);
    if (flag == 0)
        return;
    FUZZ_CHECK(!text.isEmpty());
    for (const QByteArray &number : text.split(' ')) {
        bool ok = false;
        number.toLongLong(&ok);
        FUZZ_CHECK(ok);
    }
    // Taken by the driver: the next command starts from an empty area.
    ram->SetKcData(0, -1, QString());
    ram->SetKcFlag(0, 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::quietQt();
    fuzzsupport::ensureApplication();
    fuzzsupport::privateRoot();
    fuzzsupport::privateRamKey();
    ram = new QRamRT;
    if (!ram->CreateRam(1))
        fuzzsupport::checkFailed("private segment attached", __FILE__, __LINE__);
    parser = new QDomParser;
    configure(parser);
    g05 = new G_05;
    g05->setDomparserObject(parser);
    g08OnCall = new G_08;
    g08OnCall->setDomparserObject(parser);
    g08Fixed = new G_08;
    g08Fixed->setDomparserObject(parser);
    g08Fixed->setTimerInterval(5000);
    g09 = new G_09;
    g09->parser = parser;
    fuzzsupport::releaseSegment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > static_cast<size_t>(upframe::kMaxFrame))
        return 0; // the receive path never hands over more than one 4096-byte frame
    const int length = static_cast<int>(size);

    // As it is, to every handler. The fuzzer's own buffer has exactly the input's size
    // and the fuzzer reports a handler that writes into it.
    unsigned char *bytes = const_cast<unsigned char *>(data);
    g05->recvEventDataRespon(bytes, length);
    g08OnCall->recvOrderDeviceReportRealTimeData(bytes, length);
    g09->recvControllComand(bytes, length);
    checkControlArea();

    // As the receive path delivers it.
    if (length < upframe::kOverhead)
        return 0;
    std::unique_ptr<unsigned char[]> frame(new unsigned char[size]);
    unsigned char *f = frame.get();
    std::memcpy(f, data, size);
    f[0] = upframe::kStart;
    G_Define::DectoBCD(length - upframe::kOverhead, f + 2, 4);
    f[length - 1] = upframe::kEnd;
    upframe::reseal(f, length);
    FUZZ_CHECK(upframe::isValid(f, length));
    dispatch(f, length);
    checkControlArea();
    FUZZ_CHECK(g08Fixed->fixedMode() && g08Fixed->interval() == 5000);
    FUZZ_CHECK(!g08OnCall->fixedMode());
    return 0;
}
