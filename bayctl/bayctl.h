/* BAYCTL: the enclosure script library. The server starts it once, pushes slot status to it and
 * polls its properties. The library is not re-entrant: callers serialise every call, and call
 * nothing but nvl_bayctl_init until that has returned 0.
 *
 * This build carries the library's interface only: the script interpreter is not part of it yet,
 * so the library never becomes ready (nvl_bayctl_init answers -2 without a script file and -1
 * with one) and the other calls do nothing. */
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
  uint32_t type;      /* 2: the value is a set of bits */
  int32_t low;
  int32_t high;
} EnclosureProperty;
#pragma pack(pop)

/* Loads the script file (null or empty: "bayctl.conf" in the current folder) and runs ".init".
 * -2: the file cannot be opened; -1: a line is malformed or ".init" fails; 0: ready. */
int nvl_bayctl_init(const char* path);
/* Runs ".exit" and frees what init loaded. Always 0. */
int nvl_bayctl_deinit(void);
/* Runs ".apply" for one slot. Always 0. */
int nvl_bayctl_set_status(int controller, int slot, int status);
/* Fills at most max records; returns their number (0 when none). */
int nvl_bayctl_get_properties(EnclosureProperty* out, int max);
/* The value's text of a property with a string list: 0 and the text, else -1 and an empty text. */
int nvl_bayctl_get_valuestring(int id, int value, char* out, int len);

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
