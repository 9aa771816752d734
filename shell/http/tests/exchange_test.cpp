// One exchange against a scripted server on loopback: how the answer arrives must not matter, and
// every way it can go wrong is reported as its own error.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "shell/http/exchange.h"
#include "shell/http/request_text.h"
#include "shell/testing/scripted_server.h"
#include "tests/support/free_port.h"

namespace zb::client {
namespace {

using zb::test::ScriptedServer;

// Time-outs well below the defaults, so an exchange that hangs fails its test within seconds. The
// default body cap of 4 MiB stays, which leaves room for the 1 MiB case.
ExchangeOptions Quick() {
  ExchangeOptions o;
  o.connectTimeoutMs = 2000;
  o.receiveTimeoutMs = 2000;
  return o;
}

// The port in the Host text is a fixed 1, not the scripted server's port: it is only text in the
// request, and a constant lets a test compare what the server received with a second call of this
// function.
std::string Request() { return BuildFormRequest(Method::kPost, "/0/cli.cgi", "127.0.0.1:1", "cmd=query"); }

// Sends `data` in pieces of `size` bytes.
ScriptedServer::Handler Pieces(std::string data, size_t size) {
  // Captured by copy, because the handler runs after Pieces has returned.
  return [data, size](int fd, const std::string&) {
    for (size_t at = 0; at < data.size(); at += size) {
      if (!ScriptedServer::SendAll(fd, data.substr(at, size))) return;
      // The pause makes it likelier that small pieces reach the client in separate reads instead
      // of being merged by TCP. Larger pieces go out without it; at 7001 bytes the 1 MiB body
      // takes about 150 sends.
      if (size < 16) usleep(200);
    }
  };
}

TEST(Exchange, TheWholeBodyHoweverItArrives) {
  std::string body = "<nvl_keepwell_page>\r\n    <x>1</x>\r\n</nvl_keepwell_page>\r\n";
  std::string big(1 << 20, 'b');
  // A changing letter every 1000 bytes: 'A' at 0, 'B' at 1000, 'Z' at 25000, 'A' again at 26000. A
  // lost, repeated or swapped block then alters the content, which a body of equal bytes would
  // hide.
  for (size_t i = 0; i < big.size(); i += 1000) big[i] = static_cast<char>('A' + (i / 1000) % 26);
  struct Case {
    const char* name;
    ScriptedServer::Handler handler;
    std::string want;
  } cases[] = {
      {"header and body in two sends", ScriptedServer::Reply(body), body},
      {"header and body in one send", Pieces(ScriptedServer::Header(body.size()) + body, 1 << 20), body},
      {"one-byte segments", Pieces(ScriptedServer::Header(body.size()) + body, 1), body},
      {"long body", Pieces(ScriptedServer::Header(big.size()) + big, 7001), big},
      {"no length: body to the close", Pieces("HTTP/1.0 200 OK\r\nContent-Type: application/xml\r\n\r\n" + body, 5),
       body},
      {"bare LF header", Pieces("HTTP/1.1 200 OK\nContent-Length: 4\n\nabcd", 3), "abcd"},
      {"bytes past the length are not body", Pieces(ScriptedServer::Header(4) + "abcdEXTRA", 100), "abcd"},
      {"empty body", ScriptedServer::Reply(""), ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    // The handler must be in place before Exchange connects.
    server.Then(c.handler);
    ExchangeResult r = Exchange("127.0.0.1", server.Port(), Request(), Quick());
    EXPECT_TRUE(r.Ok()) << r.Describe(Quick());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), c.want.size());
    // Compared inside EXPECT_TRUE so that a mismatch in the 1 MiB body does not print both
    // strings; the size check above gives the first hint.
    EXPECT_TRUE(r.body == c.want);
    // Asserted, since the next check reads element 0.
    ASSERT_EQ(server.Requests().size(), 1u);
    // The server saw the whole request and then the end of the client's sending side.
    EXPECT_EQ(server.Requests()[0], Request());
  }
}

// Each row breaks the answer in one way and names the error it must give. The caps are tested from
// both sides of the header: 1001 announced bytes against a cap of 1000, and 5000 unannounced bytes
// that can only be noticed while reading.
TEST(Exchange, FailuresAreReportedNeverPartialAnswers) {
  ExchangeOptions small = Quick();
  small.maxBody = 1000;
  small.receiveTimeoutMs = 300;
  std::string body = "0123456789";
  struct Case {
    const char* name;
    ScriptedServer::Handler handler;
    ExchangeError want;
  } cases[] = {
      {"silence", [](int, const std::string&) {}, ExchangeError::kTimeout},  // replaced below
      {"close before any byte", [](int, const std::string&) {}, ExchangeError::kClosedEarly},
      {"close inside the header", Pieces("HTTP/1.0 200 OK\r\nContent-Len", 100), ExchangeError::kClosedEarly},
      {"close inside the body", Pieces(ScriptedServer::Header(20) + body, 100), ExchangeError::kClosedEarly},
      {"body above the cap", Pieces(ScriptedServer::Header(1001) + std::string(1001, 'x'), 4096),
       ExchangeError::kTooLarge},
      {"unannounced body above the cap", Pieces("HTTP/1.0 200 OK\r\n\r\n" + std::string(5000, 'x'), 4096),
       ExchangeError::kTooLarge},
      {"endless header", Pieces("HTTP/1.0 200 OK\r\n" + std::string(20000, 'h'), 4096), ExchangeError::kTooLarge},
      {"not HTTP", Pieces("<nvl_keepwell_page/>\r\n\r\n", 100), ExchangeError::kBadHeader},
      {"bad length", Pieces("HTTP/1.0 200 OK\r\nContent-Length: -1\r\n\r\nx", 100), ExchangeError::kBadHeader},
      {"two lengths", Pieces("HTTP/1.0 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxx", 100),
       ExchangeError::kBadHeader},
      {"chunked", Pieces("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n", 100),
       ExchangeError::kBadHeader},
      {"status 404", Pieces("HTTP/1.0 404 Resource not found\r\nContent-Length: 2\r\n\r\nno", 100),
       ExchangeError::kHttpStatus},
  };
  ScriptedServer* current = nullptr;
  // Row 0 needs the server of its own round, which does not exist while the table is built. The
  // lambda therefore holds a reference to `current`, which the loop sets before the exchange
  // starts. Returning at once would not do: the next row shows that this closes the connection and
  // gives kClosedEarly instead of a time-out.
  cases[0].handler = [&current](int, const std::string&) { current->WaitStop(5000); };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    current = &server;
    server.Then(c.handler);
    auto start = std::chrono::steady_clock::now();
    ExchangeResult r = Exchange("127.0.0.1", server.Port(), Request(), small);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.error, c.want) << r.Describe(small);
    EXPECT_FALSE(r.Describe(small).empty());
    // Bytes that did arrive must not leak out: the "close inside the body" row delivers 10 of 20
    // announced bytes and still has to leave the body empty.
    if (c.want != ExchangeError::kHttpStatus) {
      EXPECT_EQ(r.body, "");
    }
    // Far above the 300 ms receive time-out and far below the default of 30 s, so it shows that
    // the option passed in is the one in force.
    EXPECT_LT(took, std::chrono::seconds(3));
    if (c.want == ExchangeError::kHttpStatus) {
      EXPECT_EQ(r.status, 404);
      EXPECT_EQ(r.body, "no");
    }
  }
}

