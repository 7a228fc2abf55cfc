/*
 * Gives typed access to the System V segment laid out in ramlayout. CreateRam takes the key,
 * creates or opens the segment, attaches it and sets the word at kDataArea to 1. Each accessor
 * first checks the attachment and the item, block or system-item index; when a check fails it
 * returns 0, null or an empty array, or does nothing. Numbers move with acquire loads and release
 * stores, and text fields are fixed 200-byte areas. The destructor only detaches.
 */
#include "ramrt.h"

#include "mxenv.h"

#include <cstdio>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>

using namespace ramlayout;

namespace {

// Values are written by one process while another reads them: every 8-byte value
// moves as one 64-bit access so a reader never sees half of an update. The offsets
// are 8-byte aligned (segment start is page aligned).
double loadDouble(const unsigned char *p)
{
    // Acquire pairs with the release in storeDouble, so a reader that sees the new bits also sees
    // what the writer stored before them. memcpy reinterprets the bits without aliasing them as a
    // double.
    quint64 bits = __atomic_load_n(reinterpret_cast<const quint64 *>(p), __ATOMIC_ACQUIRE);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

void storeDouble(unsigned char *p, double v)
{
    quint64 bits;
    std::memcpy(&bits, &v, sizeof bits);
    __atomic_store_n(reinterpret_cast<quint64 *>(p), bits, __ATOMIC_RELEASE);
}

} // namespace

QRamRT::QRamRT() : shmId(-1), attached(false), dataArea(nullptr), segment(nullptr) {}

QRamRT::~QRamRT()
{
    // This only detaches: the segment and its contents stay until it is removed, for example by
    // RemoveRam.
    if (attached)
        shmdt(segment);
}

bool QRamRT::CreateRam(int count)
{
    if (attached)
        return true;
    key_t key;
    if (!mxenv::ramKey(&key)) {
        std::fprintf(stderr, "MX_RAM_KEY is not a number\n");
        return false;
    }
    if (count < 1)
        count = 1;
    // IPC_CREAT opens the existing segment for this key, or creates one of 70000 x count bytes.
    // shmget fails when an existing segment is smaller than the size asked for.
    shmId = shmget(key, static_cast<size_t>(kSegmentSize) * count, IPC_CREAT | 0600);
    if (shmId < 0) {
        std::fprintf(stderr, "shmget error\n");
        attached = false;
        return false;
    }
    void *p = shmat(shmId, nullptr, 0);
    if (p == reinterpret_cast<void *>(-1)) {
        attached = false;
        return false;
    }
    segment = static_cast<unsigned char *>(p);
    dataArea = segment + kDataArea;
    storeInt(kDataArea, 1);
    attached = true;
    return true;
}

bool QRamRT::RemoveRam()
{
    key_t key;
    if (!mxenv::ramKey(&key))
        return false;
    // Size 0 only looks up an existing segment. When no segment has this key, the lookup gives -1
    // and the result is false.
    int id = shmget(key, 0, 0);
    if (id < 0)
        return false;
    return shmctl(id, IPC_RMID, nullptr) == 0;
}

int QRamRT::loadInt(int offset) const
{
    if (!attached)
        return 0;
    return __atomic_load_n(reinterpret_cast<const qint32 *>(at(offset)), __ATOMIC_ACQUIRE);
}

void QRamRT::storeInt(int offset, int v)
{
    __atomic_store_n(reinterpret_cast<qint32 *>(at(offset)), v, __ATOMIC_RELEASE);
}

void QRamRT::writeText(int offset, const char *text, int textLen)
{
    // Always leave room for the NUL: a reader in another program relies on it.
    int n = textLen < 0 ? 0 : textLen;
    // Example: 250 bytes in give 199 copied and one zero; 5 bytes give 5 copied and 195 zeros, so
    // the tail of a longer earlier text never shows.
    if (n > kTextSize - 1)
        n = kTextSize - 1;
    if (n > 0)
        std::memcpy(at(offset), text, static_cast<size_t>(n));
    std::memset(at(offset) + n, 0, static_cast<size_t>(kTextSize - n));
}

QByteArray QRamRT::readText(int offset) const
{
    const char *p = reinterpret_cast<const char *>(at(offset));
    const void *nul = std::memchr(p, 0, kTextSize);
    // With no NUL in the 200 bytes, all 200 are returned, so a field filled by another writer is
    // never read past its area.
    int n = nul ? static_cast<int>(static_cast<const char *>(nul) - p) : kTextSize;
    return QByteArray(p, n);
}

double QRamRT::GetItemValue(int, int i) const
{
    if (!attached || !itemInRange(i))
        return 0.0;
    // Item i starts at 1608 + 16 x i, so item 3999 ends at 65608, where kKcFlag begins. The mem
    // argument is ignored.
    return loadDouble(at(kItemTable + kItemSize * i));
}

void QRamRT::SetItemValue(int, int i, double v)
{
    if (!attached || !itemInRange(i))
        return;
    storeDouble(at(kItemTable + kItemSize * i), v);
}

double *QRamRT::GetItem(int, int i)
{
    if (!attached || !itemInRange(i))
        return nullptr;
    return reinterpret_cast<double *>(at(kItemTable + kItemSize * i));
}

int QRamRT::GetItemChangeState(int, int i) const
{
    if (!attached || !itemInRange(i))
        return 0;
    // In the 16-byte item, byte 10 holds the change state and byte 9 the data state, each 0 or 1.
    // These are plain byte accesses, not atomic ones.
    return at(kItemTable + kItemSize * i)[10];
}

void QRamRT::SetDataState(int, int i, bool dataState, bool changeState)
{
    if (!attached || !itemInRange(i))
        return;
    unsigned char *item = at(kItemTable + kItemSize * i);
    item[9] = dataState ? 1 : 0;
    item[10] = changeState ? 1 : 0;
}

int QRamRT::GetKcFlag(int) const
{
    return loadInt(kKcFlag);
}

void QRamRT::SetKcFlag(int, int v)
{
    if (attached)
        storeInt(kKcFlag, v);
}

char *QRamRT::GetKcData(int)
{
    return attached ? reinterpret_cast<char *>(at(kKcTarget)) : nullptr;
}

int QRamRT::GetKcTarget(int) const
{
    return loadInt(kKcTarget);
}

QByteArray QRamRT::GetKcText(int) const
{
    return attached ? readText(kKcText) : QByteArray();
}

void QRamRT::SetKcData(int, int target, const QString &text)
{
    if (!attached)
        return;
    QByteArray latin = text.toLatin1();
    // The target is stored before the text, and neither step touches kcFlag; raising the flag is
    // left to the caller.
    storeInt(kKcTarget, target);
    writeText(kKcText, latin.constData(), static_cast<int>(latin.size()));
}

void QRamRT::SetKcClear(int, int v)
{
    // Any nonzero v is ignored. Clearing resets the flag before blanking the text, and the target
    // keeps its last value.
    if (!attached || v != 0)
        return;
    storeInt(kKcFlag, 0);
    writeText(kKcText, "", 0);
}

void QRamRT::SetStructNum(int n)
{
    if (attached)
        storeInt(kStructNum, n);
}

int QRamRT::GetStructNum() const
{
    return loadInt(kStructNum);
}

void QRamRT::SetStruct(int b, const char *text)
{
    if (!attached || !blockInRange(b) || !text)
        return;
    // strnlen stops at 200, so an unterminated source is read only within one block's length.
    // writeText then keeps 199 bytes of it.
    writeText(kStructBlocks + kTextSize * b, text, static_cast<int>(strnlen(text, kTextSize)));
}

const char *QRamRT::GetStruct(int b) const
{
    if (!attached || !blockInRange(b))
        return nullptr;
    return reinterpret_cast<const char *>(at(kStructBlocks + kTextSize * b));
}

QByteArray QRamRT::GetStructText(int b) const
{
    if (!attached || !blockInRange(b))
        return QByteArray();
    return readText(kStructBlocks + kTextSize * b);
}

void QRamRT::SetStructUpNum(int n)
{
    if (attached)
        storeInt(kStructUpNum, n);
}

int QRamRT::GetStructUpNum() const
{
    return loadInt(kStructUpNum);
}

void QRamRT::SetStructUp(int b, const char *text)
{
    if (!attached || !blockInRange(b) || !text)
        return;
    writeText(kStructUpBlocks + kTextSize * b, text, static_cast<int>(strnlen(text, kTextSize)));
}

const char *QRamRT::GetStructUp(int b) const
{
    if (!attached || !blockInRange(b))
        return nullptr;
    return reinterpret_cast<const char *>(at(kStructUpBlocks + kTextSize * b));
}

void QRamRT::SetStructDownNum(int progId, int n)
{
    if (!attached)
        return;
    // The program id is stored before the count, so a reader that sees the new count with acquire
    // ordering also sees its id.
    storeInt(kStructDownProgId, progId);
    storeInt(kStructDownNum, n);
}

int QRamRT::GetStructDownNum() const
{
    return loadInt(kStructDownNum);
}

int QRamRT::GetStructDownProgId() const
{
    return loadInt(kStructDownProgId);
}

void QRamRT::SetStructDown(int b, const char *text)
{
    if (!attached || !blockInRange(b) || !text)
        return;
    writeText(kStructDownBlocks + kTextSize * b, text, static_cast<int>(strnlen(text, kTextSize)));
}

const char *QRamRT::GetStructDown(int b) const
{
    if (!attached || !blockInRange(b))
        return nullptr;
    return reinterpret_cast<const char *>(at(kStructDownBlocks + kTextSize * b));
}

double QRamRT::GetSysItem(int k) const
{
    if (!attached || k < 0 || k >= kSysItemCount)
        return 0.0;
    // System item k sits at 8 x k from the segment start. Item 193 is at 1544, and item 199 ends
    // at 1600, where the data area begins.
    return loadDouble(at(8 * k));
}

void QRamRT::SetSysItem(int k, double v)
{
    if (!attached || k < 0 || k >= kSysItemCount)
        return;
    storeDouble(at(8 * k), v);
}

double QRamRT::GetAlarmReady() const
{
    return GetSysItem(kAlarmReadySysItem);
}

void QRamRT::SetAlarmReady(double v)
{
    SetSysItem(kAlarmReadySysItem, v);
}
