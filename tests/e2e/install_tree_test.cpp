// The installed system: "cmake --install" of this build into a DESTDIR gives the layout of
// cmake/packaging.cmake (programs, web root, libraries found through RUNPATH, samples, the unit);
// the installed service host, run from there with -test, starts the installed zbnode on the
// simulated machine, which serves the login; the installed unit passes systemd-analyze. "cpack"
// makes two .deb files of the same tree: zephon (with its maintainer scripts) and zephon-desktop.
// Installing them on this machine is deb_packages_test.sh.
//
// The build must have been made (as the whole test run makes it): installing builds nothing.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/free_port.h"
#include "tests/support/http_client.h"
#include "tests/support/program_launcher.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zbnode_machine.h"

namespace {

using zb::test::Program;

// A value of the build's CMakeCache.txt ("NAME:TYPE=value"), or "".
std::string CacheValue(const std::string& name) {
  std::ifstream in(std::string(ZB_BINARY_DIR) + "/CMakeCache.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + ":", 0) != 0) continue;
    const size_t eq = line.find('=');
    if (eq != std::string::npos) return line.substr(eq + 1);
  }
  return "";
}

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The entries below `root` as dpkg-deb lists them: "./a/b" for a file, "./a/" for a folder.
void ListTree(const std::string& root, const std::string& rel, std::set<std::string>* out) {
  DIR* d = opendir((root + rel).c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = rel + "/" + name;
    struct stat st;
    if (lstat((root + path).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      out->insert("." + path + "/");
      ListTree(root, path, out);
    } else {
      out->insert("." + path);
    }
  }
  closedir(d);
}

// Runs a program to its end (up to eight minutes: cpack strips every program, slow on a loaded
// machine); its exit code, output in *out.
int RunToEnd(const zb::test::TempFolder& folder, const std::string& path, const std::vector<std::string>& args,
             const std::vector<std::string>& env, std::string* out, const std::string& name) {
  Program p;
  if (!p.Start(path, args, env, folder.Sub(name + ".out"))) return -1;
  if (!p.Wait(480000)) return -1;
  *out = p.Output() + p.ErrorOutput();
  return p.ExitCode();
}

class InstalledTree : public zb::test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    cmake_ = CacheValue("CMAKE_COMMAND");
    prefix_ = CacheValue("CMAKE_INSTALL_PREFIX");
    unitDir_ = CacheValue("ZB_SYSTEMD_UNIT_DIR");
    ASSERT_TRUE(IsFile(cmake_)) << "the build's cmake: " << cmake_;
    ASSERT_FALSE(prefix_.empty());
    ASSERT_FALSE(unitDir_.empty());
    destdir_ = folder.Sub("root");
  }

  // cmake --install into the DESTDIR.
  void Install() {
    std::vector<std::string> env = folder.Environment();
    env.push_back("DESTDIR=" + destdir_);
    std::string out;
    ASSERT_EQ(RunToEnd(folder, cmake_, {"--install", ZB_BINARY_DIR}, env, &out, "install"), 0) << out;
  }

  // The installed programs' environment: the test's folders, but the program folder is the
  // installed one and no library path helps them find their libraries.
  std::vector<std::string> InstalledEnvironment() {
    std::vector<std::string> env;
    for (const std::string& e : folder.Environment()) {
      if (e.rfind("NVLZB_PROGRAM_DIR=", 0) != 0 && e.rfind("LD_LIBRARY_PATH=", 0) != 0) env.push_back(e);
    }
    return env;
  }

  std::string Bin() { return destdir_ + prefix_ + "/bin"; }

  std::string cmake_, prefix_, unitDir_, destdir_;
};

