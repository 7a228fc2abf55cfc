// Handler of function code 0x09: the centre's control commands. A command is handed
// on through the real-time memory, either as a driver command in the control-command
// area or as values written straight into items or system items. Nothing is sent back.
#ifndef G_09_H
#define G_09_H

#include "controlcmd.h"
#include "domparser.h"
#include "g_define.h"
#include "ramrt.h"

#include <QList>
#include <QObject>
#include <memory>

class G_09 : public QObject
{
    Q_OBJECT
public:
    explicit G_09(QObject *parent = nullptr);
    ~G_09() override;

    // Called by the receive path with the whole frame, 0x68 .. 0x16.
    void recvControllComand(unsigned char *frame, int length);

    // True when some variable of some report group has this item index (relate
    // variables do not count).
    bool verifyInfoAddrAvaliable(int item) const;

    // Configuration, assigned by the central object at start-up.
    QDomParser *parser = nullptr;

private:
    void runDriverCommand();
    void runSetItemValues();
    void runSetSystemItems();

    QList<ControllOrder> orderList; // orders of the command being processed
    std::unique_ptr<QRamRT> ram;
    G_Define codec;
};

#endif
