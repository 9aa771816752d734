#include "server/pages/create/tests/create_test_support.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <utility>

#include "server/model/device_record.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_system.h"
#include "server/pages/arrays/tests/arrays_test_support.h"

namespace create_test {

const char* ScenarioFile(const std::string& name, const std::string& text) {
  static std::map<std::string, std::string> paths;
  auto found = paths.find(name);
  if (found != paths.end()) return found->second.c_str();
  const std::string path = views_test::ModelTest::Folder() + "/" + name + ".json";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  return paths.emplace(name, path).first->second.c_str();
}

PageTest::PageTest(std::string name, std::string text) : name_(std::move(name)), text_(std::move(text)) {}

void PageTest::SetUp() {
  RegisterPages();
  Reload();
  ModelTest::SetUp();
}

const char* PageTest::Scenario() const { return ScenarioFile(name_, text_); }

void PageTest::Use(const std::string& name, const std::string& text) {
  name_ = name;
  text_ = text;
  Reload();
  ModelTest::SetUp();
}

PageTest::Doc PageTest::Arrman(const Params& params) { return arrays_test::Arrman(params); }

void PageTest::CheckDisks(Params* form, const std::vector<int>& disks) {
  for (size_t i = 0; i < disks.size(); ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "disk_%x", 0x100 + disks[i]);
    (*form)["check_" + std::to_string(i)] = id;
  }
}

bool PageTest::Uninitialised(int disk) {
  PhysicalDisk* d = RaidSystem::GetInstance()->FindDisk(0x100 + disk);
  return d != nullptr && (devinfo::DiskFlags(d->info) & 0x10000) != 0;
}

}  // namespace create_test