TEST_F(InstalledTree, InstalledServiceStartsTheInstalledServerWhichServesTheLogin) {
  ASSERT_NO_FATAL_FAILURE(Install());
  const std::string bin = Bin(), lib = destdir_ + prefix_ + "/lib";
  for (const char* program : {"zbnode", "nvlzbsvc", "nvlshell", "nvlsim", "launchpage", "bayctl-check"})
    EXPECT_EQ(access((bin + "/" + program).c_str(), X_OK), 0) << program;
  for (const char* library : {"libplatform.so", "libnvlio.so", "libnvllink.so", "libbayctl.so"})
    EXPECT_TRUE(IsFile(lib + "/" + library)) << library;
  EXPECT_TRUE(IsFile(bin + "/webguiroot/images/zb_logo.png"));
  EXPECT_FALSE(IsFile(bin + "/webguiroot/CMakeLists.txt"));
  EXPECT_TRUE(IsFile(destdir_ + prefix_ + "/samples/bayctl.conf"));
  EXPECT_TRUE(IsFile(destdir_ + prefix_ + "/samples/backplane-board.conf"));
  EXPECT_FALSE(IsFile(bin + "/bayctl.conf")) << "the samples are not active by themselves";

  // Every program and library finds the libraries through $ORIGIN, never through the build.
  std::vector<std::string> elves;
  for (const std::string& folderPath : {bin, lib}) {
    std::set<std::string> entries;
    ListTree(folderPath, "", &entries);
    for (const std::string& entry : entries) {
      const std::string path = folderPath + entry.substr(1);
      const bool library = folderPath == lib && entry.size() > 3 && entry.compare(entry.size() - 3, 3, ".so") == 0;
      const bool program = folderPath == bin && entry.find('/', 2) == std::string::npos && access(path.c_str(), X_OK) == 0;
      if ((library || program) && IsFile(path)) elves.push_back(path);
    }
  }
  EXPECT_GE(elves.size(), 9u);
  for (const std::string& path : elves) {
    std::string out;
    ASSERT_EQ(RunToEnd(folder, "/usr/bin/readelf", {"-d", path}, {}, &out, "readelf"), 0) << path << out;
    EXPECT_NE(out.find("Library runpath: [$ORIGIN/../lib]"), std::string::npos) << path << out;
    EXPECT_EQ(out.find(ZB_BINARY_DIR), std::string::npos) << path << out;
  }

  // The installed unit: the shipped one with ExecStart in the prefix; systemd accepts it.
  std::string shipped, unit;
  ASSERT_TRUE(zb::test::ReadWholeFileText(std::string(ZB_SOURCE_DIR) + "/service/nvlzbsvc.service", &shipped));
  ASSERT_TRUE(zb::test::ReadWholeFileText(destdir_ + unitDir_ + "/nvlzbsvc.service", &unit));
  const std::string exec = "\nExecStart=" + prefix_ + "/bin/nvlzbsvc\n";
  const size_t at = shipped.find("\nExecStart=/opt/zephon/bin/nvlzbsvc\n");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(unit, shipped.substr(0, at) + exec + shipped.substr(at + std::string("\nExecStart=/opt/zephon/bin/nvlzbsvc\n").size()));
  const char* analyze = "/usr/bin/systemd-analyze";
  if (access(analyze, X_OK) == 0) {
    // The program lies in the DESTDIR: the check runs on the unit with ExecStart pointing there.
    std::string inTree = unit;
    inTree.replace(inTree.find(exec), exec.size(), "\nExecStart=" + bin + "/nvlzbsvc\n");
    ASSERT_TRUE(folder.WriteFile("nvlzbsvc.service", inTree));
    std::string out;
    // The manual pages the unit names are checked by the package test, where they are installed.
    EXPECT_EQ(RunToEnd(folder, analyze, {"verify", "--man=no", folder.Sub("nvlzbsvc.service")}, {}, &out, "verify"), 0)
        << out;
    EXPECT_EQ(out, "") << "systemd-analyze warns about the unit";
  }

  // The installed service host on the simulated machine, with the ports in its own DrvSvr.ini.
  int port = 0, eventPort = 0;
  ASSERT_TRUE(zb::test::FindFreePorts(&port, &eventPort));
  ASSERT_TRUE(folder.WriteFile(bin + "/DrvSvr.ini", "[Connection Options]\r\nStart Server=1\r\nSystem Port=" +
                                                        std::to_string(port) + "\r\nCurrent System Port=" +
                                                        std::to_string(port) + "\r\nEvent Port=" +
                                                        std::to_string(eventPort) + "\r\nRemote Access=0\r\n"));
  std::vector<std::string> env = InstalledEnvironment();
  env.push_back("NVLZBSVC_START_WAIT_MS=1500");  // a Ctrl-C waits for the start to be over
  std::string out;
  ASSERT_EQ(RunToEnd(folder, bin + "/nvlsim", {"reset"}, env, &out, "nvlsim"), 0) << out;
  Program svc;
  ASSERT_TRUE(svc.Start(bin + "/nvlzbsvc", {"-test"}, env, folder.Sub("svc.out")));
  ASSERT_TRUE(zb::test::WaitForPort(port, 60000)) << svc.Output() << svc.ErrorOutput();
  const std::string body = "func=Auth&user=RAID&pwd=nvl";
  const zb::test::HttpResponse login = zb::test::HttpExchange(
      port,
      "POST /login.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
      20000);
  EXPECT_EQ(login.status, 200);
  EXPECT_FALSE(zb::test::XmlElementText(login.body, "session_id").empty()) << login.head << login.body;
  // The web root next to the installed program.
  const zb::test::HttpResponse logo = zb::test::HttpGet(port, "/zb_logo.png", 20000);
  EXPECT_EQ(logo.status, 200);
  std::string png;
  ASSERT_TRUE(zb::test::ReadWholeFileText(bin + "/webguiroot/images/zb_logo.png", &png));
  EXPECT_EQ(logo.body, png);

  ASSERT_TRUE(svc.Signal(SIGINT));
  // A failure bound only: the service waits up to 20 s for its server's stop before its last word,
  // and a sanitizer build on a loaded machine took over 30 s for the whole stop.
  ASSERT_TRUE(svc.Wait(120000));
  EXPECT_EQ(svc.ExitCode(), 0) << svc.ErrorOutput();
  EXPECT_FALSE(zb::test::CanConnect("127.0.0.1", port));
}

