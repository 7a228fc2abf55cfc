// The field driver's configuration: the run configuration (<name>.xml: line settings,
// timing, monitor port) and the register file (<name>_Reg.xml: the registers to poll or
// write and the device-status items), plus the table of Modbus read requests built
// from the polled registers.
//
// The request-table operations (tidy, judgeReg, newReg, insertReg, initRequestReg,
// CRC16) touch no file, port or clock: a test fills readTable and builds the table.
#ifndef FD_DOMPARSER_H
#define FD_DOMPARSER_H

#include <QByteArray>
#include <QList>
#include <QString>

class QDomDocument;

// Limits of one read request.
namespace reqlimits {
// Entries one request serves; a register beyond it starts a new request.
constexpr int kMaxEntries = 1024;
// Requests in the table (one failure counter each); registers beyond are not polled.
constexpr int kMaxRequests = 1000;
// The Modbus application protocol's ceilings for one read (functions 3/4 and 1/2).
constexpr int kMaxReadRegisters = 125;
constexpr int kMaxReadBits = 2000;
// Register and coil addresses are 16-bit.
constexpr int kAddressSpace = 65536;
} // namespace reqlimits

// One configured register.
struct structTable
{
    int add = 0;                  // register (or coil) address as sent in frames
    unsigned char dataType = 5;   // 1..12
    int id = 0;                   // slave address
    unsigned char regType = 0;    // 1 coils, 2 discrete inputs, 3 holding, 4 input registers
    double zero = 0.0;            // offset added after scaling
    double k = 0.0;               // scale factor
    QString min;                  // lower limit as text; empty: none
    QString max;                  // upper limit as text; empty: none
    QString offsetadd;            // bit number within a register, data type 1
    int index = 0;                // item number in the real-time memory
};

// One device-status item: 1.0 while slave `id` answers.
struct structStatu
{
    int id = 0;
    int index = 0;
};

// One register served by a request.
struct requestEntry
{
    unsigned char dataType = 0;
    int wordOffset = 0; // registers from startAddress; bit number for coils and inputs
    QString max;
    QString min;
    QString offsetadd;
    double zero = 0.0;
    double k = 0.0;
    int index = 0;

    // The texts above converted once when the entry is made, so a tick converts none.
    bool hasMax = false;
    bool hasMin = false;
    double maxValue = 0.0;
    double minValue = 0.0;
    int bit = 0; // offsetadd as a number
};

// One read request.
struct structReg
{
    int slaveId = 0;
    unsigned char regType = 0; // also the function code of the read
    int startAddress = 0;
    int quantity = 0;          // registers (coils, inputs) read: reaches the furthest entry end
    int lastAddress = 0;       // startAddress + quantity - 1
    int entryCount = 0;        // entries.size(), at most reqlimits::kMaxEntries
    QList<requestEntry> entries;
    int replyLength = 0;       // bytes of a complete normal reply, CRC included
    unsigned char requestFrame[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};

class QDomParser
{
public:
    QDomParser();

    // Run configuration <dir>/<name>.xml. False (with a warning) when the file cannot be
    // read or parsed or its root is not <name>.
    bool readCommLinkLayer(const QString &dir, const QString &name);
    // Register file <dir>/<name>_Reg.xml: fills the tables and builds the request table.
    bool readCommLinkLayer_Reg(const QString &dir, const QString &name);

    // Sorts the first n entries of readTable by address.
    void tidy(int n);
    // Sets regWidth; 1 with mergeTarget set when the register can join a request.
    int judgeReg(int id, int add, unsigned char dataType, unsigned char regType);
    // Appends a request holding the register; false (warning) when the table is full.
    bool newReg(const structTable &reg, int width);
    void insertReg(const structTable &reg, int width, int target);
    // Sorts readTable and merges it into requestList.
    void buildRequests();
    // Reply lengths and request frames of every request.
    void initRequestReg();
    unsigned short CRC16(const unsigned char *data, unsigned short length) const;

    // Registers (maxWords) and coils or inputs (maxBits) one request may read.
    int maxWords() const;
    int maxBits() const;

    // Name tables of the register file and the run configuration.
    static unsigned char dataTypeCode(const QString &dtype); // unknown name: 5
    static unsigned char regTypeCode(const QString &reg);    // unknown name: 0
    static int widthOf(unsigned char dataType);              // registers occupied
    static int parityCode(const QString &verifyBit);         // unknown name: 0
    static bool isStatusReg(const QString &reg);

    // Reads an XML file in its declared encoding (GB2312 on the device, UTF-8 allowed).
    // On failure writes "Line %d, column %d: %s" and returns false.
    static bool loadDocument(const QString &path, QDomDocument *doc);

    // Run configuration; numbers absent from the file are 0.
    QString sName;
    int frameLen;
    QString sProName;
    QString rdyType;
    int cycTime;
    bool bStop;
    QString sComNum;
    int iBaudRate;
    int iDataBit;
    int iStopBit;
    QString sVerifyBit;
    int iTimeOut;
    int stateVar;
    int ctlVar;
    int rmtPort;

    // Scratch results of judgeReg.
    int regWidth;
    int mergeTarget;

    QList<structReg> requestList;
    QList<structTable> writeTable;
    QList<structTable> readTable;
    QList<structStatu> statusList;

private:
    static requestEntry makeEntry(const structTable &reg, int wordOffset);
};

#endif
