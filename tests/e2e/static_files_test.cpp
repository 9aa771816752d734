// zbnode end to end: static files come from the web root's own folders only, whatever the name or
// the symbolic links inside say, and each answer is sent whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/folders.h"
#include "tests/support/http_client.h"
#include "tests/support/zbnode_machine.h"

namespace {

using zb::test::HttpResponse;

class StaticFilesTest : public zb::test::ZbnodeMachineTest {};

TEST_F(StaticFilesTest, NamesAndLinksThatLeaveTheirFolderAreNotFound) {
  // A web root of our own: xsl with a file, a link inside, links out of it; a secret beside it.
  const std::string root = folder.ProgramDir() + "/webguiroot";
  ASSERT_EQ(::unlink(root.c_str()), 0);
  ASSERT_TRUE(zb::platform::MakeDirs(root + "/xsl/sub"));
  ASSERT_TRUE(zb::platform::MakeDirs(root + "/images"));
  ASSERT_TRUE(zb::platform::MakeDirs(root + "/xsl/folder.xsl"));
  ASSERT_EQ(::symlink(zb::test::RepoPath("webguiroot/HTML").c_str(), (root + "/HTML").c_str()), 0);
  ASSERT_TRUE(folder.WriteFile(root + "/xsl/page.xsl", "<page/>"));
  ASSERT_TRUE(folder.WriteFile(root + "/xsl/empty.xsl", ""));
  ASSERT_TRUE(folder.WriteFile(root + "/images/logo.gif", "GIF89a"));
  ASSERT_TRUE(folder.WriteFile(root + "/xsl/picture.gif", "GIF89a"));
  ASSERT_TRUE(folder.WriteFile(folder.Sub("secret.xsl"), "secret"));
  ASSERT_EQ(::symlink("page.xsl", (root + "/xsl/alias.xsl").c_str()), 0);
  ASSERT_EQ(::symlink((root + "/xsl/page.xsl").c_str(), (root + "/xsl/absolute.xsl").c_str()), 0);
  ASSERT_EQ(::symlink(folder.Sub("secret.xsl").c_str(), (root + "/xsl/out.xsl").c_str()), 0);
  ASSERT_EQ(::symlink("../../secret.xsl", (root + "/xsl/sub/up.xsl").c_str()), 0);
  ASSERT_TRUE(StartServer());

  const struct {
    const char* path;
    const char* body;  // null: not found
  } cases[] = {
      {"/page.xsl", "<page/>"},
      {"/sub/../page.xsl", "<page/>"},
      {"/alias.xsl", "<page/>"},
      {"/absolute.xsl", "<page/>"},  // an absolute link that stays inside
      {"/logo.gif", "GIF89a"},
      {"/out.xsl", nullptr},
      {"/sub/up.xsl", nullptr},
      {"/../secret.xsl", nullptr},
      {"/sub/../../secret.xsl", nullptr},
      {"/../images/logo.gif", "GIF89a"},  // leaves "images" and comes back
      {"/../xsl/picture.gif", nullptr},    // pictures come from "images" only
      {"/missing.xsl", nullptr},
      {"/empty.xsl", nullptr},
      {"/folder.xsl", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const HttpResponse r = zb::test::HttpExchange(port_, zb::test::BuildGet(c.path));
    ASSERT_TRUE(r.ok) << r.head;
    if (c.body != nullptr) {
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.body, c.body);
      EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));
    } else {
      EXPECT_EQ(r.status, 404);
      EXPECT_EQ(r.body.find("secret"), std::string::npos);
    }
  }
}

}  // namespace
