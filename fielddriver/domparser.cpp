/*
 * Reads the two configuration files of a field driver and turns the register file into a table of
 * Modbus read requests. loadDocument decodes each file by its byte-order mark or declared encoding
 * before parsing. readCommLinkLayer copies the run configuration's elements into fields, and
 * readCommLinkLayer_Reg sorts each register element into the read, write or status tables.
 * buildRequests then sorts readTable by address and, register by register, either joins the
 * register to an existing request (judgeReg, then insertReg) or opens a new one (newReg). judgeReg
 * hands its width and chosen request to the next call through regWidth and mergeTarget, and
 * initRequestReg, run once the table is final, fills in each request's frame and reply length.
 */
#include "domparser.h"

#include "crc16.h"

#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QRegularExpression>
#include <QTextCodec>
#include <QtGlobal>

using namespace reqlimits;

namespace {

// Configuration files on the device are a few kilobytes; anything far larger is not one.
constexpr qint64 kMaxConfigFileSize = 16 * 1024 * 1024;

// Decimal integer of a text; a text that is not a number reads as 0.
int toInt(const QString &text)
{
    // Decimal only and trimmed first, so " 12 " reads as 12 while "0x10" or "12abc" read as 0, the
    // same as an absent element or attribute.
    bool ok = false;
    int v = text.trimmed().toInt(&ok, 10);
    return ok ? v : 0;
}

// Like toInt: a missing or malformed number, such as an empty zero or k attribute, becomes 0.0.
double toDouble(const QString &text)
{
    bool ok = false;
    double v = text.trimmed().toDouble(&ok);
    return ok ? v : 0.0;
}

// The encoding named in the XML declaration, empty when there is none.
QByteArray declaredEncoding(const QByteArray &bytes)
{
    // Only the text up to the first "?>" is searched, and only when the file starts with the
    // declaration itself; a file without one, or with other text first, yields an empty name,
    // which loadDocument reads as UTF-8.
    int end = bytes.indexOf("?>");
    if (!bytes.startsWith("<?xml") || end < 0)
        return QByteArray();
    // Either quote character is accepted around the name; a name with characters outside letters,
    // digits and . _ : - gives no match.
    static const QRegularExpression re(QStringLiteral("encoding\\s*=\\s*[\"']([A-Za-z0-9._:-]+)[\"']"));
    QRegularExpressionMatch m = re.match(QString::fromLatin1(bytes.left(end)));
    return m.hasMatch() ? m.captured(1).toLatin1() : QByteArray();
}

} // namespace

QDomParser::QDomParser()
    : frameLen(0), cycTime(0), bStop(false), iBaudRate(0), iDataBit(0), iStopBit(0), iTimeOut(0),
      stateVar(0), ctlVar(0), rmtPort(0), regWidth(1), mergeTarget(0)
{
}

// Every failure returns false after one warning in the same Line/column form: 0, 0 when the file
// cannot be opened or is too large, 1, 1 for an unsupported encoding, the parser's position
// otherwise.
bool QDomParser::loadDocument(const QString &path, QDomDocument *doc)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("Line %d, column %d: %s", 0, 0,
                 qPrintable(QStringLiteral("cannot open %1: %2").arg(path, file.errorString())));
        return false;
    }
    // Checked before readAll, so an oversized file is never read into memory.
    if (file.size() > kMaxConfigFileSize) {
        qWarning("Line %d, column %d: %s", 0, 0,
                 qPrintable(QStringLiteral("%1 is too large for a configuration file").arg(path)));
        return false;
    }
    QByteArray bytes = file.readAll();

    // The XML reader knows only the Unicode encodings, and the device's files are
    // GB2312: decode them here by the declared encoding and hand over the text.
    QTextCodec *codec = nullptr;
    // A Unicode byte-order mark overrides any declaration: codecForUtfText picks the codec it
    // names.
    if (bytes.startsWith("\xEF\xBB\xBF") || bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        codec = QTextCodec::codecForUtfText(bytes);
    } else {
        QByteArray name = declaredEncoding(bytes);
        // Without a declaration the bytes are taken as UTF-8; a declared name that has no codec
        // fails the load instead of being guessed.
        codec = QTextCodec::codecForName(name.isEmpty() ? QByteArray("UTF-8") : name);
        if (!codec) {
            qWarning("Line %d, column %d: %s", 1, 1,
                     qPrintable(QStringLiteral("encoding %1 of %2 is not supported")
                                    .arg(QString::fromLatin1(name), path)));
            return false;
        }
    }
    QString text = codec->toUnicode(bytes);

    QString message;
    int line = 0;
    int column = 0;
    // The text handed over is already Unicode, so the declared encoding is not applied a second
    // time; true turns on namespace processing.
    if (!doc->setContent(text, true, &message, &line, &column)) {
        qWarning("Line %d, column %d: %s", line, column, qPrintable(message));
        return false;
    }
    return true;
}

