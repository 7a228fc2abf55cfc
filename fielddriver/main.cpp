#include "mxdrive.h"

#include <csignal>
#include <cstring>

int main(int argc, char **argv)
{
    // A monitor tool that has gone away must not end the driver when a record is written.
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);

    QMxDrive app(argc, argv);
    if (!app.started())
        return 1;
    return app.exec();
}
