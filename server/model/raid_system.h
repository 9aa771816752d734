// RaidSystem: the process-wide root of the storage model.
//
// One root is published at a time. Every user takes it from RaidSystem::GetInstance each time it
// starts a piece of work and never holds it, or any device pointer from it, across a call that may
// rebuild it.
//
// Ownership: the root owns its controllers, its disks and the arrays of its array table (which may
// also list disks, owned as disks). A root replaced by GetInstance stays alive while any thread
// still uses it: each thread keeps the root it was last handed until it asks again (or ends), and
// the old root is destroyed when the last thread lets go of it.
//
// Threads: GetInstance from any thread. Refresh rebuilds the tables in place; while it runs the root
// is busy and GetInstance waits. Threads that read the model outside the web GUI's dispatch lock
// (the monitor's progress sampling, workers) hold a SamplingScope while they walk it: a refresh
// waits until no scope is held, and no scope starts while a refresh runs. The thread that runs a
// refresh (or holds a scope) may use the root freely meanwhile. Holds are counted per root: a scope
// on one root never delays a refresh of another.
//
// No event may be posted while a SamplingScope is held: posting an event refreshes the model (the
// event hook), and that refresh would wait for the scope its own thread holds on another path.
// Workers (the disk check among them) collect what they must report, let the scope end, and post
// afterwards.
#pragma once

#include <atomic>
#include <cstdarg>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "nvlio/nvlio.h"
#include "platform/mutex.h"
#include "server/model/device_visitor.h"
#include "server/model/driver_capabilities.h"

namespace zb {

class StorageDevice;
class PhysicalDisk;
class RaidArray;
class RaidController;
struct EventRecord;
struct NotificationRecord;
struct ServerSettings;
struct MailSettings;
struct MailRecipient;
struct TaskRecord;

// Interface generation of a driver from its version: up to 0x01010000 -> 3; above it and below
// 0x02000000 -> 1; exactly 0x02000000 -> 2; above -> 3.
// The order is deliberate, not a slip: the drivers of the third interface number their versions
// afresh from 1.0, so 1.1 and below are the newest drivers while the rest of 1.x is the first
// interface, and 2.0 exactly is the second. Drivers in the field report these numbers; keep them.
int InterfaceGenerationOf(uint32_t version);

class RaidSystemTestAccess;

// What the driver's interface generation decides, worked out once where the model reads the
// generation (RaidSystem::ReadGeneration); nothing outside the model compares generation numbers.
// Variants of a function for one generation carry its suffix: V1 for the first interface only,
// V3 for the third-generation record (NvlCreateArrayParamsV3); no suffix for the rest.
struct DriverFeatures {
  // Generation 1: the pages' "old_" stylesheets, the first interface's array status words, member
  // and spare filters, create form and task ids; arrays cannot be transformed.
  bool interfaceV1 = true;
  // Generation 3 and above: creation, transformation and recovery with the third-generation
  // record, long notification records and the notification ring, the event page's drain.
  bool interfaceV3 = false;

  static DriverFeatures ForGeneration(int generation) {
    DriverFeatures f;
    f.interfaceV1 = generation < 2;
    f.interfaceV3 = generation >= 3;
    return f;
  }
};

class RaidSystem {
 public:
  // The current valid root, built when there is none or the published one was marked invalid; waits
  // while it is busy. Never null. Any thread.
  static RaidSystem* GetInstance();

  // Reads the driver's capabilities and builds the tables. When the capabilities cannot be read
  // the root is invalid and has no devices (GetInstance then builds a new one next time).
  RaidSystem();
  ~RaidSystem();
  RaidSystem(const RaidSystem&) = delete;
  RaidSystem& operator=(const RaidSystem&) = delete;