// Each known child element of the <name> root sets one field from its text; unknown elements are
// ignored, a repeated element's last copy wins, and fields whose element is absent keep their
// constructor values.
bool QDomParser::readCommLinkLayer(const QString &dir, const QString &name)
{
    QDomDocument doc;
    if (!loadDocument(dir + QLatin1Char('/') + name + QStringLiteral(".xml"), &doc))
        return false;
    QDomElement root = doc.documentElement();
    // The root element must carry the configuration's own name, so a file written for another name
    // is refused.
    if (root.tagName() != name) {
        qWarning("The file is not a runconfig file");
        return false;
    }
    for (QDomElement e = root.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        const QString key = e.tagName();
        const QString value = e.text();
        if (key == QLatin1String("sName"))
            sName = value;
        else if (key == QLatin1String("frameLen"))
            frameLen = toInt(value);
        else if (key == QLatin1String("sProName"))
            sProName = value;
        else if (key == QLatin1String("rdyType"))
            rdyType = value;
        else if (key == QLatin1String("cycTime"))
            cycTime = toInt(value);
        else if (key == QLatin1String("bStop"))
            bStop = toInt(value) != 0;
        else if (key == QLatin1String("sComNum"))
            sComNum = value;
        else if (key == QLatin1String("iBaudRate"))
            iBaudRate = toInt(value);
        else if (key == QLatin1String("iDataBit"))
            iDataBit = toInt(value);
        else if (key == QLatin1String("iStopBit"))
            iStopBit = toInt(value);
        else if (key == QLatin1String("sVerifyBit"))
            sVerifyBit = value;
        else if (key == QLatin1String("iTimeOut"))
            iTimeOut = toInt(value);
        else if (key == QLatin1String("stateVar"))
            stateVar = toInt(value);
        else if (key == QLatin1String("ctlVar"))
            ctlVar = toInt(value);
        else if (key == QLatin1String("rmtPort"))
            rmtPort = toInt(value);
    }
    // Numbers are not range-checked here; a malformed one is 0 through toInt.
    return true;
}

// Maps the data-type names of the register file to codes 1 to 12 by exact match; widthOf depends
// on these codes.
unsigned char QDomParser::dataTypeCode(const QString &dtype)
{
    static const struct
    {
        const char16_t *name;
        unsigned char code;
    } table[] = {
        {u"Bit1位开关量", 1},          {u"Byte8位无符号数", 2},        {u"Short16位有符号数", 3},
        {u"Word16位无符号数", 4},      {u"Float单精度浮点数", 5},      {u"Double双精度浮点数", 12},
        {u"Dword32位无符号数", 6},     {u"Long32位有符号数", 7},       {u"Float单精度浮点数_1", 8},
        {u"Float单精度浮点数_2", 11},  {u"Dword32位无符号数_1", 9},    {u"Long32位有符号数_1", 10},
    };
    for (const auto &t : table) {
        if (dtype == QStringView(t.name))
            return t.code;
    }
    // An unrecognised name becomes 5, whose width is two registers, so the register is still
    // polled.
    return 5;
}

