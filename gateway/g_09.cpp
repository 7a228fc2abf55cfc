/*
 * Carries out the centre's control commands. recvControllComand decodes a frame with
 * controlcmd::decode and rejects it step by step: too short, no configuration, another station, no
 * type, an unhandled type, no count or truncated orders. It then filters the orders into orderList
 * and runs the list by type. A driver command goes into the real-time memory as text plus a flag;
 * the other types write item values or system items. orderList holds orders only for the length of
 * one call: it is cleared on entry and again after each run.
 */
#include "g_09.h"

#include "upframe.h"

using controlcmd::Status;

G_09::G_09(QObject *parent) : QObject(parent), ram(new QRamRT)
{
    // A driver command left over from an earlier run must not be executed.
    if (ram->CreateRam(1)) {
        ram->SetKcData(0, -1, QString());
        ram->SetKcFlag(0, 0);
    }
}

G_09::~G_09() = default;

// Searches every variable of every group for the index, and gives false when there is no
// configuration.
bool G_09::verifyInfoAddrAvaliable(int item) const
{
    if (!parser)
        return false;
    for (const group_data &g : parser->groupList)
        for (const _data_info &v : g.vars)
            if (v.index == item)
                return true;
    return false;
}

void G_09::recvControllComand(unsigned char *frame, int length)
{
    // Cleared on entry, so a command rejected earlier can leave no orders behind.
    orderList.clear();
    controlcmd::Command cmd;
    const Status status = controlcmd::decode(frame, length, &cmd);
    if (status == Status::FrameTooShort) {
        codec.SaveLogData(QStringLiteral("[g_09]recv control cmd len = %1 is too short, then not run this cmd.")
                              .arg(length));
        return;
    }
    if (!parser) {
        codec.SaveLogData(QStringLiteral("[g_09]no configuration, then not run this cmd."));
        return;
    }

    const int local = upframe::idValue(parser->buildingid);
    // The station is compared before the type check, so a command for another station is logged as
    // such even when it has no type.
    if (cmd.station != local) {
        codec.SaveLogData(QStringLiteral("[g_09]recv contro cmd station = %1 and local station = %2, then not run this cmd.")
                              .arg(cmd.station)
                              .arg(local));
        return;
    }
    if (status == Status::NoType) {
        codec.SaveLogData(QStringLiteral("[g_09]recv control cmd without control type, then not run this cmd."));
        return;
    }

    codec.SaveLogData(QStringLiteral("[g_09]recv control type = %1").arg(cmd.type));
    // Any other type ends here with only the type line in the log.
    if (cmd.type != controlcmd::DriverCommand && cmd.type != controlcmd::SetItemValues
        && cmd.type != controlcmd::SetSystemItems)
        return;
    if (status == Status::NoCount) {
        codec.SaveLogData(QStringLiteral("[g_09]recv control cmd without order num, then not run this cmd."));
        return;
    }
    if (cmd.type == controlcmd::DriverCommand)
        codec.SaveLogData(QStringLiteral("[g_09]recv control order num = %1").arg(cmd.count));
    if (status == Status::OrdersTruncated) {
        // Orders are never read beyond the received frame: a short command is not
        // carried out at all rather than in part.
        codec.SaveLogData(QStringLiteral("[g_09]control order num = %1 needs %2 payload bytes, recv %3, then not run this cmd.")
                              .arg(cmd.count)
                              .arg(controlcmd::kOrdersOffset + controlcmd::kOrderSize * cmd.count)
                              .arg(cmd.payloadLength));
        return;
    }

    for (const ControllOrder &o : cmd.orders) {
        // Only item-value orders are checked against the configuration; driver and system orders
        // pass as they are.
        if (cmd.type == controlcmd::SetItemValues && !verifyInfoAddrAvaliable(o.item)) {
            codec.SaveLogData(QStringLiteral("[g_09]verify info addr failed."));
            continue;
        }
        orderList.append(o);
    }
    // One rejected order leaves the list shorter than the count, and then no order is run. With a
    // count of 3 and one unknown item, 2 < 3 ends the command.
    if (orderList.size() < cmd.count) {
        orderList.clear();
        return;
    }

    switch (cmd.type) {
    case controlcmd::DriverCommand:
        runDriverCommand();
        break;
    case controlcmd::SetItemValues:
        runSetItemValues();
        break;
    case controlcmd::SetSystemItems:
        runSetSystemItems();
        break;
    }
    orderList.clear();
}

void G_09::runDriverCommand()
{
    QString text;
    if (!controlcmd::driverText(orderList, &text)) {
        // Cutting the text would hand the driver a truncated value.
        codec.SaveLogData(QStringLiteral("[g_09]control str is longer than %1 characters, then not run this cmd.")
                              .arg(controlcmd::kMaxDriverText));
        return;
    }
    // An empty text writes nothing and leaves the flag as it is.
    if (text.isEmpty())
        return;
    // Target and text first, the flag last: the driver acts on the flag.
    ram->SetKcData(0, orderList.first().item, text);
    ram->SetKcFlag(0, 1);
    codec.SaveLogData(QStringLiteral("[g_09]set control str = %1.").arg(text));
}

void G_09::runSetItemValues()
{
    for (const ControllOrder &o : orderList) {
        const double v = o.value;
        // These items were checked in recvControllComand, so each write goes to an index found in
        // the configured groups.
        ram->SetItemValue(0, o.item, v);
        codec.SaveLogData(QStringLiteral("[g_09]set item value, index = %1 and value = %2.")
                              .arg(o.item)
                              .arg(QString::asprintf("%g", v)));
    }
}

void G_09::runSetSystemItems()
{
    // Checked before anything is written, so a command is carried out whole or not at all.
    for (const ControllOrder &o : orderList) {
        // Valid indices run from 0 to kSysItemCount-1, and a single index outside that range stops
        // the whole command.
        if (o.item < 0 || o.item >= controlcmd::kSysItemCount) {
            codec.SaveLogData(QStringLiteral("[g_09]system item index = %1 is out of 0..%2, then not run this cmd.")
                                  .arg(o.item)
                                  .arg(controlcmd::kSysItemCount - 1));
            return;
        }
    }
    for (const ControllOrder &o : orderList) {
        const double v = o.value;
        ram->SetSysItem(o.item, v);
        codec.SaveLogData(QStringLiteral("[g_09]set sytem item value, index = %1 and value = %2")
                              .arg(o.item)
                              .arg(QString::asprintf("%g", v)));
    }
}
