// A driver on a scripted serial line: the line is a function from request to reply
// bytes, the monitor and the stop request are recorded, and the real-time memory is a
// sandbox segment.
#ifndef FD_SCRIPTEDLINE_H
#define FD_SCRIPTEDLINE_H

#include "Modbus.h"
#include "fdtest.h"
#include "ramrt.h"
#include "sandbox.h"
#include "serial.h"

#include <cstring>
#include <functional>

namespace scripted {

// A serial line whose device is a function from request to reply bytes.
class FakeLine : public CSerial
{
public:
    std::function<QByteArray(const QByteArray &)> device;
    QList<QByteArray> sent;
    QByteArray pending; // bytes waiting at the port
    bool open = true;
    bool openSucceeds = true;
    int openAttempts = 0;
    int discards = 0;
    QList<int> wants; // `wanted` of every ReadCom

    bool OpenCom() override
    {
        ++openAttempts;
        open = openSucceeds;
        return open;
    }
    bool IsOpen() const override { return open; }
    void CloseCom() override { open = false; }
    int WriteCom(const void *data, int length) override
    {
        if (!open)
            return -1;
        QByteArray frame(static_cast<const char *>(data), length);
        sent.append(frame);
        if (device)
            pending.append(device(frame));
        return length;
    }
    int ReadCom(unsigned char *buffer, int wanted, int capacity, int) override
    {
        wants.append(wanted);
        int n = qMin(static_cast<int>(pending.size()), capacity);
        std::memcpy(buffer, pending.constData(), static_cast<size_t>(n));
        pending.remove(0, n);
        return n;
    }
    void DiscardInput() override
    {
        ++discards;
        pending.clear();
    }
};

class FakeHost : public CComHost
{
public:
    QList<Buf> records;
    int quits = 0;
    void freshDisplay(const Buf &record) override { records.append(record); }
    void quitApplication() override { ++quits; }
};

inline structTable reg(int id, int add, unsigned char regType, unsigned char dataType, int index)
{
    structTable t;
    t.id = id;
    t.add = add;
    t.regType = regType;
    t.dataType = dataType;
    t.index = index;
    t.k = 1;
    return t;
}

inline QByteArray normalReply(const QByteArray &request, const QByteArray &data)
{
    QByteArray f = request.left(2);
    f.append(static_cast<char>(data.size()));
    f.append(data);
    return withCrc(f);
}

// A driver with a request table and a scripted line, in its own sandbox.
struct Rig
{
    explicit Rig(const QList<structTable> &regs, const QList<structStatu> &statuses = {})
        : line(new FakeLine), driver(line)
    {
        driver.setHost(&host);
        driver.parser.frameLen = 255;
        driver.parser.readTable = regs;
        driver.parser.buildRequests();
        driver.parser.initRequestReg();
        driver.parser.statusList = statuses;
        driver.requestCount = driver.parser.requestList.size();
        ram.CreateRam(1);
    }
    QByteArray frame(int request) const
    {
        return QByteArray(reinterpret_cast<const char *>(driver.parser.requestList.at(request).requestFrame), 8);
    }
    void ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            driver.Run();
    }

    Sandbox box;
    FakeLine *line; // owned by the driver
    CModbus driver;
    FakeHost host;
    QRamRT ram;
};

} // namespace scripted

#endif