unsigned char QDomParser::regTypeCode(const QString &reg)
{
    if (reg == QStringView(u"DO线圈"))
        return 1;
    if (reg == QStringView(u"DI离散输入寄存器"))
        return 2;
    if (reg == QStringView(u"AO保持寄存器"))
        return 3;
    if (reg == QStringView(u"AI输入寄存器"))
        return 4;
    return 0;
}

bool QDomParser::isStatusReg(const QString &reg)
{
    return reg == QStringView(u"设备状态");
}

// An unknown or empty parity name falls back to 0, the same code as the first name.
int QDomParser::parityCode(const QString &verifyBit)
{
    if (verifyBit == QStringView(u"无校验"))
        return 0;
    if (verifyBit == QStringView(u"偶校验"))
        return 1;
    if (verifyBit == QStringView(u"奇校验"))
        return 2;
    if (verifyBit == QStringView(u"固定1校验"))
        return 3;
    if (verifyBit == QStringView(u"固定0校验"))
        return 4;
    return 0;
}

// Codes 5 to 11 take two 16-bit registers and 12 takes four; 1 to 4 and any other code take one.
// buildRequests and judgeReg use this to know how far a register reaches.
int QDomParser::widthOf(unsigned char dataType)
{
    switch (dataType) {
    case 5: case 6: case 7: case 8: case 9: case 10: case 11:
        return 2;
    case 12:
        return 4;
    default:
        return 1;
    }
}

bool QDomParser::readCommLinkLayer_Reg(const QString &dir, const QString &name)
{
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral("_Reg.xml");
    QDomDocument doc;
    if (!loadDocument(path, &doc))
        return false;
    QDomElement root = doc.documentElement();
    if (root.tagName() != name) {
        qWarning("The file is not a runconfig file");
        return false;
    }
    // Only elements describe registers; comments and text between them are skipped.
    for (QDomElement e = root.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        const QString rtype = e.attribute(QStringLiteral("rtype"));
        const QString reg = e.attribute(QStringLiteral("reg"));
        structTable t;
        t.dataType = dataTypeCode(e.attribute(QStringLiteral("dtype")));
        t.id = toInt(e.attribute(QStringLiteral("id")));
        t.add = toInt(e.attribute(QStringLiteral("add")));
        t.zero = toDouble(e.attribute(QStringLiteral("zero")));
        t.k = toDouble(e.attribute(QStringLiteral("k")));
        t.index = toInt(e.attribute(QStringLiteral("index")));
        t.regType = regTypeCode(reg);
        t.max = e.attribute(QStringLiteral("max"));
        t.min = e.attribute(QStringLiteral("min"));
        t.offsetadd = e.attribute(QStringLiteral("offsetadd"));

        // Device-status items are taken before the register-type and range checks, so they need
        // neither a known register type nor an address.
        if (isStatusReg(reg)) {
            statusList.append(structStatu{t.id, t.index});
            continue;
        }
        if (t.regType == 0) {
            qWarning("%s line %d: register type \"%s\" is unknown; element skipped", qPrintable(path),
                     e.lineNumber(), qPrintable(reg));
            continue;
        }
        // The slave must lie in 0..255 and the address in the 16-bit space; whether a
        // multi-register value ends below 65536 is checked later, in buildRequests.
        if (t.id < 0 || t.id > 255 || t.add < 0 || t.add >= kAddressSpace) {
            qWarning("%s line %d: slave %d address %d is outside the Modbus range; element skipped",
                     qPrintable(path), e.lineNumber(), t.id, t.add);
            continue;
        }
        // Any other rtype, an absent one included, puts the register in both tables, so it is
        // polled and can also be written.
        if (rtype == QStringView(u"只读")) {
            readTable.append(t);
        } else if (rtype == QStringView(u"只写")) {
            writeTable.append(t);
        } else {
            writeTable.append(t);
            readTable.append(t);
        }
    }
    // The request table comes only from readTable; the write table plays no part in it, and
    // initRequestReg is left to the caller.
    if (!readTable.isEmpty())
        buildRequests();
    return true;
}

