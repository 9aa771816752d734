// The start-up thread and the shutdown of zbnode.
//
// StartupThread runs the start-up steps in order and ends with StartWebServer, whose accept loop
// occupies the thread until shutdown. ShutdownServer is run once by main after the stop event.
#pragma once

// Thread routine started by main (argument ignored): 0 when the accept loop has ended (or did not
// start), -1 when the server's initialisation failed.
int StartupThread(void* argument);

// Marks the process as shutting down (ServerFlags::ShuttingDown, never cleared), stops the web
// server and deletes it once every thread has finished with it (an object that some thread still
// uses after the wait is left alive until the process ends), and sets ServerState.webServer to
// null. Called once, by main.
void ShutdownServer();
