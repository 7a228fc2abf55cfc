/*
 * Encodes and decodes the fixed monitor records and carries them to one connected tool.
 * MonitorServer wraps each accepted descriptor in a ClientSocket parented to the server and emits
 * it. The receiver of that signal passes it to MonitorSink::setClient, which aborts and releases
 * the previous client. send and sendRecord write an encoded record only to a connected socket
 * whose unsent backlog is within the limit.
 */
#include "monitor.h"

#include <cstring>

void Buf::fill(int recordType, const unsigned char *bytes, int count)
{
    // The whole buffer is zeroed first so that unused bytes go out as 0x00. A negative count
    // becomes 0, and more than 1024 bytes are cut to 1024.
    std::memset(data, 0, sizeof data);
    int n = count < 0 ? 0 : (count > DataSize ? DataSize : count);
    if (n > 0 && bytes)
        std::memcpy(data, bytes, static_cast<size_t>(n));
    len = n;
    type = static_cast<unsigned char>(recordType);
}

QByteArray Buf::encode() const
{
    QByteArray out(RecordSize, '\0');
    std::memcpy(out.data(), data, DataSize);
    quint32 l = static_cast<quint32>(len);
    // The length is little-endian regardless of host order: 300 becomes 0x2C 0x01 0x00 0x00. Bytes
    // 1029..1031 keep the zero fill of the constructor.
    out[1024] = static_cast<char>(l & 0xFF);
    out[1025] = static_cast<char>((l >> 8) & 0xFF);
    out[1026] = static_cast<char>((l >> 16) & 0xFF);
    out[1027] = static_cast<char>((l >> 24) & 0xFF);
    out[1028] = static_cast<char>(type);
    return out;
}

bool Buf::decode(const char *bytes, int count)
{
    if (!bytes || count != RecordSize)
        return false;
    const unsigned char *b = reinterpret_cast<const unsigned char *>(bytes);
    // The length is assembled unsigned and then cast, so a value with the top bit set comes out
    // negative and is rejected.
    qint32 l = static_cast<qint32>(static_cast<quint32>(b[1024]) | (static_cast<quint32>(b[1025]) << 8)
                                   | (static_cast<quint32>(b[1026]) << 16)
                                   | (static_cast<quint32>(b[1027]) << 24));
    // A rejected record leaves this Buf unchanged.
    if (l < 0 || l > DataSize)
        return false;
    std::memcpy(data, b, DataSize);
    len = l;
    type = b[1028];
    return true;
}

ClientSocket::ClientSocket(qintptr socketDescriptor, QObject *parent) : QTcpSocket(parent)
{
    connect(this, &QTcpSocket::readyRead, this, &ClientSocket::readClient);
    setSocketDescriptor(socketDescriptor);
}

void ClientSocket::readClient()
{
    // The monitor is output only; drain what the tool sends so it cannot pile up.
    char sink[1024];
    // Reads in chunks of up to 1024 bytes until nothing is left.
    while (bytesAvailable() > 0 && read(sink, sizeof sink) > 0) {
    }
}

MonitorServer::MonitorServer(QObject *parent) : QTcpServer(parent)
{
    setMaxPendingConnections(1);
}

void MonitorServer::incomingConnection(qintptr socketDescriptor)
{
    // The server is the parent, so a socket that no sink takes is still released with the server.
    emit newConnect(new ClientSocket(socketDescriptor, this));
}

MonitorSink::~MonitorSink()
{
    if (current)
        current->deleteLater();
}

void MonitorSink::setClient(ClientSocket *client)
{
    // Passing the current client again is a no-op, so a live connection is not aborted.
    if (current == client)
        return;
    if (current) {
        // abort drops the old socket's unsent data at once, and deleteLater frees it from the
        // event loop.
        current->abort();
        current->deleteLater();
    }
    current = client;
}

qint64 MonitorSink::send(int type, const unsigned char *bytes, int count)
{
    Buf record;
    record.fill(type, bytes, count);
    return sendRecord(record);
}

qint64 MonitorSink::sendRecord(const Buf &record)
{
    // current is a QPointer, so a socket deleted elsewhere reads as null here.
    if (!current || current->state() != QAbstractSocket::ConnectedState)
        return 0;
    // Whole records are skipped, never cut. The check comes before the write, so the backlog can
    // reach kMaxPendingBytes plus one record.
    if (current->bytesToWrite() > kMaxPendingBytes)
        return 0;
    return current->write(record.encode());
}
