// SSD caches of a controller: the driver's cache capabilities, attaching a cache built from SSDs
// to an array, the list of caches (also those whose array is gone) and their removal.
//
// A controller supports caches when its scenario object has "ssd_cache" (see
// nvlio/scenarios/README.md). Its caches live in Machine::device_state["ssd-cache/<controller>"]:
// the limits from the scenario and one entry per cache (id, array, policy, capacity, SSDs, dirty
// pages, the simulated time a deferred removal was asked). Each cache holds an extent of its share
// on every one of its SSDs, under the cache's id, so the SSDs' free space and array ids follow. A write-back
// cache ("optimized", policy 2) holds dirty pages: its removal is deferred and takes effect
// kFlushMs of simulated time later (its extents are released by the next cache call that may
// write); a read cache ("accelerated", policy 1) is removed at once.
//
// nvl_get_device_info_v4 answers a cache's own id with the record of an array of its SSDs (JBOD
// over one, RAID 0 over more) named "Array As Cache"; it is no logical device of the driver.
//
// nvl_create_cc's controller argument is the controller's number, its index + 1.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "nvlio/sim/devices/sim_device.h"
#include "nvlio/sim_engine.h"
#include "nvlio/sim_internal.h"

namespace nvlsim {

namespace {

using nlohmann::json;

constexpr uint64_t kFlushMs = 60000;      // simulated time a deferred removal takes
constexpr uint32_t kPageSize = 65536;     // bytes per cache page
constexpr uint32_t kFirstCacheId = 0xCC000001u;
constexpr int kMaxCacheDisks = 64;
constexpr char kCacheArrayName[] = "Array As Cache";  // the name a cache's own record carries
constexpr uint8_t kCacheBlockShift = 7;               // 64 KiB stripe blocks over its SSDs
static_assert(sizeof kCacheArrayName - 1 <= sizeof NvlArrayInfoPart::name);

std::string Key(int controller) { return "ssd-cache/" + std::to_string(controller); }

uint64_t Sectors(const json& j, const char* gb, uint64_t fallback) {
  if (!j.contains(gb)) return fallback;
  const json& v = j.at(gb);
  if (!v.is_number() || v.get<double>() < 0) throw std::runtime_error(std::string("ssd_cache.") + gb + " is not a number");
  return static_cast<uint64_t>(v.get<double>() * 1e9 / 512);
}

// Gone: a deferred removal whose flush time has passed.
bool Gone(const json& cache, uint64_t now) {
  const uint64_t asked = cache.value("removal_ms", uint64_t{0});
  return cache.value("removing", false) && now >= asked + kFlushMs;
}

// Every array id of the array and its parts.
bool HoldsDisk(const Machine& m, const Array& a, uint32_t disk) {
  for (uint32_t id : a.members) {
    if (id == disk) return true;
    if (const Array* part = m.FindArray(id); part && part->parent == a.id && HoldsDisk(m, *part, disk)) return true;
  }
  return false;
}

class SsdCacheDevice : public SimDevice {
 public:
  const char* Kind() const override { return "ssd-cache"; }

  void FromScenarioController(const json& jc, Machine& m, int c) override {
    if (!jc.contains("ssd_cache")) return;
    const json& j = jc.at("ssd_cache");
    if (!j.is_object()) throw std::runtime_error("ssd_cache is not an object");
    json state;
    const int max = j.value("max_caches", 4);
    if (max < 1 || max > 64) throw std::runtime_error("ssd_cache.max_caches must be 1..64");
    state["max_caches"] = max;
    state["min"] = Sectors(j, "min_capacity_gb", 1000000000ull / 512);      // 1 GB
    state["max"] = Sectors(j, "max_capacity_gb", 1000000000000ull / 512);   // 1000 GB
    if (state["min"].get<uint64_t>() > state["max"].get<uint64_t>())
      throw std::runtime_error("ssd_cache: the smallest capacity is above the largest");
    state["caches"] = json::array();
    state["next_id"] = kFirstCacheId;
    m.device_state[Key(c)] = state;
  }

  bool OwnsExtent(const Machine& m, uint32_t id) const override { return CacheIdTaken(m, id); }

