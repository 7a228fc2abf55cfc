#include "g_monitor.h"

#include <QtGlobal>

G_Monitor::G_Monitor(quint16 port, QObject *parent) : MonitorServer(parent)
{
    if (!listen(QHostAddress::Any, port))
        qWarning("Failed to bind to port ");
}

void G_Monitor::setClient(ClientSocket *client)
{
    sink.setClient(client);
}

qint64 G_Monitor::writeDebugMsg(int type, const unsigned char *data, int len)
{
    ClientSocket *c = sink.client();
    if (!c || c->state() != QAbstractSocket::ConnectedState)
        return 0;
    // A tool that stops reading must not grow the gateway's memory: its records are
    // skipped until it catches up.
    if (c->bytesToWrite() > MonitorSink::kMaxPendingBytes)
        return 0;
    const qint64 written = sink.send(type, data, len);
    if (written != Buf::RecordSize)
        codec.SaveLogData(QStringLiteral("[g_monitor]write debug msg failed, len = %1 byte.").arg(written));
    return written;
}
