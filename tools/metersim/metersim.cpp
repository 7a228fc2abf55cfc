// metersim: Modbus RTU slaves on a pseudo-terminal, standing in for the meters of a
// serial line. The slave end of the terminal is linked to a path such as
// $MX_ROOT/dev/ttySAC1, where a field driver opens it as its serial port.
//
// Requests are framed here (by function code, or by a pause for unknown functions),
// checked with an independent bitwise CRC and answered with libmodbus's modbus_reply
// from one register map per slave id.

#include <modbus.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// Printed by --help and -h. It documents the option and command syntax that main, applySet,
// addCounter and command parse below.
const char kUsage[] =
    "usage: metersim --link PATH [options]\n"
    "\n"
    "Answers Modbus RTU requests as one or more slaves on a pseudo-terminal whose slave\n"
    "end is linked to PATH (for example $MX_ROOT/dev/ttySAC1).\n"
    "\n"
    "options:\n"
    "  --link PATH           symbolic link to create for the terminal (required); an old\n"
    "                        link there is replaced, and the link is removed at exit\n"
    "  --slave ID            answer as slave ID (1..247); may be repeated. Slaves named in\n"
    "                        --set, --counter or --exception answer too\n"
    "  --set SETTING         set values, SETTING = ID:TABLE:ADDR=VALUE[,VALUE...]\n"
    "                          TABLE  hr holding registers, ir input registers,\n"
    "                                 co coils, di discrete inputs\n"
    "                          VALUE  an integer (one register: 0..65535, or -32768..-1\n"
    "                                 as its 16-bit pattern, 0x.. hex allowed; one bit: 0/1)\n"
    "                                 f:REAL   IEEE-754 single, two registers, first high\n"
    "                                 u32:N    unsigned 32-bit, two registers, first high\n"
    "                                 i32:N    signed 32-bit, two registers, first high\n"
    "                          values fill consecutive addresses from ADDR\n"
    "  --map FILE            read SETTING lines from FILE (blank lines and # comments skipped)\n"
    "  --counter ID:ADDR[:STEP[:MS]]\n"
    "                        an energy counter: unsigned 32-bit in holding registers ADDR\n"
    "                        (high word) and ADDR+1 of slave ID, growing by STEP (default 1)\n"
    "                        every MS milliseconds (default 1000)\n"
    "  --exception ID:CODE   slave ID answers every request with exception CODE (1..255)\n"
    "  --baud N              delay each reply by its wire time at N baud, so a terminal\n"
    "                        (which has no speed) behaves like a line of that speed\n"
    "  --char-bits N         bits per character for that wire time (default 10: 8N1)\n"
    "  --print               print every request received on stdout:\n"
    "                          request slave=ID function=F address=A quantity=Q\n"
    "                        (\"ignored\" is appended when nobody answers it); a write\n"
    "                        (functions 5, 6, 15, 16) is followed by its bytes:\n"
    "                          frame 01 05 00 AC FF 00 4C 1B\n"
    "  --help                this text\n"
    "\n"
    "commands on standard input, one per line:\n"
    "  silent [ID]           stop answering (every slave, or slave ID)\n"
    "  resume [ID]           answer again\n"
    "  exception ID CODE     slave ID answers with exception CODE; CODE 0 ends that\n"
    "  set SETTING           change values as --set does\n"
    "  stats                 print \"answered N requests\"\n"
    "  quit                  end\n"
    "\n"
    "On start the line \"metersim: ready on PATH -> TERMINAL\" is printed on stdout; at\n"
    "the end \"metersim: answered N requests in S s (R per s)\" on stderr, S and R\n"
    "counted from the first to the last request answered.\n";

// The only thing the signal handler writes. The run loop checks it at the top of every iteration,
// and the quit command sets it as well.
volatile sig_atomic_t g_stop = 0;

void onSignal(int)
{
    g_stop = 1;
}

// A monotonic clock, so changes to the wall clock do not disturb the frame gap, the counter
// periods or the answer rate.
double nowSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Resumes with the remaining time after a signal interrupts the sleep. For example, 0.0125 s
// becomes tv_sec 0 and tv_nsec 12500000.
void sleepSeconds(double s)
{
    if (s <= 0)
        return;
    timespec ts;
    ts.tv_sec = static_cast<time_t>(s);
    ts.tv_nsec = static_cast<long>((s - static_cast<double>(ts.tv_sec)) * 1e9);
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}

