// The C exports serve the process's one library.
#include "bayctl/bayctl.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "bayctl/process_library.h"
#include "bayctl/tests/fake_bus.h"
#include "tests/support/temp_folder.h"

namespace bayctl {
namespace {

// Takes one property through load, write, read and unload. The script keeps the value in its own
// variable m, so the 2 written comes back without any I2C transaction.
TEST(LibraryExports, TheCExportsServeTheProcessLibrary) {
  zb::test::TempFolder dir;
  test::FakeBus bus;
  ProcessLibrary().SetHost(bus.Host(), [] { return int64_t{1000}; });
  // A missing file yields -2 and does not prevent the later init from succeeding.
  EXPECT_EQ(nvl_bayctl_init(dir.Sub("none.conf").c_str()), -2);
  const std::string path = dir.Sub("bayctl.conf");
  std::ofstream(path) << ".prop Mode\ntype=1\nhigh=2\nstring=auto;quiet;full\nread=m\nwrite=m = $v\n";
  ASSERT_EQ(nvl_bayctl_init(path.c_str()), 0);
  EXPECT_EQ(nvl_bayctl_set_property(0, 2), 0);
  EnclosureProperty p[2];
  ASSERT_EQ(nvl_bayctl_get_properties(p, 2), 1);
  EXPECT_EQ(p[0].value, 2);
  EXPECT_EQ(p[0].type, 1u);
  char text[16];
  // Value 2 selects the third entry of "auto;quiet;full", counting from zero.
  EXPECT_EQ(nvl_bayctl_get_valuestring(static_cast<int>(p[0].id), p[0].value, text, sizeof text), 0);
  EXPECT_STREQ(text, "full");
  EXPECT_EQ(nvl_bayctl_set_status(0, 1, 1), 0);
  EXPECT_EQ(nvl_bayctl_deinit(), 0);
  // After deinit the listing is empty, with a count of 0.
  EXPECT_EQ(nvl_bayctl_get_properties(p, 2), 0);
}

}  // namespace
}  // namespace bayctl