  // An SSD lists the caches it holds among its array ids, after its arrays.
  void DiskRecord(const Machine& m, const Disk& d, NvlDeviceInfoV4* out) const override {
    for (const Extent& e : d.extents) {
      if (!CacheIdTaken(m, e.array)) continue;
      for (size_t i = 0; i < 8; ++i) {
        const uint32_t slot = out->disk.array_ids[i];
        if (slot == e.array) break;
        if (!NVL_ID_VALID(slot)) {
          out->disk.array_ids[i] = e.array;
          break;
        }
      }
    }
  }

  // A deferred removal ends with the clock.
  bool MovesWithTime(const Machine& m) const override {
    for (const auto& [key, state] : m.device_state) {
      if (key.rfind("ssd-cache/", 0) != 0 || !state.contains("caches")) continue;
      for (const json& cache : state.at("caches"))
        if (cache.value("removing", false)) return true;
    }
    return false;
  }

  // A cache answers its own id as an array of its SSDs: JBOD over one SSD, RAID 0 over more, named
  // "Array As Cache", seen by no operating system and part of no array. A cache whose deferred
  // removal has ended is gone.
  bool DeviceRecord(const Machine& m, int inst, uint32_t id, uint64_t now, NvlDeviceInfoV4* out) const override {
    if (inst < 0 || static_cast<size_t>(inst) >= m.instances.size()) return false;
    for (int c : m.instances[static_cast<size_t>(inst)].controllers) {
      const json* state = State(m, c);
      if (!state) continue;
      for (const json& cache : state->at("caches")) {
        if (cache.at("id").get<uint32_t>() != id || Gone(cache, now)) continue;
        const json& disks = cache.at("disks");
        out->kind = NVL_KIND_ARRAY;
        out->os_bus = 255;
        out->os_target = 255;
        out->capacity = cache.at("capacity").get<uint64_t>();
        out->parent_id = NVL_ID_INVALID;
        NvlArrayInfoPart& p = out->array;
        std::memcpy(p.name, kCacheArrayName, sizeof kCacheArrayName - 1);
        p.raid_type = static_cast<uint8_t>(disks.size() == 1 ? NVL_RAID_JBOD : NVL_RAID_0);
        p.block_shift = kCacheBlockShift;
        p.member_count = static_cast<uint8_t>(std::min<size_t>(disks.size(), kMaxCacheDisks));
        for (size_t i = 0; i < p.member_count; ++i) p.members[i] = disks[i].get<uint32_t>();
        return true;
      }
    }
    return false;
  }

  bool Check(const Machine& m, std::string* why) const override {
    for (const auto& [key, state] : m.device_state) {
      if (key.rfind("ssd-cache/", 0) != 0) continue;
      if (!state.is_object() || !state.contains("caches") || !state.at("caches").is_array()) {
        if (why) *why = key + " is not a cache list";
        return false;
      }
    }
    return true;
  }

  Answer CacheCapabilities(CallContext& ctx, NvlDriverCapabilitiesCc* caps, int* status) override {
    for (int c : ctx.m.instances[static_cast<size_t>(ctx.instance)].controllers) {
      const json* state = State(ctx.m, c);
      if (!state) continue;
      std::memset(caps, 0, sizeof *caps);
      caps->max_caches = state->at("max_caches").get<uint32_t>();
      caps->min_capacity = state->at("min").get<uint64_t>();
      caps->max_capacity = state->at("max").get<uint64_t>();
      *status = 0;
      return Answer::Done;
    }
    return Answer::NotMine;
  }

  void ListCaches(CallContext& ctx, std::vector<NvlCcsInfo>& out) override {
    for (int c : ctx.m.instances[static_cast<size_t>(ctx.instance)].controllers) {
      const json* state = State(ctx.m, c);
      if (!state) continue;
      for (const json& cache : state->at("caches")) {
        if (Gone(cache, ctx.now)) continue;
        NvlCcsInfo info;
        std::memset(&info, 0, sizeof info);
        info.policy = cache.at("policy").get<uint8_t>();
        info.array_id = cache.at("array").get<uint32_t>();  // also when that array is gone
        info.cache_id = cache.at("id").get<uint32_t>();
        info.page_size = kPageSize;
        info.page_count = static_cast<uint32_t>(cache.at("capacity").get<uint64_t>() * 512 / kPageSize);
        info.dirty_pages = cache.value("removing", false) ? DirtyLeft(cache, ctx.now) : cache.at("dirty").get<uint32_t>();
        info.state = cache.value("removing", false) ? 1 : 0;
        out.push_back(info);
      }
    }
  }

