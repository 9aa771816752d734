// Helpers of the global view page (WebGuiHandler::ShowGlobalView, declared with the handler).
#pragma once

#include <cstdint>
#include <string>

// The capacity text of a number of 512-byte sectors: bytes / 10,000,000 taken as a signed 32-bit
// number v, GB = v * 0.01; "%.2f TB" of GB * 0.001 above 1000 GB, else "%d GB".
std::string CapacityText(uint64_t sectors);

// The used share of `total` as the Freepercent text ("%d" of configured * 100 / total) and its rp
// attribute ("%.1f" of (configured * 1000 / total) * 0.1). False (and "0", no attribute) when total
// is 0.
bool UsedPercentText(uint64_t configured, uint64_t total, std::string* percent, std::string* rp);
