/*
 * Checks an uploaded controller image and loads it into flash. UpgradeFirmware builds the settings
 * page first, then finds the controller, chooses between firmware and BIOS with FirmwareTargetFor,
 * and has FirmwareImageProblem inspect the file. An image that passes is handed to a device job,
 * which loads and then removes it; one that fails is logged and removed at once. The page receives
 * the result, or a "started" message when the load outlasts the wait.
 */
#include "server/pages/devices/firmware_update.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "nvlio/nvlio_image.h"
#include "server/core/access/session_manager.h"
#include "server/core/access/user_record.h"
#include "server/core/http/file_kind.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/console_logger.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/web/page_device_job.h"
#include "server/core/web/page_document.h"
#include "server/core/web/page_message.h"
#include "server/model/device_api.h"
#include "server/pages/settings/settings_page.h"
#include "server/views/device_ids.h"

namespace zb {

namespace {

// Loads into one controller's flash run one after the other.
std::string FlashLane(int controller) { return "flash of controller " + std::to_string(controller); }

}  // namespace

// Answers nullptr for an image that may be loaded, else the reason. The reasons are string
// literals, so the pointer stays valid and needs no freeing. The tests run from cheap to detailed,
// and the size tests come before the header is read.
const char* FirmwareImageProblem(const std::string& path, FirmwareTarget target) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "the image file is missing";
  if (st.st_size == 0) return "the image file is empty";
  if (static_cast<uint64_t>(st.st_size) > NVL_IMAGE_MAX_FILE) return "the image file is too large";
  // Ensures that a whole header can be read, so the fields tested below are all filled from the
  // file.
  if (static_cast<uint64_t>(st.st_size) < sizeof(NvlImageHeader)) return "the image file is shorter than an image header";
  NvlImageHeader header;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return "the image file is missing";
  const size_t got = std::fread(&header, 1, sizeof header, file);
  std::fclose(file);
  // The read is checked too, because the file could shrink or fail to read after its size was
  // taken.
  if (got != sizeof header) return "the image file is shorter than an image header";
  if (std::memcmp(header.magic, NVL_IMAGE_MAGIC, sizeof header.magic) != 0) return "the file is not a controller image";
  const uint32_t kind = header.kind;
  // The wanted kind follows the target, so a well-formed BIOS image is still refused where
  // firmware is expected, and the other way round.
  const uint32_t wanted = target == FirmwareTarget::Firmware ? NVL_IMAGE_KIND_FIRMWARE : NVL_IMAGE_KIND_BIOS;
  if (kind != wanted) {
    return target == FirmwareTarget::Firmware ? "the image is not a firmware image for this controller"
                                              : "the image is not a BIOS image for this controller";
  }
  const uint32_t headerLength = header.header_length;
  if (headerLength != NVL_IMAGE_HEADER_LENGTH) return "the image header has a wrong length";
  const uint64_t payload = header.payload_length;
  // Header and payload must add up to the exact file size: a cut upload and one with a single
  // extra byte are both refused, as is an empty payload. The sum is formed in 64 bits.
  if (payload == 0 || payload + NVL_IMAGE_HEADER_LENGTH != static_cast<uint64_t>(st.st_size)) {
    return "the image's length does not match its header";
  }
  return nullptr;
}

FirmwareTarget FirmwareTargetFor(bool readable, uint8_t interfaceCode) {
  // Without readable controller information the interface code means nothing, so it is not looked
  // at and the BIOS path is taken.
  if (!readable) return FirmwareTarget::Bios;
  return GetControllerFamily(interfaceCode) == 4 ? FirmwareTarget::Firmware : FirmwareTarget::Bios;
}

PageDocument* UpgradeFirmware(WebGuiHandler* handler, HttpRequest* request, SessionInfo* session) {
  // No session gives a rights word of 0, so all three settings rights are off.
  const uint32_t word = session != nullptr ? session->user.rights : 0;
  SettingsRights rights;
  rights.task = (word & TaskRight) != 0;
  rights.mail = (word & MailRight) != 0;
  rights.userManagement = (word & UserManagementRight) != 0;
  // Made before any check so that every way out can add its message to the same page.
  PageDocument* doc = ShowSettings(handler, request, rights, SettingsSection::Enclosure);

  // The controller is named, never defaulted: without a good ControlId nothing was stored and
  // nothing is loaded.
  uint32_t named = 0;
  std::string refusal;
  if (!request->ReadIdParam("ControlId", 255, &named, &refusal)) {
    doc->AddMessage(kMessageError, ("Parameter error: " + refusal).c_str(), nullptr, nullptr);
    return doc;
  }
  const int controller = static_cast<int>(named);
  NvlControllerInfoV2 info;
  // Zeroed so that the interface code passed on below has a defined value even when the query
  // fails.
  std::memset(&info, 0, sizeof info);
  const bool readable = DeviceApi::GetControllerInfoV2(0, controller, &info) == 0;
  const FirmwareTarget target = FirmwareTargetFor(readable, info.interface_code);
  // The controller number ends the file name, so images for different controllers do not meet:
  // controller 2 uses the base path followed by "2".
  const std::string path = FirmwareImagePath() + std::to_string(controller);

  const bool firmware = target == FirmwareTarget::Firmware;
  const char* problem = FirmwareImageProblem(path, target);
  // Captures the flag by value because the job may call it after this function has returned.
  const auto outcome = [firmware](int result) {
    return std::string(firmware ? (result == 0 ? "Firmware has been updated. It will take effect after reboot."
                                               : "Failed to update firmware.")
                                : (result == 0 ? "BIOS has been updated. It will take effect after reboot."
                                               : "Failed to update BIOS."));
  };
  // These starting values serve a refused image: it counts as ended with a failure, so the user
  // sees the general failure text while the exact reason goes to the log.
  int result = -1;
  bool ended = true;
  if (problem != nullptr) {
    ConsoleLogger logger;
    const std::string line = std::string("The controller image is not loaded: ") + problem + ".";
    logger.Log(kLogError, line.c_str());
    ::unlink(path.c_str());
  } else {
    // The job works on the path returned here instead of the upload path, which a later upload for
    // the same controller would use again.
    const std::string taken = TakeUploadedFile(path);
    // The job owns copies of all it needs, since it can outlast the request. It removes the taken
    // file after the load, whether that worked or not, so this function must not delete it.
    ended = RunPageDeviceJob(
        FlashLane(controller),
        [firmware, controller, taken] {
          const int loaded = firmware ? DeviceApi::LoadFlash(controller, taken.c_str())
                                      : DeviceApi::LoadBios(controller, taken.c_str(), 0, 0);
          ::unlink(taken.c_str());
          return loaded;
        },
        outcome, static_cast<uint8_t>(controller), DeviceWaitLeftMs(), &result);
  }

  // A loaded image is a success: shown as information, a failure as an error.
  if (ended) {
    doc->AddMessage(result == 0 ? kMessageInfo : kMessageError, outcome(result).c_str(), nullptr, nullptr);
  } else {
    // The load is still running here and result has no final value, so the message says only that
    // it has started.
    doc->AddMessage(kMessageInfo, firmware ? kFirmwareLoadStarted : kBiosLoadStarted, nullptr, nullptr);
  }
  return doc;
}

}  // namespace zb
