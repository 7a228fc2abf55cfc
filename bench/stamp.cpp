// stamp: copies lines from standard input to standard output, each prefixed with the
// wall-clock time it was read ("<seconds>.<microseconds> "), cut to at most MAX bytes
// (default 240) so that long frame dumps stay cheap to write and to scan.
//
//   some-program | stamp [MAX] > log
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/time.h>

int main(int argc, char **argv)
{
    const long max = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 240;
    if (max < 1) {
        std::fprintf(stderr, "usage: stamp [MAX]\n");
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    char chunk[4096];
    bool atStart = true; // the next byte begins a line
    long written = 0;    // bytes of the current line written
    while (std::fgets(chunk, sizeof chunk, stdin)) {
        if (atStart) {
            timeval now;
            gettimeofday(&now, nullptr);
            std::printf("%ld.%06ld ", static_cast<long>(now.tv_sec), static_cast<long>(now.tv_usec));
            written = 0;
        }
        const size_t n = std::strlen(chunk);
        const bool lineEnds = n > 0 && chunk[n - 1] == '\n';
        const size_t text = lineEnds ? n - 1 : n;
        if (written < max) {
            const size_t room = static_cast<size_t>(max - written);
            const size_t take = text < room ? text : room;
            std::fwrite(chunk, 1, take, stdout);
            written += static_cast<long>(take);
        }
        if (lineEnds)
            std::fputc('\n', stdout);
        atStart = lineEnds;
    }
    if (!atStart)
        std::fputc('\n', stdout);
    return 0;
}
