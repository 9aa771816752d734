// A simulated machine and a running zbnode for the benchmarks that measure requests over HTTP.
//
// Single-threaded set-up: a benchmark's main thread makes one BenchServer, starts it, and may then
// send requests to Port() from any number of threads. Everything is written inside the server's
// private temporary folder, which is removed with the object.
#pragma once

#include <string>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/support/program_launcher.h"
#include "tests/support/temp_folder.h"

namespace zb::bench {

// A scenario of one controller ("ZephonBay 5805A", 32 channels, manual clock) with `disks` disks of
// 1000 GB spread over the channels (serials `serialPrefix` and seven digits), each port's disks in
// the slots of an enclosure on it (three-part locations "1/port/slot"), and the given arrays:
// `arraysJson` is the JSON text between the brackets of "arrays" (empty: none). Without
// `recoveryArea` (or with ZB_BENCH_NO_RECOVERY_AREA=1 in the environment, to compare) the controller
// keeps no recovery records.
std::string MachineScenario(int disks, char serialPrefix, const std::string& arraysJson, bool recoveryArea = true);

// A browser's "Accept" value: a page asked for with it is answered as HTML rendered on the server.
inline constexpr const char* kBrowserAccept =
    "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8";
// The header line "Accept: <kBrowserAccept>" with its line end, for test::BuildGet.
std::string BrowserAcceptHeader();

// MachineScenario with a RAID 1 array ("A0", "A1", ...) on the first two disks of every eight.
std::string PairedArraysScenario(int disks, char serialPrefix);

// The value below which the fraction `p` (0 to 1) of the values lies; 0 for no values.
double Percentile(std::vector<double> values, double p);

// The text of the first element <name>...</name> in an XML answer; empty when there is none.
std::string ElementText(const std::string& xml, const std::string& name);

// Sends `request` on the open keep-alive `connection` and reads the answer into *response. The time
// from the send to the last byte in ms, or -1 (the answer's head on stderr) when the exchange failed
// or the status was not 200.
double TimedExchange(test::HttpConnection* connection, const std::string& request, test::HttpResponse* response,
                     int timeoutMs = 30000);

// `clients` threads at once, each sending `request` `requests` times: on one keep-alive connection
// per thread (`keepAlive`), else on a new connection per request. Every time (ms, send or connect to
// last byte) is added to *times; *bytes, when given, gets the body size of an answer. False when a
// request failed (reason on stderr); the other threads then stop too.
bool RunClients(int port, const std::string& request, bool keepAlive, int clients, int requests,
                std::vector<double>* times, size_t* bytes = nullptr);

class BenchServer {
 public:
  BenchServer() = default;
  ~BenchServer();
  BenchServer(const BenchServer&) = delete;
  BenchServer& operator=(const BenchServer&) = delete;

  // Resets the simulated machine from `scenarioJson` and starts zbnode (driver "nvliop") on a free
  // loopback port; waits until it answers. False, with the reason printed on stderr, on failure.
  // ZB_BENCH_SERVER_PREFIX in the environment (words separated by spaces, the first a full path, for
  // instance "/usr/bin/valgrind --tool=callgrind") is run with zbnode's command line after it, for a
  // profiler.
  bool Start(const std::string& scenarioJson);

  // Adds "NAME=value" to the environment of the next Start (for instance a simulator knob).
  void AddEnvironment(const std::string& entry) { extraEnv_.push_back(entry); }
  // Writes `text` as the file `name` of the server's program folder (for instance "bayctl.conf")
  // before Start. False when it cannot be written.
  bool WriteProgramFile(const std::string& name, const std::string& text);
  // The path of `name` inside the private temporary folder (nothing is made there).
  std::string PrivatePath(const std::string& name) const { return folder_.Sub(name); }

  // Logs in as the initial administrator; the session id, or empty (reason on stderr).
  std::string Login();

  // Sends SIGTERM and waits for the end (also done by the destructor).
  void Stop();

  int Port() const { return port_; }
  // The server's process id (for its memory figures).
  pid_t Pid() const { return server_.Pid(); }

 private:
  test::TempFolder folder_;
  test::Program server_;
  std::vector<std::string> extraEnv_;
  int port_ = 0;
};

}  // namespace zb::bench