  Answer CreateCache(CallContext& ctx, int number, NvlCreateCcParams* p, int* status) override {
    const auto& list = ctx.m.instances[static_cast<size_t>(ctx.instance)].controllers;
    if (number < 1 || number > static_cast<int>(list.size())) return Answer::NotMine;
    const int c = list[static_cast<size_t>(number - 1)];
    json* state = State(ctx.m, c);
    if (!state) return Answer::NotMine;
    *status = -1;
    if (!ctx.writable) return Answer::Done;
    Purge(ctx);
    state = State(ctx.m, c);
    // The array: of this controller, top level, of a level that takes a cache, without one yet.
    const Array* a = ctx.m.FindArray(p->array_id);
    if (!a || !ArrayVisible(ctx.m, *a, ctx.instance) || a->controller != c || NVL_ID_VALID(a->parent) ||
        IsTransformTarget(*a) || a->raid_type == NVL_RAID_JBOD)
      return Answer::Done;
    if (ArrayStateWord(ctx.m, *a, ctx.now) & NVL_ARRAY_DISABLED) return Answer::Done;
    json& caches = state->at("caches");
    int live = 0;
    for (const json& cache : caches) {
      if (Gone(cache, ctx.now)) continue;
      ++live;
      if (cache.at("array").get<uint32_t>() == a->id) return Answer::Done;  // one cache per array
    }
    if (live >= state->at("max_caches").get<int>()) return Answer::Done;
    // The SSDs: 1 to 64, present, not failed, not spares, not in the array, each once.
    const int n = p->disk_count;
    if (n < 1 || n > kMaxCacheDisks) return Answer::Done;
    std::vector<uint32_t> disks;
    for (int i = 0; i < n; ++i) {
      const uint32_t id = p->disk_ids[i];
      const Disk* d = ctx.m.FindDisk(id);
      if (!d || !DiskVisible(ctx.m, *d, ctx.instance) || !d->ssd || d->failed || d->spare || d->controller != c)
        return Answer::Done;
      if (HoldsDisk(ctx.m, *a, id) || std::count(disks.begin(), disks.end(), id) != 0) return Answer::Done;
      disks.push_back(id);
    }
    // The size: within the limits, and room on every SSD for its share.
    const uint64_t capacity = p->capacity;
    if (capacity < state->at("min").get<uint64_t>() || capacity > state->at("max").get<uint64_t>()) return Answer::Done;
    uint64_t share = (capacity + static_cast<uint64_t>(n) - 1) / static_cast<uint64_t>(n);
    share = (share + kSectorAlign - 1) / kSectorAlign * kSectorAlign;
    for (uint32_t id : disks) {
      const Disk* d = ctx.m.FindDisk(id);
      if (DiskLargestFree(*d) < share || d->extents.size() >= 8) return Answer::Done;
    }
    uint32_t cacheId = state->at("next_id").get<uint32_t>();
    while (!NVL_ID_VALID(cacheId) || ctx.m.FindArray(cacheId) || ctx.m.FindDisk(cacheId) || CacheIdTaken(ctx.m, cacheId))
      ++cacheId;
    const uint8_t policy = p->policy == 2 ? 2 : 1;
    json cache;
    cache["id"] = cacheId;
    cache["array"] = a->id;
    cache["policy"] = policy;
    cache["capacity"] = capacity;
    cache["disks"] = disks;
    cache["share"] = share;
    // A write-back cache holds dirty data for its array from the start.
    cache["dirty"] = policy == 2 ? static_cast<uint32_t>(capacity * 512 / kPageSize / 8 + 1) : 0u;
    for (uint32_t id : disks) AllocateExtent(*ctx.m.FindDisk(id), cacheId, share);
    caches.push_back(cache);
    state->at("next_id") = cacheId + 1;
    ctx.changed = true;
    *status = 0;
    return Answer::Done;
  }

