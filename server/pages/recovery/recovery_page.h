// The recovery list page ("recman.xml", stylesheet recman.xsl) and its cgi "recman.cgi": the
// recovery records of the request's controller whose member disks are all present, the backup of
// the records, their restore from an uploaded file, the clearing of the area, and the re-creation
// of an array from a listed record (recover_array.h).
//
// Threads: the builders run on a web connection thread under the web GUI's dispatch lock and hold
// RecoveryStateLock() while they read or change the records. Returned documents are new and owned
// by the caller (the cgi front). Nothing here fails the request: what cannot be read is left out.
#pragma once

#include <cstdint>
#include <string>

namespace zb {

class HttpRequest;
class PageDocument;
class WebGuiHandler;
struct SessionInfo;

// Reads the request's controller's area, fills the first 16 slots of the working table from it,
// brings the stored member ids up to date with the disks found by serial number (writing the ids of
// this server's own records back when an id changed and every record is sound) and builds the page,
// with a warning naming the controller's arrays that keep no record.
PageDocument* ShowRecoverList(WebGuiHandler* handler, HttpRequest* request);

// The start of the warning the list shows when arrays of the controller keep no record, followed
// by their names separated by ", ".
inline constexpr const char* kUnrecordedArraysText =
    "The recovery area has no room for the record of these arrays; they cannot be recovered: ";

// The answers of "rebackup" or "Clear" sent other than by POST (nothing changes), and of a
// "rebackup" whose own request brought no upload.
inline constexpr const char* kRecoveryPostOnlyText = "This action is accepted only from the form of the recovery page.";
inline constexpr const char* kNoRecoveryUploadText = "Update the backup of recover list failed, no file was uploaded.";

// The "funname" actions "backup", "rebackup" (restore from the upload of this same request, stored
// at the recovery list path followed by the decimal "ControlId") and "Clear" (both by POST only);
// the list page with one message (failures as errors, everything else as information; an empty
// information message for no action). An upload that cannot be opened answers the plain list page
// and a console line. Every record of an upload is checked before anything is written to flash.
PageDocument* BackupRecoverList(WebGuiHandler* handler, HttpRequest* request);

// The handler of "recman.cgi". A func (id above 0) needs a rights word with a bit of ArrayRights,
// else the list page with "Insufficient privilege!" and nothing done.
PageDocument* ManageRecovery(WebGuiHandler* handler, HttpRequest* request, SessionInfo* session);

// "%.2f TB" or "%.2f GB" of a capacity in 512-byte sectors, as the list shows it.
std::string RecoveryCapacityText(uint64_t sectors);
// "year/month/day hour:minute:second" of a packed creation time.
std::string RecoveryTimeText(uint32_t packed);

// Registers "recman.cgi" with the cgi front, Recover with the array page and the metadata dump
// (".dump" names) with the front. Once at start-up.
void RegisterRecoveryPages();

}  // namespace zb
