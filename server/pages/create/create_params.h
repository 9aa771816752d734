// Turning the create-array form into the creation record the storage model takes. One parser per
// record layout, chosen by the driver's interface generation:
//   below 2: ParseCreateParamsV1, 2: ParseCreateParams (both NvlCreateArrayParams, at most
//   kMaxLegacyMembers members), 3 and above: ParseCreateParamsV3 (NvlCreateArrayParamsV3, at most
//   kMaxV3Members members).
// Each parser clears the record, fills it from the request's fields (arraytype, R5mem, arrayname,
// sectorsizeshift, blocksize, initmethod, cache, disk_cache, check_<n>, capacity) and the model's
// capability flags, and returns true; on the first problem it assigns one of the texts below to
// `error` and returns false (the record must then not be used). Nothing reaches the driver.
// Threads: a web connection thread under the dispatch lock (reads RaidSystem::GetInstance()).
#pragma once

#include <cstdint>
#include <string>

#include "nvlio/nvlio.h"

namespace zb {

class HttpRequest;

inline constexpr const char* kParameterErrorText = "Parameter error.";
inline constexpr const char* kInvalidCapacityText = "Invalid capacity value.";
inline constexpr const char* kGroupMultipleText =
    "Number of selected disks must be multiple of number of RAID 5 member disks.";

// Members a record of each layout may carry.
inline constexpr int kMaxLegacyMembers = 16;
inline constexpr int kMaxV3Members = 64;
// Disks per RAID 5 group of a RAID 5/0: the group size shares a byte with the block-size code.
inline constexpr int kMinRaid5Group = 2;
inline constexpr int kMaxRaid5Group = 15;

bool ParseCreateParamsV1(HttpRequest* request, NvlCreateArrayParams* params, std::string& error);
bool ParseCreateParams(HttpRequest* request, NvlCreateArrayParams* params, std::string& error);
bool ParseCreateParamsV3(HttpRequest* request, NvlCreateArrayParamsV3* params, std::string& error);

// A capacity text: trimmed "Maximum" gives 0 (the largest); otherwise decimal digits only, above 0
// and within 64 bits, in MB. False for anything else (the caller reports kInvalidCapacityText).
bool ParseCapacityText(std::string text, uint64_t* megabytes);

}  // namespace zb