// A refused connection, a host that is not an address and port 0 all end as kConnect. The first
// also fixes the printed text, including the system's reason.
TEST(Exchange, NobodyListening) {
  int port = zb::test::FindFreePort();
  // 0 means that no port was found; going on would test the port 0 case below instead of a refused
  // one.
  ASSERT_NE(port, 0);
  ExchangeResult r = Exchange("127.0.0.1", port, Request(), Quick());
  EXPECT_EQ(r.error, ExchangeError::kConnect);
  EXPECT_EQ(r.Describe(Quick()), "Can not connect to server 127.0.0.1:" + std::to_string(port) +
                                     " (Connection refused), please check nvlsvc !\n");
  EXPECT_EQ(Exchange("not-an-address", port, Request(), Quick()).error, ExchangeError::kConnect);
  EXPECT_EQ(Exchange("127.0.0.1", 0, Request(), Quick()).error, ExchangeError::kConnect);
}

// Counts delivered signals, so the test can prove that its waits were really interrupted. Atomic,
// because the handler can run between any two instructions.
std::atomic<int> gSignals{0};
void OnSignal(int) { gSignals++; }

// The same signal hits two exchanges. With cancelled() false the wait must go on and still deliver
// the late answer; with true it must end as kCancelled.
TEST(Exchange, ASignalEndsTheWaitOnlyWhenTheCallerSaysSo) {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;  // no SA_RESTART: the wait is interrupted
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel);
    ScriptedServer server;
    std::string body = "late";
    server.Then([&server, body](int fd, const std::string&) {
      // The answer has to be outstanding when the signal comes at 150 ms, yet arrive before the
      // 2000 ms receive time-out. A true result ends the handler without an answer.
      if (server.WaitStop(600)) return;
      ScriptedServer::SendAll(fd, ScriptedServer::Header(body.size()) + body);
    });
    ExchangeOptions o = Quick();
    o.cancelled = [cancel] { return cancel; };
    // Taken here, because inside the lambda pthread_self() would name the poking thread.
    pthread_t self = pthread_self();
    std::thread poke([self] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      // Aimed at the thread that runs Exchange; a signal sent to the whole process could be
      // delivered to another thread and leave the wait undisturbed.
      pthread_kill(self, SIGUSR1);
    });
    ExchangeResult r = Exchange("127.0.0.1", server.Port(), Request(), o);
    // Joined before anything else: destroying a joinable std::thread ends the program, and the
    // signal must have been sent before the old handler is put back.
    poke.join();
    if (cancel) {
      EXPECT_EQ(r.error, ExchangeError::kCancelled);
    } else {
      EXPECT_TRUE(r.Ok()) << r.Describe(o);
      EXPECT_EQ(r.body, "late");
    }
  }
  // One per round. With fewer, the round without cancelling could pass although nothing had
  // interrupted it.
  EXPECT_EQ(gSignals.load(), 2);
  sigaction(SIGUSR1, &old, nullptr);
}

}  // namespace
}  // namespace zb::client
