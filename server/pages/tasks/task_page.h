// "task.cgi": the task page. Lists the scheduled tasks (each with its description), offers the
// candidates for new tasks (arrays to verify or rebuild, disks to check, the disk-health task),
// adds tasks from the form and deletes the selected ones. The whole page needs the task right.
//
// Every builder runs on a web connection thread under the dispatch lock and returns a new
// PageDocument named handler->tempDir + "task.xml" (the caller owns it).
#pragma once

#include "server/core/runtime/request_vocabulary.h"

namespace zb {

class HttpRequest;
class PageDocument;
class WebGuiHandler;
struct SessionInfo;

inline constexpr int kCgiTask = CgiIdOf("task.cgi");

// The handler of "task.cgi": without the task right the array page with "Insufficient privilege!";
// func "AddTask" and "DeleteTask" run their action; the task page in every case.
PageDocument* ManageTasks(WebGuiHandler* handler, HttpRequest* request, SessionInfo* session);

// The task page: server_time, tasks (candidates, dqm_task, one task per listed task), frame blocks.
PageDocument* ShowTasks(WebGuiHandler* handler, HttpRequest* request);

// Deletes the tasks named by the "check_" parameters (in name order) and answers the task page. An
// id without a comma is "Parameter error."; a failed delete stops with the store's text. Tasks
// deleted before a failure stay deleted.
PageDocument* DeleteTask(WebGuiHandler* handler, HttpRequest* request);

// Adds the task(s) of the form (rebuild, verify, checkdisk per selected disk, dqm) and answers the
// task page, with "Parameter error.", the date error or the store's text when something failed.
PageDocument* AddTask(WebGuiHandler* handler, HttpRequest* request);

// Registers "task.cgi" with the cgi front. Called once at start-up.
void RegisterTaskPages();

}  // namespace zb