  // Rebuilds the device tables in place (after management operations). Returns 0. A root whose
  // tables were never built (its capabilities could not be read) is built in full instead.
  int Refresh();
  // The refresh of a page that reads the model: a refresh (as above) unless nothing changed since
  // the last build or refresh, which the driver's change stamp tells (any change of the machine by
  // any process, a driver event among them, and every operation of ours). Without a stamp, or
  // while the driver's answers move with time (background tasks), it always refreshes. Returns 0.
  int RefreshWhenChanged();
  // Marks the root invalid: the next GetInstance replaces it (driver lost or switched).
  void Invalidate() { valid.store(false); }
  // Saves the progress samples of every disk and array into the sample caches (waits, as a
  // refresh does, until no other thread samples). GetInstance calls it on a root it replaces, so
  // the new root's objects continue the estimates.
  void SaveAllProgressSamples();

  int EnumerateControllersAndDisks();
  int EnumerateArrays();

  // Lookups by id through maps; null when nothing matches.
  PhysicalDisk* FindDisk(uint32_t id) const;
  RaidController* FindController(int controllerIndex) const;
  PhysicalDisk* GetDisk(int listIndex) const;
  // Top-level arrays, the members of composite arrays and the transform targets (and their
  // members), in that order of precedence.
  RaidArray* FindArray(uint32_t id) const;
  RaidArray* FindArrayByKey(uint32_t key) const;

  // Stops the background tasks of member arrays of disabled composite arrays.
  void StopSubArrayTasks();
  void ComputeMemberCapacities();

  // Walkers.
  void VisitArrays(DeviceVisitor* visitor);
  void VisitControllerArrays(DeviceVisitor* visitor, int controllerIndex);
  void VisitDisks(DeviceVisitor* visitor);
  void VisitControllers(DeviceVisitor* visitor, int controllerIndex);

  // --- Operation results and events (server/model/operation_results.h does the work) ---
  // The management operations run on a page or command thread under the web GUI's dispatch lock;
  // PostEvent and PostNotification may also be called from the disk check and the enclosure code.

