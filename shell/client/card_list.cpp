/*
 * Turns the server's XML list of controller cards into records, and those records into the path
 * commands are sent to and a printable table. ParseCardList comes first and drops incomplete
 * elements; the other two functions work only on its result. They keep no state, so a changed
 * active card shows only after a new reply is parsed.
 */
#include "shell/client/card_list.h"

#include <cstdio>

namespace zb::shell {
namespace {

// The attribute as a decimal number; false when it is missing, empty or not a number.
bool IntAttribute(const tinyxml2::XMLElement* e, const char* name, int* out) {
  const char* text = e->Attribute(name);
  if (!text || !*text) return false;
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  // Text after the digits, as in "12x", is refused, while strtol itself accepts leading blanks and
  // a sign.
  if (*end != '\0' || v < -2147483647L || v > 2147483647L) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

std::vector<CardEntry> ParseCardList(const zb::client::PageReply& reply, bool* found) {
  std::vector<CardEntry> cards;
  const tinyxml2::XMLElement* drivers = reply.Root() ? reply.Root()->FirstChildElement("Drivers") : nullptr;
  // Set before the early return, so a caller can tell a missing block from an empty one.
  if (found) *found = drivers != nullptr;
  if (!drivers) return cards;
  for (const tinyxml2::XMLElement* e = drivers->FirstChildElement("DriverName"); e;
       e = e->NextSiblingElement("DriverName")) {
    CardEntry card;
    const char* name = e->Attribute("name");
    if (!IntAttribute(e, "id", &card.id) || !IntAttribute(e, "id2", &card.id2) ||
        !IntAttribute(e, "count", &card.count) || !IntAttribute(e, "did", &card.did) || !name || !*name) {
      continue;
    }
    card.name = name;
    // Only the attribute's presence counts: active="0" also marks the card active.
    card.active = e->Attribute("active") != nullptr;
    card.display = zb::client::TrimBlanks(zb::client::ElementText(e));
    cards.push_back(card);
  }
  return cards;
}

std::string CommandPath(const std::vector<CardEntry>& cards) {
  for (const CardEntry& c : cards) {
    if (c.active) return "/" + std::to_string(c.id - 1) + "/cli.cgi";
  }
  return "/0/cli.cgi";
}

std::string FormatCardList(const std::vector<CardEntry>& cards) {
  char line[512];
  snprintf(line, sizeof line, "%-10s\t%-35s\t%-10s\n", "CARD_ID", "NAME", "ACTIVED");
  std::string text = line;
  text += std::string(65, '-') + "\n";
  for (size_t i = 0; i < cards.size(); ++i) {
    // The first column is the position in the list from 0, not the card's id.
    snprintf(line, sizeof line, "%-10d\t%-35s\t%-10s\n", static_cast<int>(i), cards[i].display.c_str(),
             cards[i].active ? "Active" : "Inactive");
    text += line;
  }
  return text;
}

}  // namespace zb::shell
