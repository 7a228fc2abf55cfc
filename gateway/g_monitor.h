// The gateway's debug monitor: a TCP port on which a tool watches every block of
// bytes received from the data centre, one 1032-byte record (type 2) per block.
#ifndef G_MONITOR_H
#define G_MONITOR_H

#include "g_define.h"
#include "monitor.h"

class G_Monitor : public MonitorServer
{
    Q_OBJECT
public:
    // Listens on all local addresses; when the port cannot be bound a warning is
    // printed and the gateway runs on without a monitor.
    G_Monitor(quint16 port, QObject *parent = nullptr);

    // The tool that receives records from now on; an earlier one is closed and released.
    void setClient(ClientSocket *client);
    ClientSocket *client() const { return sink.client(); }

    // Writes one record of the block (cut to 1024 bytes) to the current tool.
    // Returns 1032 when written, 0 when no tool listens or the record was skipped
    // because the tool does not keep up, otherwise what the socket accepted (logged).
    qint64 writeDebugMsg(int type, const unsigned char *data, int len);

private:
    MonitorSink sink;
    G_Define codec;
};

#endif
