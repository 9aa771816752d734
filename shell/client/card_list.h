// The controller cards the server offers: its "Drivers" list, as "lscard" shows it and "switch"
// picks from it.
//
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <vector>

#include "shell/http/page_reply.h"

namespace zb::shell {

struct CardEntry {
  int id = 0;       // the driver's ordinal; the card's controller index is id - 1
  int id2 = 0;
  int did = 0;      // the SCSI port, sent as "switchid"
  int count = 0;
  bool active = false;
  std::string name;     // the driver name, sent as "switchname"
  std::string display;  // the element's text, shown by "lscard"
};

// The "DriverName" elements of the reply's "Drivers" block, in order. An element without one of
// the attributes id, id2, count, did (decimal numbers) and name (not empty) is left out. *found
// tells whether the reply had a "Drivers" block at all.
std::vector<CardEntry> ParseCardList(const zb::client::PageReply& reply, bool* found = nullptr);

// The command path for a card list: "/<id - 1>/cli.cgi" of the first active card, "/0/cli.cgi"
// when none is active.
std::string CommandPath(const std::vector<CardEntry>& cards);

// The "lscard" table: a header, a rule of 65 '-', and one row per card with its position, its
// text and "Active" or "Inactive".
std::string FormatCardList(const std::vector<CardEntry>& cards);

}  // namespace zb::shell