// Bitwise Modbus CRC (reflected 0xA001, initial 0xFFFF); low byte first on the wire.
uint16_t crc16(const uint8_t *p, size_t n)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        // Each byte is XORed into the low byte, then shifted right eight times, folding in 0xA001
        // whenever a 1 bit falls out. handleFrame compares the low byte of the result with the
        // second-to-last byte of the frame.
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// strtoll with base 0 accepts decimal, 0x hex and leading-zero octal: "0x10" gives 16 and "010"
// gives 8. Empty text, trailing characters such as "12a", and overflow (errno ERANGE) are all
// rejected.
bool parseLong(const std::string &text, long long *out)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0')
        return false;
    *out = v;
    return true;
}

// The per-slave state: register tables, plus the silent and exception settings changed by
// --exception and the stdin commands.
struct Slave
{
    modbus_mapping_t *map = nullptr;
    bool silent = false;
    int exceptionCode = 0;
};

// nextDue 0.0 means not started yet. tickCounters sets the first due time one period after its
// first call.
struct Counter
{
    int slave;
    int address;
    uint32_t step;
    double periodS;
    double nextDue;
};

class Simulator
{
public:
    // link is set only after symlink succeeds, so only a link this process made is removed.
    ~Simulator()
    {
        for (auto &s : slaves)
            modbus_mapping_free(s.second.map);
        if (ctx)
            modbus_free(ctx);
        if (slaveFd >= 0)
            close(slaveFd);
        if (masterFd >= 0)
            close(masterFd);
        if (!link.empty())
            unlink(link.c_str());
    }

    // An existing slave is returned whatever create says. A new one is made only for ids 1..247,
    // with all four tables at 65536 entries, so any 16-bit address in a request falls inside the
    // map.
    Slave *slave(int id, bool create)
    {
        auto it = slaves.find(id);
        if (it != slaves.end())
            return &it->second;
        if (!create || id < 1 || id > 247)
            return nullptr;
        Slave s;
        s.map = modbus_mapping_new(65536, 65536, 65536, 65536);
        if (!s.map)
            return nullptr;
        return &slaves.emplace(id, s).first->second;
    }

    // ID:TABLE:ADDR=VALUE[,VALUE...]
    bool applySet(const std::string &setting, std::string *error)
    {
        // The second colon must come before '=', so colons inside values do not count. For
        // "3:hr:100=f:1.5", c1=1, c2=4 and eq=8, which gives id "3", table "hr", address "100" and
        // values "f:1.5".
        size_t eq = setting.find('=');
        size_t c1 = setting.find(':');
        size_t c2 = c1 == std::string::npos ? std::string::npos : setting.find(':', c1 + 1);
        if (eq == std::string::npos || c2 == std::string::npos || c2 > eq) {
            *error = "expected ID:TABLE:ADDR=VALUE[,VALUE...]";
            return false;
        }
        long long id, addr;
        if (!parseLong(setting.substr(0, c1), &id) || !parseLong(setting.substr(c2 + 1, eq - c2 - 1), &addr)) {
            *error = "slave id and address must be numbers";
            return false;
        }
        std::string table = setting.substr(c1 + 1, c2 - c1 - 1);
        Slave *s = slave(static_cast<int>(id), true);
        if (!s) {
            *error = "slave id must lie in 1..247";
            return false;
        }
        std::vector<std::string> values;
        std::string rest = setting.substr(eq + 1);
        size_t start = 0;
        // Uses <= so a trailing empty piece is kept: "1,2," yields "1", "2" and "", and the empty
        // piece then fails as a bad value. An empty text after '=' fails the same way.
        while (start <= rest.size()) {
            size_t comma = rest.find(',', start);
            if (comma == std::string::npos)
                comma = rest.size();
            values.push_back(rest.substr(start, comma - start));
            start = comma + 1;
        }
        // a advances by the number of words each value produced. "f:1.5,7" at address 100 fills
        // 100 and 101 with the float and 102 with 7.
        long long a = addr;
        for (const std::string &v : values) {
            std::vector<uint16_t> words;
            if (!valueWords(v, table == "co" || table == "di", &words, error))
                return false;
            // Checked before any word of this value is written. A u32 at address 65535 would need
            // 65536 and is refused. Values before the failing one stay written.
            if (a < 0 || a + static_cast<long long>(words.size()) > 65536) {
                *error = "address outside 0..65535";
                return false;
            }
            for (uint16_t w : words) {
                // The table name is checked at each word. Coils and discrete inputs store any
                // nonzero word as 1.
                if (table == "hr")
                    s->map->tab_registers[a] = w;
                else if (table == "ir")
                    s->map->tab_input_registers[a] = w;
                else if (table == "co")
                    s->map->tab_bits[a] = static_cast<uint8_t>(w ? 1 : 0);
                else if (table == "di")
                    s->map->tab_input_bits[a] = static_cast<uint8_t>(w ? 1 : 0);
                else {
                    *error = "table must be hr, ir, co or di";
                    return false;
                }
                ++a;
            }
        }
        return true;
    }

