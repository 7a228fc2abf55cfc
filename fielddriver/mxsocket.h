// The driver's monitor server: a monitor tool connects to rmtPort + 5002 and watches
// the frames on the line.
#ifndef FD_MXSOCKET_H
#define FD_MXSOCKET_H

#include "monitor.h"

class SimpleServer : public MonitorServer
{
    Q_OBJECT
public:
    // Listens on every local address; warns when the port cannot be bound (the driver
    // then polls without a monitor).
    SimpleServer(quint16 port, QObject *parent = nullptr);
};

#endif
