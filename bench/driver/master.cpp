// A plain libmodbus RTU master, the yardstick of the field driver's exchange rate: it
// reads the same holding registers in a loop, keeping the same 3.5-character silent
// interval before each request, and prints how many exchanges per second it made.
//
//   master DEVICE BAUD SLAVE ADDRESS QUANTITY SECONDS [CHAR_BITS]
#include <modbus.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

static double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

int main(int argc, char **argv)
{
    if (argc < 7) {
        std::fprintf(stderr, "usage: master DEVICE BAUD SLAVE ADDRESS QUANTITY SECONDS [CHAR_BITS]\n");
        return 2;
    }
    int baud = std::atoi(argv[2]), slave = std::atoi(argv[3]), address = std::atoi(argv[4]);
    int quantity = std::atoi(argv[5]);
    double seconds = std::atof(argv[6]), charBits = argc > 7 ? std::atof(argv[7]) : 10.0;
    // 3.5 characters, or the fixed 1.75 ms above 19200 baud.
    double silent = baud > 19200 ? 0.00175 : 3.5 * charBits / baud;

    modbus_t *ctx = modbus_new_rtu(argv[1], baud, 'N', 8, 1);
    if (!ctx || modbus_set_slave(ctx, slave) < 0 || modbus_connect(ctx) < 0) {
        std::fprintf(stderr, "master: cannot open %s: %s\n", argv[1], modbus_strerror(errno));
        return 1;
    }
    modbus_set_response_timeout(ctx, 1, 0);
    uint16_t regs[125];
    long ok = 0, failed = 0;
    double start = now(), end = start + seconds;
    while (now() < end) {
        timespec gap{0, static_cast<long>(silent * 1e9)};
        nanosleep(&gap, nullptr);
        if (modbus_read_registers(ctx, address, quantity, regs) == quantity)
            ++ok;
        else
            ++failed;
    }
    double span = now() - start;
    std::printf("master: %ld exchanges (%ld failed) in %.2f s: %.1f per s\n", ok, failed, span, ok / span);
    modbus_close(ctx);
    modbus_free(ctx);
    return 0;
}