// Words one read may carry: frameLen less 9 bytes, halved and capped at 125. For example a
// frameLen of 259 gives (259 - 9) / 2 = 125, and 100 gives 45.
int QDomParser::maxWords() const
{
    int words = (frameLen - 9) / 2;
    return qMin(words, kMaxReadRegisters);
}

int QDomParser::maxBits() const
{
    // Sixteen coils or inputs per word of frame room, capped at 2000; a frameLen of 100 gives 45 x
    // 16 = 720.
    return qMin(maxWords() * 16, kMaxReadBits);
}

// judgeReg and insertReg depend on this ascending address order: a register taken later never
// starts before the request it joins.
void QDomParser::tidy(int n)
{
    if (n > readTable.size())
        n = readTable.size();
    // Selection sort from the end: the first of several equal largest addresses moves
    // last, which fixes the order of registers configured at the same address.
    while (n >= 2) {
        int b = 0;
        for (int i = 1; i < n; ++i) {
            if (readTable[i].add > readTable[b].add)
                b = i;
        }
        if (b != n - 1)
            readTable.swapItemsAt(b, n - 1);
        --n;
    }
}

int QDomParser::judgeReg(int id, int add, unsigned char dataType, unsigned char regType)
{
    // regWidth is set before any return, so buildRequests can pass it to newReg even when no
    // request is found.
    regWidth = widthOf(dataType);
    int limit = 0;
    if (regType == 1 || regType == 2)
        limit = maxBits();
    else if (regType == 3 || regType == 4)
        limit = maxWords();
    else
        return 0;
    // Registers arrive in ascending address order, so the newest requests are the
    // likeliest to take them; walking back skips other slaves' requests in between.
    for (int r = requestList.size() - 1; r >= 0; --r) {
        // mergeTarget is written on every step; it names the chosen request only when 1 is
        // returned.
        mergeTarget = r;
        const structReg &q = requestList.at(r);
        // A request is reused only for the same slave and function while it has room for another
        // entry, and the span from its start to this register's end must stay within the limit.
        // Example: limit 45, request from 100: a two-register value at 143 gives 143 - 100 + 2 =
        // 45 and joins, one at 144 does not.
        if (q.slaveId != id || q.regType != regType || q.entryCount >= kMaxEntries)
            continue;
        // The whole register must fit, not just its first word.
        if (add - q.startAddress + regWidth <= limit)
            return 1;
    }
    return 0;
}

// Copies the register's description and converts its limit texts and bit number once; an empty
// limit text leaves hasMax or hasMin false, so a limit of 0 can still be told from none.
requestEntry QDomParser::makeEntry(const structTable &reg, int wordOffset)
{
    requestEntry e;
    e.dataType = reg.dataType;
    e.wordOffset = wordOffset;
    e.max = reg.max;
    e.min = reg.min;
    e.offsetadd = reg.offsetadd;
    e.zero = reg.zero;
    e.k = reg.k;
    e.index = reg.index;
    e.hasMax = !reg.max.isEmpty();
    e.maxValue = toDouble(reg.max);
    e.hasMin = !reg.min.isEmpty();
    e.minValue = toDouble(reg.min);
    e.bit = toInt(reg.offsetadd);
    return e;
}

