// Multipart uploads: the file part waits in a private temporary file until the request is allowed,
// then CommitUpload moves it to the target that the query names; otherwise it is discarded.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "server/core/http/http_request.h"
#include "server/core/http/upload_space.h"
#include "server/core/runtime/data_paths.h"
#include "tests/support/process_folder.h"

namespace zb {

namespace {

// One temporary tree for the whole test program: the process's private temporary folder is made
// below it on first use and must stay valid for every test.
const bool kProcessFolder = zb::test::RegisterProcessFolder();

// Body lines put two more dashes in front of this. The test content below holds a line break,
// those dashes and the boundary up to "zbBoundary", then a line break where "7MA4" would follow. A
// parser that matches just part of the marker would cut the file there.
const std::string kBoundary = "----zbBoundary7MA4";
// Binary content with line ends, NUL bytes and the start of the marker inside.
const std::string kContent = std::string("FW\0\x01\xff\r\n--", 9) + "----zbBoundary" + std::string("\r\n\r\nend\0", 8);

// The two flags build faulty bodies: without a filename the part is not a file, and without
// closing the end marker is missing. The line break before the end marker belongs to the marker,
// not to the content, which is why empty content still has one.
std::string MultipartBody(const std::string& content, bool withFilename = true, bool closed = true) {
  std::string body = "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"upfile\"";
  if (withFilename) body += "; filename=\"image.bin\"";
  body += "\r\nContent-Type: application/octet-stream\r\n\r\n" + content;
  if (closed) body += "\r\n--" + kBoundary + "--\r\n";
  return body;
}

std::string MultipartRequest(const std::string& target, const std::string& body) {
  // The length is taken from the finished body, so it covers markers and part head as well as the
  // file. Sizes come from std::string, so NUL bytes in the content are counted.
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=" +
         kBoundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

bool ReadFileBytes(const std::string& path, std::string* out) { return zb::test::ReadWholeFileText(path, out); }

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

class HttpUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can rely on the folder
    // being there.
    ASSERT_NE(zb::test::ProcessFolder(), nullptr);
    // Named after the running test, so a file committed by one test can't satisfy or disturb the
    // checks of another.
    dataDir_ = zb::test::ProcessFolder()->Sub("data-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    ASSERT_TRUE(zb::platform::MakeDirs(dataDir_, 0700));
  }
  std::string dataDir_;
};

TEST_F(HttpUploadTest, UploadWaitsPrivatelyUntilCommitted) {
  // The path is global state read when the upload target is worked out, so each test that uses it
  // sets it before Parse.
  SetRecoveryListPath(dataDir_ + "/nvlzbrec.bin");
  const std::string text = MultipartRequest("/0/recman.cgi?func=Backup&funname=rebackup&ControlId=5", MultipartBody(kContent));
  HttpRequest request;
  ASSERT_EQ(request.Parse(text.data(), static_cast<int>(text.size())), 0);
  EXPECT_TRUE(request.complete);
  EXPECT_EQ(request.path, "/recman.cgi");
  // url keeps the query as it was sent but has lost the "/0" controller prefix, just like path.
  EXPECT_EQ(request.url, "/recman.cgi?func=Backup&funname=rebackup&ControlId=5");
  ASSERT_TRUE(request.GetPendingUpload().has_value());
  // A copy, because the commit clears the pending upload and both paths are still needed
  // afterwards.
  const PendingUpload upload = *request.GetPendingUpload();
  // The target is the recovery list path with the ControlId appended: "nvlzbrec.bin" and 5 give
  // "nvlzbrec.bin5".
  EXPECT_EQ(upload.targetPath, dataDir_ + "/nvlzbrec.bin5");
  EXPECT_EQ(upload.tempPath.rfind(zb::platform::TempDir() + "/", 0), 0u) << upload.tempPath;

  struct stat st {};
  ASSERT_EQ(::stat(upload.tempPath.c_str(), &st), 0);
  // Readable and writable by the owner alone while the upload waits for permission.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string held;
  ASSERT_TRUE(ReadFileBytes(upload.tempPath, &held));
  EXPECT_EQ(held, kContent);
  EXPECT_FALSE(Exists(upload.targetPath)) << "nothing reaches the target before the commit";

  // The commit moves the file: afterwards the target holds the bytes, the temporary file is gone
  // and no upload is pending.
  EXPECT_TRUE(request.CommitUpload());
  EXPECT_FALSE(request.GetPendingUpload().has_value());
  EXPECT_FALSE(Exists(upload.tempPath));
  std::string committed;
  ASSERT_TRUE(ReadFileBytes(upload.targetPath, &committed));
  EXPECT_EQ(committed, kContent);
  EXPECT_FALSE(request.CommitUpload()) << "a second commit has nothing to move";
}

TEST_F(HttpUploadTest, EverySplitKeepsTheSameUpload) {
  SetRecoveryListPath(dataDir_ + "/nvlzbrec.bin");
  const std::string text = MultipartRequest("/recman.cgi?func=Backup&funname=rebackup&ControlId=1", MultipartBody(kContent));
  std::vector<std::vector<std::string>> feeds;
  // Cuts at each inner position, so the boundary marker, the part head and the near-marker in the
  // content are all divided somewhere. The last feed delivers single bytes.
  for (size_t k = 1; k < text.size(); ++k) feeds.push_back({text.substr(0, k), text.substr(k)});
  std::vector<std::string> bytes;
  for (char c : text) bytes.emplace_back(1, c);
  feeds.push_back(bytes);

  for (size_t f = 0; f < feeds.size(); ++f) {
    HttpRequest request;
    int result = 1;
    for (const auto& piece : feeds[f]) {
      result = request.Parse(piece.data(), static_cast<int>(piece.size()));
      // Anything but 1 is final; the assertion after the loop then tells completion from refusal.
      if (result != 1) break;
    }
    ASSERT_EQ(result, 0) << "feed " << f;
    ASSERT_TRUE(request.GetPendingUpload().has_value()) << "feed " << f;
    std::string held;
    ASSERT_TRUE(ReadFileBytes(request.GetPendingUpload()->tempPath, &held));
    ASSERT_EQ(held, kContent) << "feed " << f;
    EXPECT_EQ(request.params.count("funname"), 1u);
    EXPECT_EQ(request.url, "/recman.cgi?func=Backup&funname=rebackup&ControlId=1");
    // Copied before Reset, which drops the pending upload and with it the path.
    const std::string temp = request.GetPendingUpload()->tempPath;
    request.Reset();  // not committed: discarded
    ASSERT_FALSE(Exists(temp)) << "feed " << f;
  }
}

TEST_F(HttpUploadTest, TargetsNamedByTheQuery) {
  SetRecoveryListPath(dataDir_ + "/nvlzbrec.bin");
  const std::string systemDir = zb::platform::SystemDir();
  // Has to run before the table below, whose expected values call FirmwareImagePath() and
  // RecoveryListPath() while it is being built.
  BuildDataPaths();  // no DrvSvr.ini: the data folder is the system folder
  ASSERT_FALSE(FirmwareImagePath().empty());
  // Page, func, funname and ControlId must all fit before anything is stored. For devman.cgi the
  // number follows the underscore in hex: "controller_1f" gives 31 and the suffix "31", "disk_1g"
  // fails on the g, and "con_999" is out of range. The other pages want a bare number: "%207"
  // decodes to a blank and 7 and is refused, as are "7x", "-1" and "../x".
  const struct {
    std::string target;  // path and query
    std::string stored;  // empty: nothing is kept
    int controller;
  } cases[] = {
      {"/setting.cgi?func=UpdateFW&funname=updatelcdfw&ControlId=2", "nvllcdfw.bin2", 2},
      // A ControlId that is not wholly a controller number stores nothing: never controller 7 or 0.
      {"/setting.cgi?func=UpdateFW&funname=updatelcdfw&ControlId=+7x", "", -1},
      {"/setting.cgi?func=UpdateFW&funname=updatelcdfw&ControlId=7x", "", -1},
      {"/setting.cgi?func=UpdateFW&funname=updatelcdfw&ControlId=%207", "", -1},
      {"/setting.cgi?func=UpdateFW&funname=updatelcdfw&ControlId=", "", -1},
      {"/setting.cgi?func=UpdateFW&funname=updatelcdfw", "", -1},
      {"/setting.cgi?func=UpdateFW&funname=updatelcdfw&ControlId=-1", "", -1},
      {"/setting.cgi?func=UpdateFW&funname=updatelcdfw&ControlId=99999", "", -1},
      {"/setting.cgi?func=UpdateMes&funname=updatelcdfw&ControlId=0", "", -1},
      {"/devman.cgi?func=UpdateFW&funname=updatelcdfw&ControlId=0", "", -1},
      {"/devman.cgi?func=UpgradeFirmware&ControlId=controller_1f", FirmwareImagePath() + "31", 31},
      {"/devman.cgi?func=UpgradevzFirmware&ControlId=con_0", FirmwareImagePath() + "0", 0},
      {"/devman.cgi?func=UpgradeFirmware&ControlId=con_999", "", -1},
      {"/devman.cgi?func=UpgradeFirmware&ControlId=disk_1g", "", -1},
      {"/devman.cgi?func=LEDOn&ControlId=con_0", "", -1},
      {"/devman.cgi?ControlId=con_0", "", -1},
      {"/global.cgi?func=UpgradeFirmware&ControlId=con_0", "", -1},
      {"/recman.cgi?func=Backup&funname=rebackup&ControlId=3", RecoveryListPath() + "3", 3},
      {"/recman.cgi?func=Backup&funname=rebackup&ControlId=../x", "", -1},
      {"/recman.cgi?func=Backup&funname=rebackup&ControlId=abc", "", -1},
      {"/recman.cgi?func=Backup&funname=rebackup&ControlId=99999999999", "", -1},
      {"/recman.cgi?func=Backup&funname=rebackup", "", -1},
      {"/recman.cgi?func=Recover&funname=rebackup&ControlId=0", "", -1},
      {"/recman.cgi?func=Backup&funname=backup&ControlId=0", "", -1},
      {"/devman.cgi", "", -1},
  };
  for (const auto& c : cases) {
    const std::string text = MultipartRequest(c.target, MultipartBody("data"));
    HttpRequest request;
    // A target that takes no upload is no parse error: the request completes with 0 and simply has
    // nothing pending.
    ASSERT_EQ(request.Parse(text.data(), static_cast<int>(text.size())), 0) << c.target;
    if (c.stored.empty()) {
      EXPECT_FALSE(request.GetPendingUpload().has_value()) << c.target;
    } else {
      ASSERT_TRUE(request.GetPendingUpload().has_value()) << c.target;
      EXPECT_EQ(request.GetPendingUpload()->targetPath, c.stored) << c.target;
      EXPECT_EQ(request.GetPendingUpload()->controller, c.controller) << c.target;
    }
  }
  EXPECT_EQ(FirmwareImagePath(), systemDir + "/nvlzbbios.bin");
}

TEST_F(HttpUploadTest, RelativeTargetLandsInTheWorkingFolder) {
  char previous[PATH_MAX];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  // The target "nvllcdfw.bin2" has no folder, so the commit resolves it against the current
  // working folder.
  ASSERT_EQ(::chdir(dataDir_.c_str()), 0);
  {
    const std::string text = MultipartRequest("/0/setting.cgi?func=UpdateFW&funname=updatelcdfw&ControlId=2", MultipartBody(kContent));
    HttpRequest request;
    ASSERT_EQ(request.Parse(text.data(), static_cast<int>(text.size())), 0);
    EXPECT_TRUE(request.CommitUpload());
  }
  ASSERT_EQ(::chdir(previous), 0);
  std::string committed;
  // Read through the absolute path after going back, which proves where the file really landed.
  ASSERT_TRUE(ReadFileBytes(dataDir_ + "/nvllcdfw.bin2", &committed));
  EXPECT_EQ(committed, kContent);
}

TEST_F(HttpUploadTest, UncommittedUploadIsDiscarded) {
  SetRecoveryListPath(dataDir_ + "/nvlzbrec.bin");
  const std::string text = MultipartRequest("/recman.cgi?func=Backup&funname=rebackup&ControlId=3", MultipartBody(kContent));
  std::string temp;
  {
    // The inner scope ends the request without a commit, so its destructor has to do the clean-up.
    HttpRequest request;
    ASSERT_EQ(request.Parse(text.data(), static_cast<int>(text.size())), 0);
    temp = request.GetPendingUpload()->tempPath;
    ASSERT_TRUE(Exists(temp));
  }
  EXPECT_FALSE(Exists(temp)) << "the destructor removes it";

  HttpRequest request;
  ASSERT_EQ(request.Parse(text.data(), static_cast<int>(text.size())), 0);
  temp = request.GetPendingUpload()->tempPath;
  // Explicit discarding removes the file at once, and a later commit finds nothing to move and
  // leaves the target uncreated.
  request.DiscardUpload();
  EXPECT_FALSE(Exists(temp));
  EXPECT_FALSE(request.CommitUpload());
  EXPECT_FALSE(Exists(dataDir_ + "/nvlzbrec.bin3"));
}

TEST_F(HttpUploadTest, CommitToMissingFolderFailsAndCleansUp) {
  SetRecoveryListPath(dataDir_ + "/missing/nvlzbrec.bin");
  const std::string text = MultipartRequest("/recman.cgi?func=Backup&funname=rebackup&ControlId=0", MultipartBody(kContent));
  HttpRequest request;
  ASSERT_EQ(request.Parse(text.data(), static_cast<int>(text.size())), 0);
  const std::string temp = request.GetPendingUpload()->tempPath;
  // The target's folder does not exist, so the move fails. The temporary file is removed all the
  // same, and the upload can't be committed a second time.
  EXPECT_FALSE(request.CommitUpload());
  EXPECT_FALSE(Exists(temp));
}

TEST_F(HttpUploadTest, MalformedBodiesKeepNothing) {
  SetRecoveryListPath(dataDir_ + "/nvlzbrec.bin");
  const std::string target = "/recman.cgi?func=Backup&funname=rebackup&ControlId=4";
  // Empty content and "marker right after the part head" differ by one line break: with it the
  // part is a valid file of zero bytes, without it the end marker is not recognised as such and
  // nothing is kept.
  const struct {
    const char* name;
    std::string body;
    bool kept;
  } cases[] = {
      {"no filename", MultipartBody(kContent, false), false},
      {"no closing marker", MultipartBody(kContent, true, false), false},
      {"empty content", MultipartBody(""), true},
      {"marker right after the part head",
       "--" + kBoundary + "\r\nContent-Disposition: form-data; filename=\"a\"\r\n\r\n--" + kBoundary + "--\r\n", false},
      {"no empty line after the part head", "--" + kBoundary + "\r\nfilename=\"a\"\r\n--" + kBoundary + "--\r\n", false},
  };
  for (const auto& c : cases) {
    const std::string text = MultipartRequest(target, c.body);
    HttpRequest request;
    // A faulty multipart body still completes the request; the only sign of it is that no upload
    // is pending.
    ASSERT_EQ(request.Parse(text.data(), static_cast<int>(text.size())), 0) << c.name;
    EXPECT_EQ(request.GetPendingUpload().has_value(), c.kept) << c.name;
    if (c.kept) {
      // Preset to something non-empty, so the check below proves that the read really emptied it.
      std::string held = "x";
      ASSERT_TRUE(ReadFileBytes(request.GetPendingUpload()->tempPath, &held));
      EXPECT_EQ(held, "") << c.name;
    }
  }
}

TEST_F(HttpUploadTest, MultipartBodyIsNotParsedIntoParameters) {
  // The file content looks like form data on purpose: the parameters must come from the query
  // alone.
  const std::string body = MultipartBody("a=1&b=2");
  const std::string text = MultipartRequest("/x.cgi?q=1", body);
  HttpRequest request;
  ASSERT_EQ(request.Parse(text.data(), static_cast<int>(text.size())), 0);
  EXPECT_EQ(request.params, (std::map<std::string, std::string>{{"q", "1"}}));
  EXPECT_TRUE(request.multipart);
  EXPECT_EQ(request.boundaryMarker, "--" + kBoundary);
  // Counts the whole multipart body with its markers and part head, not just the file's seven
  // bytes.
  EXPECT_EQ(request.contentLength, static_cast<int>(body.size()));
}

}  // namespace

namespace {

// A multipart head announcing `length` body bytes for the session `sid`, with no body yet.
std::string UploadHead(const std::string& sid, int64_t length) {
  // The session id travels as userid in the query, so it is known from the head, before any body
  // byte arrives.
  return "POST /0/recman.cgi?func=Backup&funname=rebackup&ControlId=0&userid=" + sid +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=" + kBoundary +
         "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

}  // namespace

// Uploads in flight hold their announced length until their request ends: one session holds at
// most one largest upload, all sessions together two, and the space comes back with the request.
TEST_F(HttpUploadTest, SpaceHeldByUploadsInFlightIsCapped) {
  SetRecoveryListPath(dataDir_ + "/nvlzbrec.bin");
  // 1024 below the maximum, which is less than the 4096 tried next. A second upload of session a
  // would exceed one maximum by 3072 bytes, and a third session would exceed two maxima by 2048.
  const int64_t large = HttpRequest::kMaxUploadBytes - 1024;
  const struct {
    const char* sid;
    int64_t length;
    bool admitted;
  } steps[] = {
      {"a", large, true},    // one largest upload of session a
      {"a", 4096, false},    // a second one of a does not fit a's share
      {"b", large, true},    // b has a share of its own
      {"c", 4096, false},    // all shares together are taken
      {"c", 0, true},        // an empty body holds nothing
  };
  // Keeps the requests alive, since a destroyed one would give its space back and the later steps
  // would be admitted.
  std::vector<std::unique_ptr<HttpRequest>> open;
  for (const auto& step : steps) {
    auto request = std::make_unique<HttpRequest>();
    const std::string head = UploadHead(step.sid, step.length);
    const int result = request->Parse(head.data(), static_cast<int>(head.size()));
    // Compared with the refusal code alone: an admitted request may wait for its body or, with
    // length 0, go further.
    EXPECT_EQ(result != HttpRequest::kParseUploadRefused, step.admitted) << step.sid << " " << step.length;
    open.push_back(std::move(request));
  }
  // The sum over all sessions is just the two large uploads: the refused requests and the empty
  // one hold nothing.
  EXPECT_EQ(upload_space::Held(""), 2 * large);
  // The end of a request (Reset, or the record's end) gives its space back.
  open[0]->Reset();
  EXPECT_EQ(upload_space::Held("a"), 0);
  HttpRequest again;
  const std::string head = UploadHead("c", 4096);
  // The same session and length as the refused step, now admitted because session a has let go of
  // its share.
  EXPECT_NE(again.Parse(head.data(), static_cast<int>(head.size())), HttpRequest::kParseUploadRefused);
  open.clear();
  again.Reset();
  // The count outlives the requests, so it has to be back at zero or later uploads in this process
  // would be refused too early.
  EXPECT_EQ(upload_space::Held(""), 0);
}

}  // namespace zb
