/* BAYCTL: the enclosure script library. It reads a script file ("bayctl.conf") that describes an
 * enclosure processor as a list of properties with scripts that read and write them over I2C,
 * plus directive scripts for start, stop, periodic reset, slot status and a refresh before every
 * query. The server starts it once, pushes slot status to it, polls its properties and writes them.
 *
 * Every export takes the library's own lock, so calls from several threads are serialised; the
 * server still makes them under its enclosure-library lock. Before nvl_bayctl_init has returned 0
 * the other calls do nothing harmful: listing gives 0, writes and value names -1. */
#ifndef BAYCTL_H
#define BAYCTL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
/* One enclosure property as nvl_bayctl_get_properties fills it (56 bytes). */
typedef struct EnclosureProperty {
  char name[32];
  uint32_t id;        /* property index in the low byte, instance above it */
  uint32_t readonly;  /* 1 when the property has no write expression */
  int32_t value;
  uint32_t type;      /* 0 a number, 1 one of the value names low..high, 2 a set of bits */
  int32_t low;
  int32_t high;
} EnclosureProperty;
#pragma pack(pop)

/* Loads the script file (null or empty: "bayctl.conf" in the current folder), parses every script
 * of it, runs ".init" and then ".reset-interval". -2: the file cannot be opened; -1: a line is
 * malformed, a script does not parse or ".init" fails (the reason, "<file>:<line>:<column>: <why>",
 * goes to standard error and to nvl_bayctl_get_last_error); 0: ready. A second call first frees
 * what the first loaded. */
int nvl_bayctl_init(const char* path);
/* Runs ".exit" (result ignored) and frees what init loaded. Always 0. */
int nvl_bayctl_deinit(void);
/* Calls off the scripts' waits, for a quick stop: a sleep under way ends at once and fails its
 * script, and so does every later sleep (scripts without sleeps run
 * as before), ".exit" included, until nvl_bayctl_deinit has returned. Takes no lock: call it from
 * any thread, also while another call runs. Always 0.
 *
 * Time budgets: each script of a property (loop, namearg, read) may run 5 s, and every call (a
 * listing, a write, a status report, init with its ".init" and ".reset-interval", deinit's
 * ".exit") 30 s for all its scripts; a script that would go over fails with its reason
 * ("over its time budget"). */
int nvl_bayctl_stop_waits(void);
/* Runs ".reset" when due, then ".apply" with $c, $s and $f bound to the arguments. Always 0. */
int nvl_bayctl_set_status(int controller, int slot, int status);
/* Runs ".reset" when due and ".getprop" (failure: 0), then fills at most max records, one per
 * instance of every property with a read script, in file order; returns their number. A read
 * that fails fills the value with a filler that is not a reading: ask nvl_bayctl_get_read_error. */
int nvl_bayctl_get_properties(EnclosureProperty* out, int max);
/* Whether the last nvl_bayctl_get_properties read the value of the record with this id: 0 (read,
 * empty text), 1 (the read script failed; out holds "line <l>:<c>: <reason>"), -1 (not listed).
 * out is cut to fit len bytes with its terminating zero. */
int nvl_bayctl_get_read_error(int id, char* out, int len);
/* Why the last nvl_bayctl_init failed ("<file>:<line>:<column>: <reason>"), or an empty text after
 * a success; cut to fit len bytes. Always 0. */
int nvl_bayctl_get_last_error(char* out, int len);
/* The name of a value of the property of the id's low byte (for a bit set: of a bit number),
 * cut to fit len bytes with its terminating zero: 0, else -1 and an empty text. */
int nvl_bayctl_get_valuestring(int id, int value, char* out, int len);
/* Runs ".reset" when due and ".getprop" (failure: -1), then the write script of the property of the
 * id's low byte with $v = value and $i = id >> 8: 0, the script's error code, or -1 when there is
 * no such property or it is read-only. */
int nvl_bayctl_set_property(int id, int value);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(EnclosureProperty) == 56, "EnclosureProperty is 56 bytes");
static_assert(offsetof(EnclosureProperty, id) == 32, "id at 32");
static_assert(offsetof(EnclosureProperty, readonly) == 36, "readonly at 36");
static_assert(offsetof(EnclosureProperty, value) == 40, "value at 40");
static_assert(offsetof(EnclosureProperty, type) == 44, "type at 44");
static_assert(offsetof(EnclosureProperty, low) == 48, "low at 48");
static_assert(offsetof(EnclosureProperty, high) == 52, "high at 52");
#endif

#endif /* BAYCTL_H */