    // bit is true for co and di. Bits skip the f:, u32: and i32: forms, so "f:1" on a coil falls
    // through to the plain-integer rule and fails there.
    static bool valueWords(const std::string &v, bool bit, std::vector<uint16_t> *out, std::string *error)
    {
        auto twoWords = [out](uint32_t bits) {
            out->push_back(static_cast<uint16_t>(bits >> 16));
            out->push_back(static_cast<uint16_t>(bits & 0xFFFF));
        };
        // v.size()==2 rejects a bare "f:". The double is narrowed to float and its bit pattern is
        // split high word first: f:1.0 is 0x3F800000, giving registers 0x3F80 and 0x0000.
        if (!bit && v.rfind("f:", 0) == 0) {
            char *end = nullptr;
            double d = std::strtod(v.c_str() + 2, &end);
            if (*end != '\0' || v.size() == 2) {
                *error = "bad float " + v;
                return false;
            }
            float f = static_cast<float>(d);
            uint32_t bits;
            std::memcpy(&bits, &f, sizeof bits);
            twoWords(bits);
            return true;
        }
        // i32 accepts INT32_MIN..INT32_MAX and u32 accepts 0..UINT32_MAX. i32:-1 becomes
        // 0xFFFFFFFF, which is two registers of 0xFFFF.
        if (!bit && (v.rfind("u32:", 0) == 0 || v.rfind("i32:", 0) == 0)) {
            long long n;
            bool isSigned = v[0] == 'i';
            if (!parseLong(v.substr(4), &n) || (isSigned ? (n < INT32_MIN || n > INT32_MAX) : (n < 0 || n > UINT32_MAX))) {
                *error = "bad 32-bit value " + v;
                return false;
            }
            twoWords(static_cast<uint32_t>(n));
            return true;
        }
        // Negative values keep their 16-bit two's-complement pattern, so -1 is stored as 0xFFFF.
        // Bits accept only 0 and 1.
        long long n;
        if (!parseLong(v, &n) || n < -32768 || n > 65535 || (bit && (n < 0 || n > 1))) {
            *error = "bad value " + v;
            return false;
        }
        out->push_back(static_cast<uint16_t>(n));
        return true;
    }

    // Strips everything from '#' on and trims blanks. The first failing line stops reading and is
    // reported with the path and its 1-based line number, and settings from earlier lines stay
    // applied.
    bool applyMapFile(const std::string &path, std::string *error)
    {
        FILE *f = std::fopen(path.c_str(), "r");
        if (!f) {
            *error = "cannot open " + path + ": " + std::strerror(errno);
            return false;
        }
        char line[4096];
        int number = 0;
        bool ok = true;
        while (ok && std::fgets(line, sizeof line, f)) {
            ++number;
            std::string s(line);
            size_t hash = s.find('#');
            if (hash != std::string::npos)
                s.erase(hash);
            size_t b = s.find_first_not_of(" \t\r\n");
            if (b == std::string::npos)
                continue;
            size_t e = s.find_last_not_of(" \t\r\n");
            s = s.substr(b, e - b + 1);
            std::string why;
            if (!applySet(s, &why)) {
                *error = path + " line " + std::to_string(number) + ": " + why;
                ok = false;
            }
        }
        std::fclose(f);
        return ok;
    }