TEST_F(InstalledTree, TwoDebPackagesHoldTheInstalledTree) {
  const std::string cpack = CacheValue("CMAKE_CPACK_COMMAND");
  ASSERT_TRUE(IsFile(cpack)) << "the build's cpack: " << cpack;
  ASSERT_TRUE(IsFile("/usr/bin/dpkg-deb"));
  ASSERT_NO_FATAL_FAILURE(Install());

  const std::string out = folder.Sub("package");
  std::string printed;
  ASSERT_EQ(RunToEnd(folder, cpack, {"--config", std::string(ZB_BINARY_DIR) + "/CPackConfig.cmake", "-B", out},
                     folder.Environment(), &printed, "cpack"),
            0)
      << printed;
  std::map<std::string, std::string> debs;  // package name -> file
  DIR* d = opendir(out.c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".deb") == 0) debs[name.substr(0, name.find('_'))] = out + "/" + name;
  }
  closedir(d);
  ASSERT_EQ(debs.size(), 2u) << printed;
  ASSERT_EQ(debs.count("zephon"), 1u) << printed;
  ASSERT_EQ(debs.count("zephon-desktop"), 1u) << printed;

  // "dpkg-deb -c": one line per entry, the path last (a link's followed by " -> target"); together
  // the same tree as the install.
  std::map<std::string, std::set<std::string>> listed;
  std::set<std::string> all;
  for (const auto& [package, deb] : debs) {
    ASSERT_EQ(RunToEnd(folder, "/usr/bin/dpkg-deb", {"-c", deb}, {}, &printed, "contents"), 0) << printed;
    std::istringstream lines(printed);
    std::string line;
    while (std::getline(lines, line)) {
      const size_t at = line.find(" ./");
      if (at == std::string::npos) continue;
      std::string entry = line.substr(at + 1);
      const size_t arrow = entry.find(" -> ");  // a link: its own path only
      if (arrow != std::string::npos) entry.resize(arrow);
      listed[package].insert(entry);
      all.insert(entry);
    }
  }
  std::set<std::string> installed;
  ListTree(destdir_, "", &installed);
  EXPECT_EQ(all, installed);
  const std::string bin = "." + prefix_ + "/bin/";
  for (const std::string& must : {bin + "zbnode", bin + "nvlzbsvc", bin + "nvlshell", bin + "nvlsim", bin + "bayctl-check",
                                  "." + prefix_ + "/lib/libnvlio.so", bin + "webguiroot/xsl/",
                                  "." + prefix_ + "/samples/bayctl.conf", "." + unitDir_ + "/nvlzbsvc.service",
                                  std::string("./usr/share/man/man8/zbnode.8.gz"),
                                  std::string("./usr/share/man/man8/nvlzbsvc.8.gz"),
                                  std::string("./usr/share/man/man1/nvlshell.1.gz"),
                                  std::string("./usr/share/doc/zephon/copyright")})
    EXPECT_EQ(listed["zephon"].count(must), 1u) << must;
  for (const std::string& must : {bin + "launchpage", std::string("./usr/share/applications/launchpage.desktop"),
                                  std::string("./usr/share/man/man1/launchpage.1.gz"),
                                  std::string("./usr/share/doc/zephon-desktop/copyright")})
    EXPECT_EQ(listed["zephon-desktop"].count(must), 1u) << must;
  for (const std::string& entry : listed["zephon"]) {
    EXPECT_EQ(entry.find("zbnotify"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("launchpage"), std::string::npos) << entry;
  }

  // The control parts: the server's maintainer scripts; the desktop package runs nothing.
  for (const auto& [package, deb] : debs) {
    const std::string control = folder.Sub("control-" + package);
    ASSERT_EQ(RunToEnd(folder, "/usr/bin/dpkg-deb", {"-e", deb, control}, {}, &printed, "control"), 0) << printed;
    std::set<std::string> members;
    ListTree(control, "", &members);
    if (package == "zephon") {
      EXPECT_EQ(members, (std::set<std::string>{"./control", "./md5sums", "./postinst", "./postrm", "./prerm"}));
      for (const char* script : {"/postinst", "/prerm", "/postrm"})
        EXPECT_EQ(access((control + script).c_str(), X_OK), 0) << script;
    } else {
      EXPECT_EQ(members, (std::set<std::string>{"./control", "./md5sums"}));
    }
  }
  ASSERT_EQ(RunToEnd(folder, "/usr/bin/dpkg-deb", {"-f", debs["zephon-desktop"], "Depends"}, {}, &printed, "depends"), 0);
  EXPECT_NE(printed.find("zephon (= "), std::string::npos) << printed;
  ASSERT_EQ(RunToEnd(folder, "/usr/bin/dpkg-deb", {"-f", debs["zephon"], "Depends"}, {}, &printed, "depends"), 0);
  EXPECT_EQ(printed.find("gtk"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("notify"), std::string::npos) << printed;
}

}  // namespace