  Answer DeleteCache(CallContext& ctx, uint32_t id, int* status) override {
    for (int c : ctx.m.instances[static_cast<size_t>(ctx.instance)].controllers) {
      json* state = State(ctx.m, c);
      if (!state) continue;
      json& caches = state->at("caches");
      for (size_t i = 0; i < caches.size(); ++i) {
        json& cache = caches[i];
        if (cache.at("id").get<uint32_t>() != id && cache.at("array").get<uint32_t>() != id) continue;
        if (!ctx.writable) return Answer::NotMine;
        if (Gone(cache, ctx.now)) {
          Release(ctx.m, cache);
          caches.erase(caches.begin() + static_cast<long>(i));
          ctx.changed = true;
          *status = 0;
          return Answer::Done;
        }
        if (cache.at("dirty").get<uint32_t>() > 0) {
          if (!cache.value("removing", false)) {
            cache["removing"] = true;
            cache["removal_ms"] = ctx.now;
            ctx.changed = true;
          }
          *status = 1;  // deferred: the cache goes once its data reached the array
          return Answer::Done;
        }
        Release(ctx.m, cache);
        caches.erase(caches.begin() + static_cast<long>(i));
        ctx.changed = true;
        *status = 0;
        return Answer::Done;
      }
    }
    return Answer::NotMine;
  }

  void Describe(const Machine& m, int c, std::string& out) const override {
    const auto it = m.device_state.find(Key(c));
    if (it == m.device_state.end()) return;
    for (const json& cache : it->second.at("caches")) {
      char line[200];
      std::snprintf(line, sizeof line, "    ssd-cache 0x%x for array 0x%x policy %u %.1f GB on %zu SSD(s)%s\n",
                    cache.at("id").get<uint32_t>(), cache.at("array").get<uint32_t>(), cache.at("policy").get<unsigned>(),
                    static_cast<double>(cache.at("capacity").get<uint64_t>()) * 512 / 1e9, cache.at("disks").size(),
                    cache.value("removing", false) ? " (removing)" : "");
      out += line;
    }
  }

 private:
  static json* State(Machine& m, int c) {
    auto it = m.device_state.find(Key(c));
    return it == m.device_state.end() ? nullptr : &it->second;
  }
  static const json* State(const Machine& m, int c) {
    auto it = m.device_state.find(Key(c));
    return it == m.device_state.end() ? nullptr : &it->second;
  }
  // The SSD space of a cache goes back to its disks.
  static void Release(Machine& m, const json& cache) {
    const uint32_t id = cache.at("id").get<uint32_t>();
    for (const json& d : cache.at("disks"))
      if (Disk* disk = m.FindDisk(d.get<uint32_t>())) ReleaseExtent(*disk, id);
  }
  // Drops the caches whose deferred removal has ended.
  static void Purge(CallContext& ctx) {
    for (auto& [key, state] : ctx.m.device_state) {
      if (key.rfind("ssd-cache/", 0) != 0) continue;
      json& caches = state.at("caches");
      for (size_t i = 0; i < caches.size();) {
        if (Gone(caches[i], ctx.now)) {
          Release(ctx.m, caches[i]);
          caches.erase(caches.begin() + static_cast<long>(i));
          ctx.changed = true;
        } else {
          ++i;
        }
      }
    }
  }
  static bool CacheIdTaken(const Machine& m, uint32_t id) {
    for (const auto& [key, state] : m.device_state) {
      if (key.rfind("ssd-cache/", 0) != 0) continue;
      for (const json& cache : state.at("caches"))
        if (cache.at("id").get<uint32_t>() == id) return true;
    }
    return false;
  }
  // Dirty pages left of a removal under way: they drain evenly over the flush time.
  static uint32_t DirtyLeft(const json& cache, uint64_t now) {
    const uint64_t dirty = cache.at("dirty").get<uint32_t>();
    const uint64_t since = now - std::min(now, cache.value("removal_ms", uint64_t{0}));
    if (since >= kFlushMs) return 0;
    return static_cast<uint32_t>(dirty * (kFlushMs - since) / kFlushMs);
  }
};

}  // namespace

SimDevice* NewSsdCache() { return new SsdCacheDevice; }

}  // namespace nvlsim
