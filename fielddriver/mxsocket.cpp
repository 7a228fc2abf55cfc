/*
 * Listens for monitor tools; a failed bind only logs a warning.
 */
#include "mxsocket.h"

SimpleServer::SimpleServer(quint16 port, QObject *parent) : MonitorServer(parent)
{
    if (!listen(QHostAddress::Any, port))
        qWarning("Failed to bind to port ");
}
