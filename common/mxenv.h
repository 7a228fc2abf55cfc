// Runtime knobs shared by both programs.
//
// MX_ROOT      prefix of every fixed path (configuration, database, log, serial devices);
//              unset on the device.
// MX_RAM_KEY   System V key of the real-time memory, decimal or 0x-hex.
// MX_CLOCK_CMD program that receives the clock commands as its arguments.
#ifndef MXENV_H
#define MXENV_H

#include <QString>
#include <sys/types.h>

namespace mxenv {

// Key of the real-time memory on the device.
constexpr key_t kDefaultRamKey = 0x4F5A6556;

// The value of MX_ROOT, empty when unset.
QString root();

// An absolute device path ("/home/mxstor/...") placed under MX_ROOT.
QString path(const QString &absolutePath);

// Directory of the configuration files and the log.
QString configDir();

// The key of the real-time memory. Returns false (and leaves *key alone) when
// MX_RAM_KEY is set but is not a number: a mistyped key must never fall back to the
// device's own segment.
bool ramKey(key_t *key);

// Parses a decimal or 0x-hex key text. Pure; used by ramKey() and the tools.
bool parseKey(const QString &text, key_t *key);

// The value of MX_CLOCK_CMD, empty when unset.
QString clockCommand();

// The program name: the base name of argv[0], or the whole argv[0] when it has no "/".
QString programName(const char *argv0);

} // namespace mxenv

#endif
