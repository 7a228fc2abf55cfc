#include "controlcmd.h"

#include "g_define.h"
#include "upframe.h"

#include <cstring>

namespace controlcmd {

ControllOrder decodeOrder(const unsigned char *order, int station)
{
    ControllOrder o;
    o.station = station;
    o.item = G_Define::BCDtoDec(order, 3);
    const bool negative = G_Define::BCDtoDec(order + 3, 1) != 0;
    const int integerPart = G_Define::BCDtoDec(order + 4, 4);
    const int hundredths = G_Define::BCDtoDec(order + 8, 2);
    double v = integerPart + hundredths * 0.01;
    if (negative)
        v = -v;
    o.value = static_cast<float>(v); // at most 166666665 + 166.65: always within float range
    o.hasFraction = hundredths != 0;
    return o;
}

Status decode(const unsigned char *frame, int length, Command *out)
{
    *out = Command();
    if (!frame || length < upframe::kOverhead)
        return Status::FrameTooShort;
    // Trust neither side alone: never read past the received bytes nor past what
    // the header declares.
    int payload = length - upframe::kOverhead;
    const int declared = upframe::declaredPayload(frame);
    if (declared < payload)
        payload = declared;
    out->payloadLength = payload;
    out->station = G_Define::BCDtoDec(frame + 6, 4);

    const unsigned char *p = frame + upframe::kHeaderSize;
    if (payload < 1)
        return Status::NoType;
    out->type = G_Define::BCDtoDec(p, 1);
    if (payload < kOrdersOffset)
        return Status::NoCount;
    out->count = G_Define::BCDtoDec(p + 1, 2);
    if (payload < kOrdersOffset + kOrderSize * out->count)
        return Status::OrdersTruncated;
    out->orders.reserve(out->count);
    for (int i = 0; i < out->count; ++i)
        out->orders.append(decodeOrder(p + kOrdersOffset + kOrderSize * i, out->station));
    return Status::Ok;
}

QString orderText(const ControllOrder &order)
{
    if (!order.hasFraction)
        return QString::number(static_cast<qint64>(order.value));
    // The driver writes such a value as two registers holding the float's bits.
    quint32 bits;
    std::memcpy(&bits, &order.value, sizeof bits);
    const qint16 low = static_cast<qint16>(bits & 0xFFFF);
    const qint16 high = static_cast<qint16>(bits >> 16);
    return QString::number(low) + QLatin1Char(' ') + QString::number(high);
}

bool driverText(const QList<ControllOrder> &orders, QString *text)
{
    QString s;
    for (const ControllOrder &o : orders) {
        if (!s.isEmpty())
            s += QLatin1Char(' ');
        s += orderText(o);
        // Each order adds at least two characters: stop as soon as it cannot fit.
        if (s.size() > kMaxDriverText)
            return false;
    }
    *text = s;
    return true;
}

} // namespace controlcmd
