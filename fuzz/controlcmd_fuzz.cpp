// The control-command decoder (0x09). Input: a whole frame as the receive path hands
// it to G_09, of any length and whatever its header declares. The decoder must read
// only inside it, never trust the declared payload length or order count beyond the
// bytes present, and the driver text it renders must fit the control-command area.
// fuzz-max-len: 4096
#include "controlcmd.h"
#include "fuzzsupport.h"
#include "upframe.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::quietQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > static_cast<size_t>(upframe::kMaxFrame))
        return 0; // the receive path never hands over more than one 4096-byte frame
    const int length = static_cast<int>(size);

    controlcmd::Command cmd;
    const controlcmd::Status status = controlcmd::decode(data, length, &cmd);
    const int present = length - upframe::kOverhead;
    if (status == controlcmd::Status::FrameTooShort) {
        FUZZ_CHECK(length < upframe::kOverhead);
        return 0;
    }
    FUZZ_CHECK(cmd.payloadLength >= 0 && cmd.payloadLength <= present);
    FUZZ_CHECK(cmd.payloadLength <= upframe::declaredPayload(data));
    if (status != controlcmd::Status::Ok) {
        FUZZ_CHECK(cmd.orders.isEmpty());
        return 0;
    }

    FUZZ_CHECK(cmd.count >= 0 && cmd.orders.size() == cmd.count);
    FUZZ_CHECK(controlcmd::kOrdersOffset + controlcmd::kOrderSize * cmd.count <= cmd.payloadLength);
    for (const ControllOrder &o : cmd.orders) {
        FUZZ_CHECK(o.station == cmd.station);
        FUZZ_CHECK(o.item >= 0);
        const QString text = controlcmd::orderText(o);
        FUZZ_CHECK(!text.isEmpty());
    }
    QString text = QStringLiteral("untouched");
    if (controlcmd::driverText(cmd.orders, &text)) {
        FUZZ_CHECK(text.size() <= controlcmd::kMaxDriverText);
        // Signed decimal numbers separated by single spaces: what the driver parses.
        for (const QString &number : text.split(QLatin1Char(' '))) {
            bool ok = false;
            number.toLongLong(&ok);
            FUZZ_CHECK(ok || (text.isEmpty() && cmd.orders.isEmpty()));
        }
    } else {
        FUZZ_CHECK(text == QLatin1String("untouched"));
    }
    return 0;
}