bool QDomParser::newReg(const structTable &reg, int width)
{
    // Past kMaxRequests the register is dropped with a warning rather than growing the table.
    if (requestList.size() >= kMaxRequests) {
        qWarning("more than %d read requests: slave %d address %d (item %d) is not polled", kMaxRequests,
                 reg.id, reg.add, reg.index);
        return false;
    }
    structReg q;
    q.slaveId = reg.id;
    q.regType = reg.regType;
    // The request starts at the register's own address with its width as quantity, so its single
    // entry has offset 0.
    q.startAddress = reg.add;
    q.quantity = width;
    q.lastAddress = reg.add + width - 1;
    q.entryCount = 1;
    q.entries.append(makeEntry(reg, 0));
    requestList.append(q);
    return true;
}

void QDomParser::insertReg(const structTable &reg, int width, int target)
{
    // Does nothing for a target outside the table or a full request; judgeReg has already excluded
    // both when its result is used.
    if (target < 0 || target >= requestList.size())
        return;
    structReg &q = requestList[target];
    if (q.entryCount >= kMaxEntries)
        return;
    // A narrower register at a repeated address must not shrink what the request reads.
    q.quantity = qMax(q.quantity, reg.add + width - q.startAddress);
    // lastAddress and entryCount are rederived from quantity and the list, so they stay
    // consistent. Example: a request at 100 with quantity 2 taking a two-register value at 110
    // grows to 110 + 2 - 100 = 12, last address 111.
    q.lastAddress = q.startAddress + q.quantity - 1;
    q.entries.append(makeEntry(reg, reg.add - q.startAddress));
    q.entryCount = q.entries.size();
}

void QDomParser::buildRequests()
{
    // Sorts the whole readTable in place, so its order afterwards is by address.
    tidy(readTable.size());
    for (const structTable &reg : std::as_const(readTable)) {
        int width = widthOf(reg.dataType);
        // A value whose last register would pass 65535, such as a four-register type at 65534, is
        // skipped; only its first address was checked when reading.
        if (reg.add < 0 || reg.add + width > kAddressSpace) {
            qWarning("slave %d address %d (item %d) reaches beyond the last address; not polled", reg.id,
                     reg.add, reg.index);
            continue;
        }
        // judgeReg's side results regWidth and mergeTarget are used at once, before another call
        // can overwrite them.
        if (judgeReg(reg.id, reg.add, reg.dataType, reg.regType))
            insertReg(reg, regWidth, mergeTarget);
        else
            newReg(reg, regWidth);
    }
}

// Frames and reply lengths are computed only here, so a request added or widened after this call
// keeps outdated ones.
void QDomParser::initRequestReg()
{
    for (structReg &q : requestList) {
        // A bit read answers with address, function, byte count, (quantity + 7) / 8 data bytes and
        // two CRC bytes, so 10 coils give 5 + 2 = 7 bytes; a register read carries two bytes per
        // register, so 10 registers give 25.
        if (q.regType == 1 || q.regType == 2)
            q.replyLength = 5 + (q.quantity + 7) / 8;
        else
            q.replyLength = 2 * q.quantity + 5;
        unsigned char *f = q.requestFrame;
        f[0] = static_cast<unsigned char>(q.slaveId & 0xFF);
        // The register type code doubles as the read function code 1 to 4.
        f[1] = q.regType;
        f[2] = static_cast<unsigned char>((q.startAddress >> 8) & 0xFF);
        f[3] = static_cast<unsigned char>(q.startAddress & 0xFF);
        f[4] = static_cast<unsigned char>((q.quantity >> 8) & 0xFF);
        f[5] = static_cast<unsigned char>(q.quantity & 0xFF);
        unsigned short crc = CRC16(f, 6);
        // The high byte of the CRC16 result is sent first.
        f[6] = static_cast<unsigned char>(crc >> 8);
        f[7] = static_cast<unsigned char>(crc & 0xFF);
    }
}

unsigned short QDomParser::CRC16(const unsigned char *data, unsigned short length) const
{
    // The length arrives narrowed to unsigned short.
    return mbcrc::crc16(data, length);
}