    // Splits on ':' into two to four parts. The address stops at 65534 because the counter also
    // uses address+1. For example, "2:100:5:500" adds 5 to registers 100/101 of slave 2 every 0.5
    // s.
    bool addCounter(const std::string &setting, std::string *error)
    {
        std::vector<std::string> parts;
        size_t start = 0;
        while (start <= setting.size()) {
            size_t c = setting.find(':', start);
            if (c == std::string::npos)
                c = setting.size();
            parts.push_back(setting.substr(start, c - start));
            start = c + 1;
        }
        long long id, addr, step = 1, ms = 1000;
        if (parts.size() < 2 || parts.size() > 4 || !parseLong(parts[0], &id) || !parseLong(parts[1], &addr)
            || (parts.size() > 2 && !parseLong(parts[2], &step)) || (parts.size() > 3 && !parseLong(parts[3], &ms))
            || addr < 0 || addr > 65534 || ms < 1 || step < 0 || step > UINT32_MAX) {
            *error = "expected ID:ADDR[:STEP[:MS]]";
            return false;
        }
        if (!slave(static_cast<int>(id), true)) {
            *error = "slave id must lie in 1..247";
            return false;
        }
        counters.push_back(Counter{static_cast<int>(id), static_cast<int>(addr), static_cast<uint32_t>(step),
                                   static_cast<double>(ms) / 1000.0, 0.0});
        return true;
    }

