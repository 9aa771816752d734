// The create request of "arrman.cgi" (func CreateArray): parses the form for the driver's
// interface generation, checks the member count, controller and in-use answer before any member
// disk is initialised, initialises uninitialised or legacy members, creates the array, switches it
// into DV mode when asked (third generation and above, a margin on the tables' grid) and writes its
// recovery record onto the member disks when the driver keeps such records. Answers with the array
// page carrying one message (information on success, error with the reason otherwise).
// Threads: a web connection thread under the dispatch lock. The returned document is new and owned
// by the caller.
#pragma once

#include "nvlio/nvlio.h"

class HttpRequest;
class PageDocument;
class RaidArray;
class WebGuiHandler;

PageDocument* CreateArrayPage(WebGuiHandler* handler, HttpRequest* request);

// Writes the recovery record of the new third-generation array `array`, created from `params`,
// onto each member disk of the request (the create-with-cache request uses it too).
void WriteNewArrayRecoveryRecord(RaidArray* array, const NvlCreateArrayParamsV3& params);

// True and the two DV-mode parameters when (type, members, margin) lies on the tables' grid: a
// RAID 0, 5 or 6 of at least 4 members (more than 8 count as 8) and a margin of 5, 10, 15, 20 or 25.
bool LookupDvMarginOnGrid(int type, int members, int margin, int* first, int* second);
