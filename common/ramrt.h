// The real-time memory: the System V segment through which the gateway, the field
// drivers and the alarm-record producer meet. The layout is an interface between
// separately built programs, so every field is addressed at its fixed offset.
#ifndef RAMRT_H
#define RAMRT_H

#include <QByteArray>
#include <QString>
#include <sys/types.h>

// Segment layout, offsets from the segment start.
namespace ramlayout {
constexpr int kSegmentSize = 70000;
constexpr int kSysItemCount = 200;      // doubles at 8 x k
constexpr int kAlarmReadySysItem = 193; // offset 1544
constexpr int kDataArea = 1600;         // ramCreated; QRamRT addresses relative to here
constexpr int kItemCount = 4000;
constexpr int kItemTable = 1608;        // item i at 1608 + 16 x i
constexpr int kItemSize = 16;
constexpr int kKcFlag = 65608;
constexpr int kKcTarget = 65612;
constexpr int kKcText = 65616;
constexpr int kTextSize = 200;          // every text field and text block
constexpr int kStructNum = 65816;
constexpr int kStructBlocks = 65820;
constexpr int kStructUpNum = 66820;
constexpr int kStructUpBlocks = 66824;
constexpr int kStructDownNum = 67824;
constexpr int kStructDownProgId = 67828;
constexpr int kStructDownBlocks = 67832;
constexpr int kBlockCount = 5;
} // namespace ramlayout

class QRamRT
{
public:
    QRamRT();
    virtual ~QRamRT(); // detaches; the segment itself stays for the other programs

    QRamRT(const QRamRT &) = delete;
    QRamRT &operator=(const QRamRT &) = delete;

    // Creates the segment when absent and attaches to it. The key comes from
    // MX_RAM_KEY (default 0x4F5A6556).
    bool CreateRam(int count);
    bool isAttached() const { return attached; }

    // Items 0..3999. The memory number is kept for the callers' sake; there is one memory.
    double GetItemValue(int mem, int i) const;
    void SetItemValue(int mem, int i, double v);
    // Pointer to the item's value (read it with GetItemValue for an untorn value).
    double *GetItem(int mem, int i);
    int GetItemChangeState(int mem, int i) const;
    void SetDataState(int mem, int i, bool dataState, bool changeState);

    // Control-command area. The flag is published after the target and text.
    int GetKcFlag(int mem) const;
    void SetKcFlag(int mem, int v);
    // Pointer to kcTarget; kcText follows 4 bytes later. Null when not attached.
    char *GetKcData(int mem);
    int GetKcTarget(int mem) const;
    // kcText read within its 200 bytes, without the terminating NUL.
    QByteArray GetKcText(int mem) const;
    // Text converted to Latin-1 and cut to 199 bytes so its NUL always fits.
    void SetKcData(int mem, int target, const QString &text);
    void SetKcClear(int mem, int v);

    // Alarm text blocks 0..4.
    void SetStructNum(int n);
    int GetStructNum() const;
    void SetStruct(int b, const char *text);
    const char *GetStruct(int b) const;
    QByteArray GetStructText(int b) const; // bounded to 200 bytes, NUL or not

    void SetStructUpNum(int n);
    int GetStructUpNum() const;
    void SetStructUp(int b, const char *text);
    const char *GetStructUp(int b) const;

    void SetStructDownNum(int progId, int n);
    int GetStructDownNum() const;
    int GetStructDownProgId() const;
    void SetStructDown(int b, const char *text);
    const char *GetStructDown(int b) const;

    // System items 0..199, addressed from the segment start.
    double GetSysItem(int k) const;
    void SetSysItem(int k, double v);
    // alarmReady (system item 193): read with acquire ordering, so the blocks and
    // structNum written before it are seen; cleared with release ordering after
    // structNum has been emptied.
    double GetAlarmReady() const;
    void SetAlarmReady(double v);

    // Removes the segment of the configured key (tools and tests only).
    static bool RemoveRam();

private:
    unsigned char *at(int offset) const { return segment + offset; }
    int loadInt(int offset) const;
    void storeInt(int offset, int v);
    void writeText(int offset, const char *text, int textLen);
    QByteArray readText(int offset) const;
    static bool blockInRange(int b) { return b >= 0 && b < ramlayout::kBlockCount; }
    static bool itemInRange(int i) { return i >= 0 && i < ramlayout::kItemCount; }

    int shmId;
    bool attached;
    unsigned char *dataArea;
    unsigned char *segment;
};

#endif