    // Order matters: the master must be granted and unlocked before ptsname and opening the slave
    // end, and the link is made only after the terminal is usable.
    bool openTerminal(const std::string &linkPath, std::string *error)
    {
        masterFd = posix_openpt(O_RDWR | O_NOCTTY);
        if (masterFd < 0 || grantpt(masterFd) < 0 || unlockpt(masterFd) < 0) {
            *error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
            return false;
        }
        const char *name = ptsname(masterFd);
        if (!name) {
            *error = "ptsname failed";
            return false;
        }
        terminal = name;
        // Holding the slave end open keeps the master readable while no driver has the
        // port open, and raw mode keeps the line discipline from touching the bytes.
        slaveFd = open(name, O_RDWR | O_NOCTTY);
        if (slaveFd < 0) {
            *error = std::string("cannot open ") + name + ": " + std::strerror(errno);
            return false;
        }
        termios tio;
        if (tcgetattr(slaveFd, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(slaveFd, TCSANOW, &tio);
        }
        struct stat st;
        // Only an existing symbolic link is replaced. A regular file or directory at that path is
        // refused rather than removed.
        if (lstat(linkPath.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                *error = linkPath + " exists and is not a symbolic link";
                return false;
            }
            unlink(linkPath.c_str());
        }
        if (symlink(name, linkPath.c_str()) < 0) {
            *error = "cannot link " + linkPath + ": " + std::strerror(errno);
            return false;
        }
        link = linkPath;
        // The device name and line settings are not used to open anything. modbus_set_socket
        // points the context at the master descriptor, so modbus_reply writes its answers to the
        // terminal.
        ctx = modbus_new_rtu("/dev/null", 9600, 'N', 8, 1);
        if (!ctx || modbus_set_socket(ctx, masterFd) < 0) {
            *error = "cannot set up libmodbus";
            return false;
        }
        return true;
    }

    // Length of the frame that starts the buffer, 0 while it cannot be known yet, -1
    // for a function whose frame length only a pause tells.
    static int frameLength(const std::vector<uint8_t> &b)
    {
        if (b.size() < 2)
            return 0;
        switch (b[1]) {
        // Reads (functions 1 to 4) and single writes (5, 6) are fixed: id, function, four bytes,
        // and CRC.
        case 1: case 2: case 3: case 4: case 5: case 6:
            return 8;
        case 15: case 16:
            // Byte 6 is the byte count: seven header bytes, the data and two CRC bytes. Writing
            // two registers (count 4) makes 13 bytes.
            return b.size() < 7 ? 0 : 9 + b[6];
        default:
            return -1;
        }
    }

    // Reply size in bytes, used only for the wire-time delay. An exception is 5 bytes, 10 coils
    // are 5+2=7, 2 registers are 5+4=9, and writes echo 8 bytes.
    static int replyLength(const uint8_t *req, int exceptionCode)
    {
        if (exceptionCode)
            return 5;
        int q = (req[4] << 8) | req[5];
        switch (req[1]) {
        case 1: case 2: return 5 + (q + 7) / 8;
        case 3: case 4: return 5 + 2 * q;
        case 5: case 6: case 15: case 16: return 8;
        default: return 5;
        }
    }

    void handleFrame(const uint8_t *f, int n)
    {
        // Fewer than four bytes cannot hold a CRC and any content.
        if (n < 4)
            return;
        uint16_t crc = crc16(f, static_cast<size_t>(n - 2));
        if (f[n - 2] != (crc & 0xFF) || f[n - 1] != (crc >> 8)) {
            if (print)
                std::printf("crc error in a %d-byte frame\n", n);
            return;
        }
        int id = f[0];
        Slave *s = slave(id, false);
        // A frame for an unknown or silenced slave is still printed, marked ignored, but gets no
        // reply.
        bool answer = s && !s->silent && !allSilent;
        if (print) {
            int address = n >= 4 ? (f[2] << 8) | f[3] : 0;
            // For functions 5 and 6 the second field is a value, not a count, so the quantity is
            // shown as 1.
            int quantity = (f[1] == 5 || f[1] == 6) ? 1 : (n >= 6 ? (f[4] << 8) | f[5] : 0);
            std::printf("request slave=%d function=%d address=%d quantity=%d%s\n", id, f[1], address, quantity,
                        answer ? "" : " ignored");
            if (f[1] == 5 || f[1] == 6 || f[1] == 15 || f[1] == 16) {
                std::printf("frame");
                for (int i = 0; i < n; ++i)
                    std::printf(" %02X", f[i]);
                std::printf("\n");
            }
        }
        if (!answer)
            return;
        // Blocks the loop for the reply's wire time. For example, 8 bytes at 9600 baud with 10-bit
        // characters is 80/9600, about 8.3 ms.
        if (baud > 0)
            sleepSeconds(replyLength(f, s->exceptionCode) * charBits / baud);
        int rc;
        if (s->exceptionCode)
            rc = modbus_reply_exception(ctx, f, static_cast<unsigned int>(s->exceptionCode));
        else
            rc = modbus_reply(ctx, f, n, s->map);
        // A failed reply is reported on stderr but not counted.
        if (rc < 0) {
            std::fprintf(stderr, "metersim: reply failed: %s\n", modbus_strerror(errno));
            return;
        }
        double t = nowSeconds();
        // First and last answer times feed the rate printed at exit.
        if (answered == 0)
            firstAnswer = t;
        lastAnswer = t;
        ++answered;
    }

    void consume(double now)
    {
        // Takes every complete frame off the front in turn. Sixteen bytes holding two read
        // requests give two handleFrame calls.
        for (;;) {
            if (buffer.empty())
                return;
            int need = frameLength(buffer);
            if (need > 0 && static_cast<int>(buffer.size()) >= need) {
                handleFrame(buffer.data(), need);
                buffer.erase(buffer.begin(), buffer.begin() + need);
                continue;
            }
            // Unknown functions end at a pause; a frame that stays incomplete is noise.
            if (now - lastByte >= kFrameGap) {
                if (need < 0)
                    handleFrame(buffer.data(), static_cast<int>(buffer.size()));
                buffer.clear();
            }
            return;
        }
    }

    void command(const std::string &line)
    {
        char word[32] = {0};
        int id = 0, code = 0;
        // sscanf reads a word of up to 31 characters and up to two integers. fields counts what it
        // matched: "silent 3" gives 2, and a blank line gives EOF, which returns.
        int fields = std::sscanf(line.c_str(), "%31s %d %d", word, &id, &code);
        std::string w(word);
        if (fields < 1)
            return;
        if (w == "silent" || w == "resume") {
            bool silent = w == "silent";
            if (fields >= 2) {
                Slave *s = slave(id, false);
                if (s)
                    s->silent = silent;
                else
                    std::printf("no slave %d\n", id);
            } else {
                // Without an id, both silent and resume clear every per-slave flag, so after
                // "silent 3" then "resume" slave 3 answers again.
                allSilent = silent;
                for (auto &s : slaves)
                    s.second.silent = false;
            }
            std::printf("%s\n", line.c_str());
        } else if (w == "exception" && fields == 3) {
            // Creates the slave if needed, so a new id starts answering with the exception. Code 0
            // returns it to normal replies.
            Slave *s = slave(id, true);
            if (s && code >= 0 && code <= 255)
                s->exceptionCode = code;
            std::printf("%s\n", line.c_str());
        } else if (w == "set") {
            std::string why;
            // Takes the text after the first "set" and drops leading blanks.
            std::string setting = line.substr(line.find("set") + 3);
            size_t b = setting.find_first_not_of(" \t");
            setting = b == std::string::npos ? std::string() : setting.substr(b);
            if (applySet(setting, &why))
                std::printf("%s\n", line.c_str());
            else
                std::printf("error: %s\n", why.c_str());
        } else if (w == "stats") {
            std::printf("answered %" PRIu64 " requests\n", answered);
        } else if (w == "quit") {
            // The run loop ends after the current iteration finishes.
            g_stop = 1;
        } else {
            std::printf("error: unknown command %s\n", line.c_str());
        }
    }

    void tickCounters(double now)
    {
        for (Counter &c : counters) {
            // The first call only schedules. Later calls catch up every period missed: with a 1 s
            // period and a 3.5 s stall, three increments happen at once.
            if (c.nextDue == 0.0)
                c.nextDue = now + c.periodS;
            while (now >= c.nextDue) {
                uint16_t *r = slave(c.slave, false)->map->tab_registers;
                // Reads the current registers each time, so a set command on them changes the
                // base. The unsigned addition wraps at 2^32.
                uint32_t v = (static_cast<uint32_t>(r[c.address]) << 16) | r[c.address + 1];
                v += c.step;
                r[c.address] = static_cast<uint16_t>(v >> 16);
                r[c.address + 1] = static_cast<uint16_t>(v & 0xFFFF);
                c.nextDue += c.periodS;
            }
        }
    }

    int run()
    {
        std::printf("metersim: ready on %s -> %s\n", link.c_str(), terminal.c_str());
        bool watchStdin = true;
        std::string pendingLine;
        while (!g_stop) {
            pollfd fds[2];
            fds[0] = {masterFd, POLLIN, 0};
            fds[1] = {STDIN_FILENO, POLLIN, 0};
            // Waits only 2 ms while bytes are buffered, so the 20 ms frame gap is noticed
            // promptly. Otherwise it waits 50 ms, which still lets counters tick while idle.
            int timeoutMs = buffer.empty() ? 50 : 2;
            int rc = poll(fds, watchStdin ? 2 : 1, timeoutMs);
            if (rc < 0 && errno != EINTR) {
                std::perror("metersim: poll");
                return 1;
            }
            double now = nowSeconds();
            if (rc > 0 && (fds[0].revents & POLLIN)) {
                uint8_t chunk[512];
                ssize_t got = read(masterFd, chunk, sizeof chunk);
                if (got > 0) {
                    // A request is at most 256 bytes: more without a frame is noise.
                    if (buffer.size() + static_cast<size_t>(got) > 1024)
                        buffer.clear();
                    buffer.insert(buffer.end(), chunk, chunk + got);
                    lastByte = now;
                }
            }
            if (watchStdin && rc > 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
                char chunk[256];
                ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
                // End of input or an error stops watching stdin, but the slaves keep answering.
                if (got <= 0) {
                    watchStdin = false;
                } else {
                    pendingLine.append(chunk, static_cast<size_t>(got));
                    size_t nl;
                    // Splits complete lines, strips a trailing CR, and keeps a partial line for
                    // the next read. Over 4096 bytes without a newline is dropped.
                    while ((nl = pendingLine.find('\n')) != std::string::npos) {
                        std::string line = pendingLine.substr(0, nl);
                        pendingLine.erase(0, nl + 1);
                        if (!line.empty() && line.back() == '\r')
                            line.pop_back();
                        command(line);
                    }
                    if (pendingLine.size() > 4096)
                        pendingLine.clear();
                }
            }
            consume(now);
            tickCounters(now);
        }
        // The rate counts intervals between answers: 101 answers over 2 s give 100/2 = 50 per s. A
        // single answer gives a span of 0.
        double span = answered > 1 ? lastAnswer - firstAnswer : 0.0;
        std::fprintf(stderr, "metersim: answered %" PRIu64 " requests in %.3f s (%.1f per s)\n", answered, span,
                     span > 0 ? static_cast<double>(answered - 1) / span : 0.0);
        return 0;
    }

    // The 20 ms silence that ends a frame of unknown length or discards an incomplete one.
    static constexpr double kFrameGap = 0.02;

    // Public so main can set them from the options before run.
    std::map<int, Slave> slaves;
    std::vector<Counter> counters;
    bool allSilent = false;
    bool print = false;
    double baud = 0;
    double charBits = 10;

private:
    modbus_t *ctx = nullptr;
    int masterFd = -1;
    int slaveFd = -1;
    std::string terminal;
    std::string link;
    // Received bytes not yet taken as frames. lastByte is when the latest bytes arrived, and
    // consume uses it to detect the frame gap.
    std::vector<uint8_t> buffer;
    double lastByte = 0;
    uint64_t answered = 0;
    double firstAnswer = 0;
    double lastAnswer = 0;
};

} // namespace

