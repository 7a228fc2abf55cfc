// The debug monitor: a one-way TCP stream of fixed-size records through which a
// field engineer's tool watches the bytes of a line. Both programs use it.
#ifndef MONITOR_H
#define MONITOR_H

#include <QByteArray>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// One monitor record, 1032 bytes on the wire:
//   0..1023 data (the first len bytes valid, the rest 0x00)
//   1024    len, signed 32-bit little-endian, 0..1024
//   1028    type: 1 sent on the line, 2 received on it, 3 line summary
//   1029..1031 zero
struct Buf
{
    enum { DataSize = 1024, RecordSize = 1032 };
    enum Type { Sent = 1, Received = 2, Summary = 3 };

    unsigned char data[DataSize];
    int len;
    unsigned char type;

    // Fills the record from a block; blocks longer than 1024 bytes are cut.
    void fill(int recordType, const unsigned char *bytes, int count);
    // The 1032 wire bytes.
    QByteArray encode() const;
    // Reads one record from exactly RecordSize bytes; false when the length field is
    // outside 0..1024.
    bool decode(const char *bytes, int count);
};

// One accepted monitor connection. What the tool sends is read and discarded.
class ClientSocket : public QTcpSocket
{
    Q_OBJECT
public:
    explicit ClientSocket(qintptr socketDescriptor, QObject *parent = nullptr);

public slots:
    void readClient();
};

// Listens for monitor tools and hands each accepted connection out as a ClientSocket.
class MonitorServer : public QTcpServer
{
    Q_OBJECT
public:
    explicit MonitorServer(QObject *parent = nullptr);

signals:
    void newConnect(ClientSocket *client);

protected:
    void incomingConnection(qintptr socketDescriptor) override;
};

// The one current monitor client of a program. A new client replaces the previous
// one, which is closed and released. Records are dropped while more than
// kMaxPendingBytes wait unsent, so a tool that stops reading cannot grow memory.
class MonitorSink
{
public:
    enum { kMaxPendingBytes = 64 * 1024 };

    MonitorSink() = default;
    ~MonitorSink();
    MonitorSink(const MonitorSink &) = delete;
    MonitorSink &operator=(const MonitorSink &) = delete;

    void setClient(ClientSocket *client);
    ClientSocket *client() const { return current.data(); }

    // Result: 1032 when written, 0 when there is nobody to write to or the record
    // was skipped for back-pressure, otherwise what the socket's write returned.
    qint64 send(int type, const unsigned char *bytes, int count);
    qint64 sendRecord(const Buf &record);

private:
    QPointer<ClientSocket> current;
};

#endif