  // Formats the text (printf rules; null or empty format: empty text) into the last result
  // message, cut to 4,095 characters.
  void SetResultText(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // A copy of the last result message: the success text as well as the error text of the last
  // operation that set one.
  std::string GetResultText() const { return resultMessage; }
  // Appends an event (type 'I', 'W' or 'E'; controller index + 1, 0 for none; the text cut to 511
  // characters) to the event log and, while the web server runs, to the recent-event ring, whose
  // hook refreshes or rescans the model (so device pointers taken before the call are stale).
  // Returns the append result (0; -1 when the log refused it).
  static int PostEvent(uint8_t controller, char type, const char* text);
  // The same with a notification record (texts up to 4,096 characters) and the notification ring;
  // notifications do not refresh the model.
  static int PostNotification(uint8_t controller, char type, const char* text);
  // The event hook of the recent-event ring (called under the dispatch lock): an event with flag
  // 0x08 from a controller whose product name holds "4682" rescans, anything else refreshes.
  void OnEventRecord(const EventRecord* record);
  // Null device settings, the driver's rescan, then a refresh whose new objects start with empty
  // progress samples.
  void Rescan();
  // Device settings of 64 zero bytes (mask 0) for device id 0: the library's result.
  int SendNullDeviceSettings();
  // The server settings of the current driver instance; false with the result text
  // "Failed to get system configuration." when they cannot be read.
  bool GetSystemConfig(ServerSettings* out);
  // Stores the settings; the result text tells that a restart is needed (true) or that they could
  // not be stored (false).
  bool SetSystemConfig(const ServerSettings* in);
  // Deletes the event log: 0 (also when there was none), else non-zero with the result text
  // "Failed to clear event log!".
  int ClearEventLog();
  // The n-th newest event (0 newest) of the event log: 0, or non-zero when there is none.
  int GetEvent(EventRecord* out, int n);
  // The same read as a notification record (texts up to 4,096 characters).
  int GetNotification(NotificationRecord* out, int n);
  // --- Mail settings (server/model/raid_system_mail.cpp; the store is reached through the hooks of
  // server/model/mail_store_hooks.h, -1 while none is registered) ---
  // The n-th recipient in use: the store's result; no result text.
  int GetMailRecipient(MailRecipient* out, int n);
  // The SMTP settings; on failure the result text "Failed to get SMTP server information.".
  int GetSmtpSettings(MailSettings* out);
  // Stores the SMTP settings (ServerFlags::MailSettingsChanged on success); result text
  // "SMTP server setting has been saved." or "Failed to save SMTP server setting.".
  int SetSmtpSettings(MailSettings* in);
  // Adds (0), sets the mask (1) or name (2) of, or deletes (3) a recipient. On success
  // ServerFlags::MailSettingsChanged is set (the mail thread decides which events are still due: a
  // change while event mail works leaves the unsent ones due); on failure the result text of
  // SetRecipientErrorText.
  int ChangeMailRecipient(MailRecipient* recipient, int op);
  // Starts the test mail in the background (its result goes into the event log and the mail
  // status): kTestMailStarted (0) with the result text "Sending a test mail ... (its result
  // follows in the event log)"; kTestMailBusy (1) with "A test mail is
  // being sent already."; kTestMailFailed (-1) with "Failed to send mail.".
  int SendTestMail(MailRecipient* recipient);
  // "E-mail address already exists" for AddressExists, "Unknown error." for any other result.
  static void SetRecipientErrorText(int result, std::string* out);
  // --- Scheduled tasks (server/model/raid_system_task_store.cpp; the store is reached through the
  // hooks of server/model/task_forwarder_hooks.h, -1 while none is registered) ---
  // The n-th stored task with its target resolved: the store's result (0, or -1 when there is
  // none); no result text.
  int GetTask(TaskRecord* out, int n);
  // Adds (1), deletes (2) or modifies (3) a task: the store's result. On failure the result text
  // "Failed to new a task schedule.", "Failed to delete the task schedule." or "Failed to modify
  // the task schedule." (another op: no text); on success the text is left as it was.
  int ChangeTask(TaskRecord* task, int op);
  // Progress samples of every array of the array table (monitor thread, every fifth pass) and of
  // every disk; each holds a SamplingScope, so it waits while a refresh runs on another thread.
  void SampleArrayProgress();
  void SampleDiskProgress();

  // --- Management operations ---
  // Each runs on a page or command thread under the web GUI's dispatch lock, takes NVLIO device ids,
  // sets the last result message and, for changes of the array configuration, posts an 'I' event on
  // success and an 'E' event on failure. Posting or refreshing replaces the model's device objects:
  // no device pointer taken before such a call is used after it. Capacities are 64-bit; every member
  // list is bounded to 64 ids; names reach the driver, events and task keys only after
  // CheckArrayName; no disk is written (created on, added, initialised, made a spare or a cache
  // member) before the driver's in-use question let it (when the driver answers that question).

  // Array creation (raid_system_create.cpp). Level codes: 1 RAID 0, 2 RAID 1, 3 RAID 5, 4 RAID 6,
  // 5 RAID 3, 7 JBOD, 8 RAID 1/0, 9 RAID 0/1, 10 RAID 5/0.
  // The member limit of a level (16 for code 6 and unknown codes; never above 64) into *limit
  // (when not null); true when count is within it.
  static bool GetMaxArrayMembers(const RaidSystem* root, int count, int level, int* limit);
  // The non-destructive checks of a member set: count, one controller, the driver's in-use answer.
  // False with the reason in text. Pages call it before they initialise any member disk.
  bool CheckCreateArrayDisks(const NvlCreateArrayParams* params, std::string& text);
  bool CheckCreateArrayDisksV3(const NvlCreateArrayParamsV3* params, std::string& text);
  // Length (1 to the driver's limit, never above the 16-byte record field), characters (letters,
  // digits, '_' and '-') and uniqueness among the top-level arrays; false with the result text.
  bool CheckArrayName(const std::string& name);
  // Name, controller and capacity checks; the record's requested capacity (MB of 10^6 bytes, 0 the
  // largest) becomes sectors. Source: the array being transformed, 0 for a new array.
  bool CheckCreateArrayParams(uint32_t source, NvlCreateArrayParams* params);
  bool CheckCreateArrayParamsV3(uint32_t source, NvlCreateArrayParamsV3* params);
  // The controller check and the RAID 1/0 to RAID 1 change only (capacity left as given).
  bool CheckSameControllerV3(NvlCreateArrayParamsV3* params);
  // The driver's largest capacity in sectors for the record (a copy is adjusted), 0 when it cannot tell.
  uint64_t GetMaxArrayCapacity(uint32_t source, const NvlCreateArrayParams* params);
  uint64_t GetMaxArrayCapacityV3(uint32_t source, const NvlCreateArrayParamsV3* params);
  // Creates the array (generations 1 and 2 / 3 and above): the new id, kNoNewDevice (0) on failure. The record is
  // changed in place (type, flags and block-size bytes, capacity in sectors). quickCheck skips the
  // capacity check (the record then holds sectors already); the name is checked in both modes.
  uint32_t CreateArray(NvlCreateArrayParams* params);
  uint32_t CreateArrayV3(NvlCreateArrayParamsV3* params, bool quickCheck);
  // The proposed name of a new array of the level: its prefix and the lowest free number.
  void MakeDefaultArrayName(int level, std::string& out);
  // Appends "Port n" (DescribeMemberDisks: "Disk n:model, location" for disks without a port
  // location) for each disk, and the members of each sub-array, separated by "; "; counter counts
  // the disks described.
  void DescribeMemberPorts(const uint32_t* ids, int count, int* counter, std::string& text);
  void DescribeMemberDisks(const uint32_t* ids, int count, int* counter, std::string& text);

  // Transformation and adding disks (raid_system_transform.cpp).
  // Creates the destination of an expansion or migration of source: its id, kNoNewDevice (0) on
  // failure.
  uint32_t CreateTransform(uint32_t source, NvlCreateArrayParams* params);
  uint32_t CreateTransformV3(uint32_t source, NvlCreateArrayParamsV3* params);
  // kAddDiskAdded (0; a rebuild is started when the array can rebuild); kAddDiskRefused (1) refused
  // or unknown disk or array; kAddDiskInUse (-1) the disk is in use (operation_results.h).
  int AddDiskToArray(uint32_t disk, uint32_t array);

  // Background task commands (raid_system_tasks.cpp): the driver's result (0 success); no event.
  int StartRebuild(uint32_t array);
  int StartInitialize(uint32_t array);
  int StartTransform(uint32_t array);
  int StartVerify(uint32_t array);
  // -1 with "Parameter error." for an array the model does not know.
  int PauseRebuild(uint32_t array, bool refresh);
  int AbortVerify(uint32_t array, bool refresh);
  int PauseInitialize(uint32_t array, bool refresh);
  int PauseTransform(uint32_t array, bool refresh);
  // Pauses or aborts whichever task the array runs (rebuild or background initialisation first);
  // false with "Parameter error." when it runs none or is unknown. V1: no expansion case; *out = 0.
  bool StopArrayTask(uint32_t array, bool refresh);
  bool StopArrayTaskV1(uint32_t array, char* out);

  // Maintenance (raid_system_maintenance.cpp). -1 below is kResultRefused (operation_results.h).
  int DeleteArray(uint32_t array);                     // -1 in use or unknown
  int RenameArray(uint32_t array, const std::string& name);  // -1 bad name or unknown
  int AddSpareDisk(uint32_t disk);                     // -1 in use or unknown
  int RemoveSpareDisk(uint32_t disk);                  // kSpareUnknown (1) unknown
  int AddCache(NvlCreateCcParams* params);             // nvl_create_cc's result; -1 unknown array or bad record
  int RemoveCache(uint32_t array);                     // kCacheRemovalDeferred (1): removal deferred
  int RecoverCache(uint32_t array);
  int SetCachePolicy(uint32_t array, int policy);      // policy 0, 1, 2, or -1 to toggle; -1 unknown
  int SetDiskCacheOption(uint32_t disk, uint32_t option);  // 2 TCQ, 4 NCQ, 8 write cache, 16 read ahead
  int InitializeDevice(uint32_t disk);                 // -1 in use
  bool GetDvModeDevices(int* positions, int* count);   // positions: room for 32
  bool IsDvModeDevice(int position);

  // Safe removal (raid_system_removal.cpp).
  // True when the driver lets the devices be used (always without hot-removal support); otherwise
  // false with the refusal in the result text.
  bool CheckDevicesNotInUse(uint32_t countWord, const uint32_t* ids);
  // The refusal text naming ids[index] (a generic text for an index outside 0..count-1).
  void SetRemovalRefusedText(const uint32_t* ids, int count, int index, std::string& text);
  bool RemoveDevice(uint32_t disk);
  bool RemoveArray(uint32_t array);
  void SetArrayRemovedText(uint32_t array, std::string& text);

  // Holds the root against a refresh for as long as it lives (the monitor's sampling flag). Waits
  // while a refresh runs on another thread, unless this thread already holds a scope (a nested
  // scope never waits: the refresh is itself waiting for the outer one).
  class SamplingScope {
   public:
    explicit SamplingScope(RaidSystem* root);
    ~SamplingScope();
    SamplingScope(const SamplingScope&) = delete;
    SamplingScope& operator=(const SamplingScope&) = delete;

   private:
    RaidSystem* root_;
  };
  bool IsBusy() const { return busy_.load(); }
  bool IsSampling() const;

  // --- The interface generation's decisions and the driver's model flags (any thread) ---
  bool UsesInterfaceV1() const { return features_.interfaceV1; }
  bool UsesInterfaceV3() const { return features_.interfaceV3; }
  // The version 2 capabilities answered with a cache option for at least one level.
  bool HasPerTypeOptions() const { return perTypeOptions; }
  // The version 2 record's bits by name, read with the generation (build and refresh); all false
  // when the driver did not answer it.
  const DriverCapabilityBits& CapabilityBits() const { return capabilityBits_; }
  // Controller 0's interface code is 0x80: disk models without serials, no alarm or LCD settings.
  bool IsPlainModel() const { return plainModel; }

  // --- Driver capabilities and what the root derives from them (read by the pages) ---
  // Read-only views of the fields below (set by a build or refresh; tests set them through
  // RaidSystemTestAccess). Same threads as the lookups: under the dispatch lock or a SamplingScope.
  using DvModeBlockBytes = uint8_t[36];
  const NvlDriverCapabilities& Capabilities() const { return capabilities; }
  int ControllerCount() const { return controllerCount; }
  int DiskCount() const { return diskCount; }
  int ArrayCount() const { return arrayCount; }
  int SubArrayCount() const { return subArrayCount; }
  const std::vector<RaidController*>& Controllers() const { return controllers; }
  const std::vector<PhysicalDisk*>& Disks() const { return disks; }
  const std::vector<StorageDevice*>& Arrays() const { return arrays; }
  const std::vector<RaidArray*>& SubArrays() const { return subArrays; }
  bool ArrayCacheReset() const { return arrayCacheReset; }
  bool DiskCacheReset() const { return diskCacheReset; }
  bool EnclosureSupport() const { return enclosureSupport; }
  const DvModeBlockBytes& DvModeBlock() const { return dvModeBlock; }
  uint32_t ExtendedCapabilities() const { return extendedCapabilities; }
  bool IsValid() const { return valid.load(); }
  bool CrossController() const { return crossController; }
  bool HotRemoval() const { return hotRemoval; }
  int DvModeKind() const { return dvModeKind; }
  int RebuildPriorityState() const { return rebuildPriorityState; }
  int SpindownState() const { return spindownState; }
  int AutoRebuildState() const { return autoRebuildState; }
  uint32_t SsdCacheCapability() const { return ssdCacheCapability; }
  uint32_t DiskCachePolicy() const { return diskCachePolicy; }
  bool SsdCacheSupport() const { return ssdCacheSupport; }
  bool ArrayRecoverySupport() const { return arrayRecoverySupport; }
  bool OptionsWithdrawn() const { return optionsWithdrawn; }
  int MaxControllers() const { return maxControllers; }
  int MaxDisks() const { return maxDisks; }
  int MaxArrays() const { return maxArrays; }
  uint32_t OptionsRaid0() const { return optionsRaid0; }
  uint32_t OptionsRaid1() const { return optionsRaid1; }
  uint32_t OptionsRaid3() const { return optionsRaid3; }
  uint32_t OptionsRaid5() const { return optionsRaid5; }
  uint32_t OptionsJbod() const { return optionsJbod; }
  uint32_t OptionsRaid50() const { return optionsRaid50; }
  uint32_t OptionsRaid10() const { return optionsRaid10; }
  uint32_t OptionsRaid6() const { return optionsRaid6; }
  int MaxNameLength() const { return maxNameLength; }
  int MaxMembersRaid0() const { return maxMembersRaid0; }
  int MaxMembersRaid1() const { return maxMembersRaid1; }
  int MaxMembersJbod() const { return maxMembersJbod; }
  int MaxMembersRaid5() const { return maxMembersRaid5; }
  int MaxMembersRaid01() const { return maxMembersRaid01; }
  int MaxMembersRaid10() const { return maxMembersRaid10; }
  int MaxMembersRaid50() const { return maxMembersRaid50; }
  int MaxMembersRaid6() const { return maxMembersRaid6; }
  int MaxMembersRaid3() const { return maxMembersRaid3; }
  int MaxBlockCode() const { return maxBlockCode; }
  int MinBlockCode() const { return minBlockCode; }

 private:
  // --- Driver capabilities and what the root derives from them ---
  // Every field below comes from the typed records of nvlio.h (NvlDriverCapabilities and
  // NvlDriverCapabilitiesV2); the comments name the record field each one holds.
  NvlDriverCapabilities capabilities;  // the record itself, as the driver answered it
  NvlDriverCapabilitiesV2 capabilitiesV2_{};  // the version 2 record as last read (cleared when not answered)
  DriverCapabilityBits capabilityBits_;        // its bits by name
  int controllerCount = 0;
  int diskCount = 0;
  int arrayCount = 0;
  int subArrayCount = 0;
  std::vector<RaidController*> controllers;
  std::vector<PhysicalDisk*> disks;
  std::vector<StorageDevice*> arrays;  // top-level arrays, and disks the driver lists as logical devices
  std::vector<RaidArray*> subArrays;   // members of composite arrays (not owned here)
  std::string resultMessage;
  bool arrayCacheReset = false;
  bool diskCacheReset = false;
  bool enclosureSupport = false;
  DvModeBlockBytes dvModeBlock = {};
  uint32_t extendedCapabilities = 0;  // NvlDriverCapabilitiesV2::driver_version (u32 at 72)
  std::atomic<bool> valid{false};
  bool plainModel = false;       // controller 0's interface code is 0x80
  bool crossController = false;  // NvlDriverCapabilities::cross_controller == 1: arrays may span controllers
  bool hotRemoval = false;       // NVL_CAPS_HOT_REMOVAL of NvlDriverCapabilities::flags
  int dvModeKind = 0;
  // Driver parameters: 0 missing, 1 present and enabled, 2 present and not enabled.
  int rebuildPriorityState = 0;
  int spindownState = 0;
  int autoRebuildState = 0;
  uint32_t ssdCacheCapability = 0;  // NvlDriverCapabilitiesCc::max_caches
  bool perTypeOptions = false;      // the version 2 capabilities answer (per-type cache options exist)
  uint32_t diskCachePolicy = 0;     // NvlDriverCapabilitiesV2::disk_cache_policy: disk cache can be set
  bool ssdCacheSupport = false;
  bool arrayRecoverySupport = false;
  bool optionsWithdrawn = false;
  int maxControllers = 0;  // NvlDriverCapabilities::max_controllers
  int maxDisks = 0;
  int maxArrays = 0;
  // Per-type cache option words from NvlDriverCapabilitiesV2::type_options, by level (bits 0x1
  // none, 0x2 write through, 0x4 write back); RAID 1/0 and RAID 5/0 are the type codes 0x12, 0x13.
  uint32_t optionsRaid0 = 0, optionsRaid1 = 0, optionsRaid3 = 0, optionsRaid5 = 0, optionsJbod = 0,
           optionsRaid50 = 0, optionsRaid10 = 0, optionsRaid6 = 0;
  int maxNameLength = 16;  // NvlDriverCapabilities::max_name_length
  // Maximum member counts from NvlDriverCapabilities::max_members, by level (RAID 0/1 from the
  // type codes 0x11 and 0x1x).
  int maxMembersRaid0 = 0, maxMembersRaid1 = 0, maxMembersJbod = 0, maxMembersRaid5 = 0,
      maxMembersRaid01 = 0, maxMembersRaid10 = 0, maxMembersRaid50 = 0, maxMembersRaid6 = 0, maxMembersRaid3 = 0;
  int maxBlockCode = 0;  // NvlDriverCapabilities::max_block_code
  int minBlockCode = 0;  // NvlDriverCapabilities::min_block_code

 private:
  friend class SamplingScope;
  // GetDeviceControllerIndex(id, depth) from the records this model holds; a device it does not
  // hold is asked of the driver.
  int ControllerIndexOf(uint32_t id, int depth) const;
  void ReadGeneration();
  void QueryFeatures();                 // DV mode, enclosure support, recovery support
  bool ReadCapabilities();              // step 7: false on failure (defaults applied)
  void ApplyCapabilities();             // step 8
  void ReadCapabilitiesV2();            // step 11
  void ReadPlainModel();                // step 9
  void ReadParameterStates();           // step 10
  void BuildTypeTable();                // steps 12-15
  void RefillDriverTable();
  void BuildAll();
  // Notes the digest of the disk and array records (shown_state.h): open pages redraw when it moved.
  void NoteWhatPagesShow() const;
  void SaveDiskSamples();
  void DestroyDevices();
  void ClearMaps();
  void IndexArray(RaidArray* array);

  // Reads the driver's change stamp before a build or refresh reads the driver, so a change made
  // while it reads is seen by the next RefreshWhenChanged; forgets the kept driver answers.
  void NoteStamp();

  // The generation and what it decides, set together (ReadGeneration, the test seam).
  void ApplyGeneration(int generation);
  friend class RaidSystemTestAccess;
  // The model's own operation-result helpers (operation_results.cpp) set the result text and the
  // sample-cache reset flags.
  friend void FormatResultText(RaidSystem* root, const char* format, va_list args);
  friend void RescanModel(RaidSystem* root);
  int generation_ = 1;
  DriverFeatures features_ = DriverFeatures::ForGeneration(1);

  bool tablesBuilt_ = false;
  std::atomic<bool> stampKnown_{false};
  std::atomic<uint64_t> stamp_{0};
  std::unordered_map<uint32_t, PhysicalDisk*> diskById_;
  std::unordered_map<uint32_t, RaidArray*> arrayById_;
  std::unordered_map<uint32_t, RaidArray*> arrayByKey_;
  std::unordered_map<int, RaidController*> controllerByIndex_;

  // The busy and sampling gate.
  mutable zb::Mutex gateLock_;
  zb::CondVar gateChanged_;
  std::atomic<bool> busy_{false};
  std::thread::id busyOwner_ GUARDED_BY(gateLock_);
  int busyDepth_ GUARDED_BY(gateLock_) = 0;
  int samplers_ GUARDED_BY(gateLock_) = 0;

  friend RaidSystem* AcquirePublishedRoot();
  void WaitWhileBusy();
  void EnterExclusive();  // the busy flag: waits for other refreshes and for other threads' samplers
  void LeaveExclusive();
};

// The driver ordinal of this server's DriverTable row (the row whose SCSI port is the server's
// port), written as one byte to out, when the server's driver name is "nvliop": 0. Otherwise -1
// and nothing written. Any thread.
int GetDriverOrdinal(char* out);

}  // namespace zb