int main(int argc, char **argv)
{
    // Line-buffered stdout, so each printed line reaches a reading pipe at once.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Simulator sim;
    std::string linkPath;
    std::string error;
    // Options take effect in order, so a later --set, --map or --counter overwrites earlier values
    // at the same address.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&](std::string *out) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "metersim: %s needs a value\n", a.c_str());
                return false;
            }
            *out = argv[++i];
            return true;
        };
        std::string v;
        long long n;
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--print") {
            sim.print = true;
        } else if (a == "--link") {
            if (!next(&linkPath))
                return 2;
        } else if (a == "--slave") {
            if (!next(&v))
                return 2;
            if (!parseLong(v, &n) || !sim.slave(static_cast<int>(n), true)) {
                std::fprintf(stderr, "metersim: slave id must lie in 1..247: %s\n", v.c_str());
                return 2;
            }
        } else if (a == "--set") {
            if (!next(&v))
                return 2;
            if (!sim.applySet(v, &error)) {
                std::fprintf(stderr, "metersim: --set %s: %s\n", v.c_str(), error.c_str());
                return 2;
            }
        } else if (a == "--map") {
            if (!next(&v))
                return 2;
            if (!sim.applyMapFile(v, &error)) {
                std::fprintf(stderr, "metersim: %s\n", error.c_str());
                return 2;
            }
        } else if (a == "--counter") {
            if (!next(&v))
                return 2;
            if (!sim.addCounter(v, &error)) {
                std::fprintf(stderr, "metersim: --counter %s: %s\n", v.c_str(), error.c_str());
                return 2;
            }
        } else if (a == "--exception") {
            if (!next(&v))
                return 2;
            size_t c = v.find(':');
            long long code;
            Slave *s = nullptr;
            // Codes 1..255 are accepted here. The stdin command also allows 0 to end the
            // exception.
            if (c == std::string::npos || !parseLong(v.substr(0, c), &n) || !parseLong(v.substr(c + 1), &code)
                || code < 1 || code > 255 || !(s = sim.slave(static_cast<int>(n), true))) {
                std::fprintf(stderr, "metersim: --exception expects ID:CODE, got %s\n", v.c_str());
                return 2;
            }
            s->exceptionCode = static_cast<int>(code);
        } else if (a == "--baud") {
            if (!next(&v))
                return 2;
            if (!parseLong(v, &n) || n < 1) {
                std::fprintf(stderr, "metersim: bad --baud %s\n", v.c_str());
                return 2;
            }
            sim.baud = static_cast<double>(n);
        } else if (a == "--char-bits") {
            if (!next(&v))
                return 2;
            if (!parseLong(v, &n) || n < 7 || n > 12) {
                std::fprintf(stderr, "metersim: bad --char-bits %s\n", v.c_str());
                return 2;
            }
            sim.charBits = static_cast<double>(n);
        } else {
            std::fprintf(stderr, "metersim: unknown option %s (see --help)\n", a.c_str());
            return 2;
        }
    }
    if (linkPath.empty()) {
        std::fprintf(stderr, "metersim: --link PATH is required (see --help)\n");
        return 2;
    }
    // With no slave named anywhere, slave 1 answers.
    if (sim.slaves.empty())
        sim.slave(1, true);

    // SIGTERM and SIGINT only set g_stop. poll then returns with EINTR, which run treats as a
    // normal wake-up, and the destructor removes the link.
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // With SIGPIPE ignored, a write to a closed pipe fails with an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);

    // The terminal and link are made only after every option has been checked, so an option error
    // leaves nothing behind.
    if (!sim.openTerminal(linkPath, &error)) {
        std::fprintf(stderr, "metersim: %s\n", error.c_str());
        return 1;
    }
    return sim.run();
}
