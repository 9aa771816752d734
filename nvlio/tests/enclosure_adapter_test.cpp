// The host-adapter text of the first-generation enclosure record (zephonspace.json): each enclosure
// reports its own text at byte 61 beside the shelf's identification, an enclosure that does not
// answer the first generation fails that read, and the later generations are the shelf's alone.
#include <string>

#include "nvlio/tests/sim_fixture.h"

namespace {

class EnclosureAdapter : public nvltest::SimTest {
 protected:
  const char* Scenario() const override { return "zephonspace.json"; }
};

TEST_F(EnclosureAdapter, FirstGenerationRecordCarriesTheText) {
  NvlControllerInfoV2 controller;
  std::memset(&controller, 0, sizeof controller);
  ASSERT_EQ(nvl_get_controller_info_v2(0, &controller), 0);
  EXPECT_EQ(controller.interface_code, 0x80) << "a plain model";
  ASSERT_EQ(nvl_get_enclosure_count(0), 3);

  struct Case {
    int enclosure;
    int result;
    const char* product;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, "ZephonBay 3762A", "ZephonSpace 5907 x4 Host Link"},
      {1, 0, "ZephonBay 3762A", "ZephonSpace 5907 x8 Host Link"},
      {2, -1, "", ""},  // answers the later generations only
  };
  for (const Case& c : cases) {
    NvlEnclosureInfo info;
    std::memset(&info, 0xEE, sizeof info);
    const int result = nvl_get_enclosure_info(0, c.enclosure, &info);
    EXPECT_EQ(result == 0 ? 0 : -1, c.result) << c.enclosure;
    if (result != 0) continue;
    EXPECT_EQ(std::string(info.product_id, strnlen(info.product_id, sizeof info.product_id)), c.product);
    EXPECT_EQ(std::string(info.host_adapter_mode), c.text);
    EXPECT_EQ(info.host_adapter_mode[sizeof info.host_adapter_mode - 1], 0) << "padded with zeros";
    EXPECT_EQ(info.pci_bus, 0) << "the rest is the shelf's zero-filled record";
  }
  NvlEnclosureInfoV4 v4;
  std::memset(&v4, 0, sizeof v4);
  ASSERT_EQ(nvl_get_enclosure_info_v4(0, 2, &v4), 0);
  EXPECT_EQ(std::string(v4.product_id, strnlen(v4.product_id, sizeof v4.product_id)), "ZephonBay 4716S");
}

}  // namespace
