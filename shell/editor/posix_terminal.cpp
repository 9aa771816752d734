/*
 * Drives a termios terminal and hands it back in its earlier modes when a handled signal ends or
 * stops the program. EnterRaw stores the current modes in gRecord before it changes them; the
 * signal handlers take them from there, restore them and leave a flag behind. ReadByte tests those
 * flags before each wait, which turns a signal into a status for its caller. The destructor leaves
 * raw mode and then puts the earlier signal actions back.
 */
#include "shell/editor/posix_terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace zb::shell {
namespace {

// What the signal handlers need; written by the main thread only while the handlers cannot run
// against a half-made record (raw is set last, after the saved modes).
struct SignalRecord {
  int fd = -1;
  termios saved{};
  termios raw{};
  volatile sig_atomic_t rawActive = 0;
  volatile sig_atomic_t endSignal = 0;
  volatile sig_atomic_t resumed = 0;
};
SignalRecord gRecord;

// gOldEnd keeps the earlier action under the same index, so both arrays and the loops up to 4 must
// change together.
const int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction gOldEnd[4];
struct sigaction gOldStop;

void OnEnd(int sig) {
  // tcsetattr may change errno, which the interrupted code may be about to test, as ReadByte does
  // after poll.
  int saved = errno;
  if (gRecord.rawActive) {
    tcsetattr(gRecord.fd, TCSANOW, &gRecord.saved);
    gRecord.rawActive = 0;
  }
  gRecord.endSignal = sig;
  errno = saved;
}

void InstallStop();

void OnStop(int) {
  int saved = errno;
  bool wasRaw = gRecord.rawActive;
  if (wasRaw) tcsetattr(gRecord.fd, TCSANOW, &gRecord.saved);
  // Stop for real with the default action, then take the signal again once continued.
  signal(SIGTSTP, SIG_DFL);
  // SIGTSTP is blocked while its own handler runs, so without the unblocking raise would only
  // leave it pending. The process stops at raise and goes on from there once continued.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);
  InstallStop();
  if (wasRaw) tcsetattr(gRecord.fd, TCSANOW, &gRecord.raw);
  gRecord.resumed = 1;
  errno = saved;
}

void InstallStop() {
  struct sigaction sa {};
  sa.sa_handler = OnStop;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTSTP, &sa, nullptr);
}

}  // namespace

PosixTerminal::PosixTerminal(int inFd, int outFd) : in_(inFd), out_(outFd) {
  gRecord.fd = inFd;
  gRecord.endSignal = 0;
  gRecord.resumed = 0;
  tcgetattr(inFd, &gRecord.saved);
  struct sigaction sa {};
  sa.sa_handler = OnEnd;  // no SA_RESTART: a blocked read returns at once
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < 4; ++i) sigaction(kEndSignals[i], &sa, &gOldEnd[i]);
  struct sigaction stop {};
  stop.sa_handler = OnStop;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, &gOldStop);
}

PosixTerminal::~PosixTerminal() {
  // Done while the handlers are still installed, so an end signal arriving here is recorded
  // instead of ending the process with raw modes set.
  LeaveRaw();
  for (int i = 0; i < 4; ++i) sigaction(kEndSignals[i], &gOldEnd[i], nullptr);
  sigaction(SIGTSTP, &gOldStop, nullptr);
}

int PosixTerminal::EndSignal() { return gRecord.endSignal; }

bool PosixTerminal::EnterRaw() {
  // After an end signal the terminal must stay restored for the program's exit.
  if (gRecord.endSignal) return false;
  termios now{};
  if (tcgetattr(in_, &now) != 0) return false;
  // Taken anew on each entry, so modes changed since the last raw phase are the ones that come
  // back.
  gRecord.saved = now;
  termios raw = now;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON);
  // read returns as soon as one byte is there; the time-out is left to poll in ReadByte.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  gRecord.raw = raw;
  if (tcsetattr(in_, TCSANOW, &raw) != 0) return false;
  gRecord.rawActive = 1;
  return true;
}

void PosixTerminal::LeaveRaw() {
  if (!gRecord.rawActive) return;
  gRecord.rawActive = 0;
  tcsetattr(in_, TCSANOW, &gRecord.saved);
}

ReadByteStatus PosixTerminal::ReadByte(unsigned char* out, int timeoutMs) {
  for (;;) {
    if (gRecord.endSignal) return ReadByteStatus::kInterrupted;
    if (gRecord.resumed) {
      gRecord.resumed = 0;
      return ReadByteStatus::kRedraw;
    }
    pollfd p{in_, POLLIN, 0};
    int n = poll(&p, 1, timeoutMs);
    if (n == 0) return ReadByteStatus::kTimeout;
    if (n < 0) {
      // Back to the flag tests at the top: an end signal or a resume is answered there, and after
      // another signal the wait starts again with the full time-out.
      if (errno == EINTR) continue;
      return ReadByteStatus::kEof;
    }
    ssize_t r = read(in_, out, 1);
    if (r == 1) return ReadByteStatus::kByte;
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return ReadByteStatus::kEof;
  }
}

void PosixTerminal::Write(std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text, so the next round goes on behind what was taken.
    ssize_t n = write(out_, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

int PosixTerminal::Columns() {
  winsize size{};
  if (ioctl(out_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (ioctl(in_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace zb::shell
