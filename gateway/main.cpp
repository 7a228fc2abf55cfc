/*
 * Builds the gateway application object and runs its event loop.
 */
#include "mxdrive.h"

int main(int argc, char **argv)
{
    QMxDrive app(argc, argv);
    return app.exec();
}
