// The enclosure element for each kind of enclosure of enclosures.json: the disks at the ports
// (index -1), a generic enclosure of the fourth generation with processor registers and SES
// elements, the VZ518 with its board, a ZephonBay 3762A, a VZ2960 of the second generation, a
// ZephonBay 3718A of the first, and an index the driver does not know; and the controller element
// listing them in place of the virtual enclosure. While the controller's I2C bus is busy the element
// shows the values read last; after a failed read, none.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "nvlio/nvlsim.h"
#include "server/core/runtime/device_reads.h"
#include "server/events/enclosure/tests/enclosure_test_support.h"
#include "server/views/device_tree.h"
#include "server/views/xml_device_visitor.h"

namespace zb {

namespace {

using Names = std::vector<std::string>;
using views_test::Child;
using views_test::ChildNames;
using views_test::ChildText;

// Builds an enclosure's element with the visitor and hands the tests a reparsed copy. doc_
// collects the elements that were built, and read_ holds the copy that the returned pointers lead
// into.
class EnclosureElement : public enclosure_test::EnclosureTest {
 protected:
  // The element of enclosure `index` of controller 0, reparsed as a reader would see it.
  const tinyxml2::XMLElement* Visit(int index) {
    XmlDeviceVisitor visitor(&doc_);
    visitor.VisitEnclosure(0, index);
    // A non-fatal check followed by a plain return, because the fatal gtest assertions work only
    // in functions returning void. Callers test the pointer where they need it.
    EXPECT_NE(visitor.result, nullptr);
    if (visitor.result == nullptr) return nullptr;
    doc_.InsertEndChild(visitor.result);
    // The result points into read_, which the next Visit uses again, so it must not be kept across
    // two visits.
    return views_test::Reparse(visitor.result, &read_);
  }
  // "kind:name=value/status" of each sensor child.
  static std::vector<std::string> Sensors(const tinyxml2::XMLElement* e) {
    std::vector<std::string> rows;
    for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
      const std::string kind = c->Name();
      // Skips identity fields and the disk list. "Unknown" is kept, as it is the element name for
      // an SES element of another kind.
      if (kind != "fan" && kind != "power" && kind != "temperature" && kind != "voltage" && kind != "Unknown") continue;
      std::string row = kind + ":" + ChildText(c, "name") + "=" + ChildText(c, "value");
      // Some temperatures come without a status child. Their row ends after the value, which tells
      // them apart from a row with an empty status.
      if (c->FirstChildElement("status") != nullptr) row += "/" + ChildText(c, "status");
      rows.push_back(row);
    }
    return rows;
  }
  // The serial numbers of the disks listed.
  static std::vector<std::string> DiskSerials(const tinyxml2::XMLElement* e) {
    std::vector<std::string> serials;
    const tinyxml2::XMLElement* disks = e->FirstChildElement("disks");
    // An element without a disk list and one with an empty list both give an empty result. Tests
    // that care about the difference check ChildNames too.
    if (disks == nullptr) return serials;
    for (const tinyxml2::XMLElement* d = disks->FirstChildElement("disk"); d != nullptr; d = d->NextSiblingElement("disk"))
      serials.push_back(ChildText(d, "serial_number"));
    return serials;
  }
  tinyxml2::XMLDocument doc_;
  tinyxml2::XMLDocument read_;
};

TEST_F(EnclosureElement, DisksAtThePorts) {
  const tinyxml2::XMLElement* e = Visit(-1);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->Attribute("id"), "-1");
  EXPECT_STREQ(e->Attribute("is_virtual"), "1");
  // The ports are no real enclosure, so neither identity fields nor sensors are expected, only the
  // disks.
  EXPECT_EQ(ChildNames(e), Names{"disks"});
  EXPECT_EQ(DiskSerials(e).size(), 2u);
}

TEST_F(EnclosureElement, GenericFourthGeneration) {
  const tinyxml2::XMLElement* e = Visit(0);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->Attribute("id"), "0");
  EXPECT_STREQ(e->Attribute("is_virtual"), "0");
  // The comparison covers order and repetition as well as presence, so a child written twice or in
  // another place fails the test.
  EXPECT_EQ(ChildNames(e), (Names{"productId", "enclosure_name", "enclosure_type", "vendor", "revision", "Fmwversion",
                                  "Alarmsta", "power", "power", "fan", "fan", "temperature", "voltage", "voltage",
                                  "Unknown", "disks"}));
  EXPECT_EQ(ChildText(e, "productId"), "ZephonBay");
  EXPECT_EQ(ChildText(e, "enclosure_name"), "ZephonBay");
  EXPECT_EQ(ChildText(e, "enclosure_type"), "13");
  EXPECT_EQ(ChildText(e, "vendor"), "Zephon");
  EXPECT_EQ(ChildText(e, "revision"), "0210") << "the revision runs on into the board bit, which is cut off";
  EXPECT_EQ(ChildText(e, "Fmwversion"), "v2.1.0.7");
  EXPECT_EQ(ChildText(e, "Alarmsta"), "0");
  // The status words of this element, such as "Ok" and "Not installed", differ from the "OK" of
  // the sensor board and from the capital words used in events. The supply that is not installed
  // shows N/A in place of a number.
  EXPECT_EQ(Sensors(e), (std::vector<std::string>{
                            "power:Power Supply A=1/Ok", "power:Power Supply B=N/A/Not installed", "fan:Fan 1=4200/Ok",
                            "fan:Fan 2=4100/Ok", "temperature:Backplane=38/Ok", "voltage:5V Rail=5.10/Ok",
                            "voltage:12V Rail=12.00/Ok", "Unknown:Door Lock=1/Ok"}))
      << "the fan of status 9 is left out";
  EXPECT_EQ(DiskSerials(e).size(), 4u);
}

TEST_F(EnclosureElement, BoardModel) {
  const tinyxml2::XMLElement* e = Visit(1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(ChildText(e, "productId"), "VZ518");
  EXPECT_EQ(ChildText(e, "enclosure_name"), "VZ518");
  EXPECT_EQ(ChildText(e, "enclosure_type"), "1");
  EXPECT_EQ(ChildText(e, "vendor"), "Norvale");
  EXPECT_EQ(e->FirstChildElement("revision"), nullptr);
  const std::vector<std::string> sensors = Sensors(e);
  // Fatal on purpose: the lines below index into the vector and would read past its end if rows
  // were lacking.
  ASSERT_EQ(sensors.size(), 12u);
  // Samples of the four kinds are enough here, as the board test ElementsOfTheReadings compares
  // all twelve rows.
  EXPECT_EQ(sensors[0], "fan:Fan #1=3100/OK");
  EXPECT_EQ(sensors[6], "temperature:External Temperature #2=N/A/N/A");
  EXPECT_EQ(sensors[10], "voltage:12V Monitor=12.04/OK");
  EXPECT_EQ(sensors[11], "power:Redundant power=1/OK");
  EXPECT_EQ(DiskSerials(e).size(), 2u);
}

TEST_F(EnclosureElement, ZephonBayBoardTemperature) {
  const tinyxml2::XMLElement* e = Visit(2);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(ChildNames(e), (Names{"productId", "enclosure_name", "enclosure_type", "vendor", "temperature", "disks"}));
  EXPECT_EQ(ChildText(e, "productId"), "ZephonBay 3762A");
  EXPECT_EQ(ChildText(e, "vendor"), "Norvale");
  // No slash after the value: this temperature is written without a status.
  EXPECT_EQ(Sensors(e), (std::vector<std::string>{"temperature:Chip Temperature=42.5"}));
  EXPECT_TRUE(DiskSerials(e).empty());
}

TEST_F(EnclosureElement, SecondGenerationSensors) {
  const tinyxml2::XMLElement* e = Visit(3);
  ASSERT_NE(e, nullptr);
  // The order differs from that of the fourth generation: the revision comes second and the vendor
  // third.
  EXPECT_EQ(ChildNames(e), (Names{"productId", "revision", "vendor", "enclosure_name", "enclosure_type", "fan", "fan",
                                  "temperature", "temperature", "voltage", "disks"}))
      << "its processor (address 3) does not answer: no firmware version or alarm";
  EXPECT_EQ(ChildText(e, "productId"), "VZ2960");
  EXPECT_EQ(ChildText(e, "revision"), "030");
  // Fan B shows that a speed of 0 is written as a number, with the status telling that the fan is
  // stopped or not installed.
  EXPECT_EQ(Sensors(e), (std::vector<std::string>{"fan:Fan A=3600/Ok", "fan:Fan B=0/Not Installed Or Stopped",
                                                  "temperature:Inlet=31/Ok", "temperature:Outlet=44/Ok",
                                                  "voltage:3.3V=3.31/Ok"}));
  // The second temperature is taken because its dev_id is 1; with the first, a number that never
  // advances would go unnoticed.
  const tinyxml2::XMLElement* outlet = e->FirstChildElement("temperature")->NextSiblingElement("temperature");
  EXPECT_EQ(ChildNames(outlet), (Names{"name", "value", "dev_id", "threshold", "status"}));
  EXPECT_EQ(ChildText(outlet, "dev_id"), "1") << "the absent sensor (128) does not count";
  EXPECT_EQ(ChildText(outlet, "threshold"), "65");
}

TEST_F(EnclosureElement, FirstGenerationOnly) {
  const tinyxml2::XMLElement* e = Visit(4);
  ASSERT_NE(e, nullptr);
  // The first generation starts with the vendor, and no revision is written.
  EXPECT_EQ(ChildNames(e), (Names{"vendor", "productId", "enclosure_name", "enclosure_type", "temperature", "disks"}));
  EXPECT_EQ(ChildText(e, "productId"), "ZephonBay 3718A");
  EXPECT_EQ(ChildText(e, "enclosure_type"), "2");
  EXPECT_EQ(Sensors(e), (std::vector<std::string>{"temperature:Chip Temperature=40.0"}));
}

TEST_F(EnclosureElement, ABusStillTalkingShowsTheValuesReadLastAndAFailedReadNone) {
  const std::vector<std::string> before{"temperature:Chip Temperature=42.5"};
  // This visit and the next do more than check the start values: they are the reads whose results
  // the busy bus has to fall back on later.
  EXPECT_EQ(Sensors(Visit(2)), before);
  EXPECT_EQ(ChildText(Visit(0), "Fmwversion"), "v2.1.0.7");
  // 4000 is 40.0 degrees. The sensor now differs from the value shown before, so an old reading
  // can be told from a fresh one.
  enclosure_test::SetBoard(2, 32, 4000);
  // The controller's I2C bus is busy with a job that ends when the test says.
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  // The call has to return false, meaning that the job has not finished. It occupies the lane of
  // controller 0 until the promise is fulfilled, and the shared future is copied into the job so
  // that it stays valid there.
  ASSERT_FALSE(RunDeviceJob(I2cBusLane(0), [opened] { opened.wait(); return 0; }, nullptr, 0, nullptr));
  {
    // Limits the waiting of both visits inside these braces, and ends before the job is released.
    DeviceWaitScope page;
    EXPECT_EQ(Sensors(Visit(2)), before) << "the temperature read last";
    EXPECT_EQ(ChildText(Visit(0), "Fmwversion"), "v2.1.0.7") << "the version read last, without a wait";
  }
  // Has to come before the loop below, which would otherwise wait for a job that cannot end.
  open.set_value();
  // Waits until the lane is idle, because a visit made earlier could still show the old value. The
  // limit of 60 seconds turns a lane that never empties into a failed expectation instead of a
  // hanging test.
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       DeviceJobPending(I2cBusLane(0)) && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(Sensors(Visit(2)), std::vector<std::string>{"temperature:Chip Temperature=40.0"}) << "read afresh";

  // Both register reads of the processor fail: neither element, not the values read before.
  ASSERT_EQ(nvlsim_fail_call("nvl_i2c_transaction", 2), 0) << nvlsim_last_error();
  // The processor had answered in the visits above, so values from an earlier read exist. This
  // visit shows that a failed read drops them, unlike a busy bus, which keeps them.
  const tinyxml2::XMLElement* failed = Visit(0);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->FirstChildElement("Fmwversion"), nullptr);
  EXPECT_EQ(failed->FirstChildElement("Alarmsta"), nullptr);
  // A count of 0 leaves no failure armed, so the last visit does not depend on how many
  // transactions the one before it used.
  ASSERT_EQ(nvlsim_fail_call("nvl_i2c_transaction", 0), 0);
  EXPECT_EQ(ChildText(Visit(0), "Alarmsta"), "0") << "answers again";
}

TEST_F(EnclosureElement, UnknownIndexWritesOnlyItsDisks) {
  // The scenario has enclosures 0 to 4 only, so the information requests for index 9 fail.
  const tinyxml2::XMLElement* e = Visit(9);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->Attribute("id"), "9");
  EXPECT_EQ(ChildNames(e), Names{"disks"}) << "a record that could not be read writes nothing";
}

TEST_F(EnclosureElement, ControllerListsItsEnclosures) {
  // Builds the whole controller list, so this test covers how enclosures are enumerated and not
  // just how one of them is written.
  tinyxml2::XMLElement* controllers = BuildControllersXml(&doc_, 0, 0);
  ASSERT_NE(controllers, nullptr);
  doc_.InsertEndChild(controllers);
  const tinyxml2::XMLElement* controller = views_test::Reparse(controllers, &read_)->FirstChildElement("controller");
  ASSERT_NE(controller, nullptr) << views_test::Print(controllers);
  std::vector<std::string> ids;
  // Walks the direct children in document order, so the comparison below also fixes the order: the
  // disks at the ports first, then the enclosures by ascending index.
  for (const tinyxml2::XMLElement* e = controller->FirstChildElement("enclosure"); e != nullptr;
       e = e->NextSiblingElement("enclosure"))
    ids.push_back(e->Attribute("id"));
  EXPECT_EQ(ids, (std::vector<std::string>{"-1", "0", "1", "2", "3", "4"}));
  EXPECT_EQ(Child(controller, "enclosure", "id", "-1")->Attribute("core_id"), nullptr);
}

}  // namespace

namespace {

using views_test::ChildNames;
using views_test::ChildText;

// An enclosure whose record claims 255 elements (two exist), with a full-width product id and a
// descriptor holding control characters.
class HostileRecords : public enclosure_test::EnclosureTest {
 protected:
  const char* Scenario() const override {
    // Static, because the function returns a pointer into the string and that must stay valid
    // after the call. The lambda runs on the first call only, so the file is written once.
    static const std::string path = [] {
      const std::string file = Folder() + "/hostile-records.json";
      std::ofstream(file) << "{\"clock\": \"manual\", \"drivers\": [{\"name\": \"nvliop\", \"controllers\": ["
                             "{\"scsi_port\": 0, \"model\": \"ZephonBay 5805A\", \"enclosures\": [{\"product\": "
                             "\"ABCDEFGHIJKLMNOP\", \"vendor\": \"VENDOR78\", \"revision\": \"REV4\", \"element_count\": 255, "
                             "\"elements\": [{\"type\": \"fan\", \"name\": \"Fan\\u0001\\u001b[2J\", \"value\": 10}, "
                             "{\"type\": \"voltage\", \"name\": \"0123456789012345678901234567890\", \"value\": 1}]}]"
                             ", \"disks\": [{\"channel\": 0}]}]}]}";
      return file;
    }();
    return path.c_str();
  }
};

TEST_F(HostileRecords, TextsStayInTheirRecordAndArePrintable) {
  // Both documents have to outlive the pointers taken below, as the elements belong to them.
  tinyxml2::XMLDocument doc_, read_;
  XmlDeviceVisitor visitor(&doc_);
  visitor.VisitEnclosure(0, 0);
  ASSERT_NE(visitor.result, nullptr);
  doc_.InsertEndChild(visitor.result);
  const tinyxml2::XMLElement* e = views_test::Reparse(visitor.result, &read_);
  ASSERT_NE(e, nullptr);
  // Full-width fields run on into the next ones (to the board bit 0x01, shown as '*'), never past
  // the record.
  EXPECT_EQ(ChildText(e, "productId"), "ABCDEFGHIJKLMNOPREV4*");
  // The vendor is followed in the record by product id, revision and board bit. With none of the
  // fields terminated, the text grows to 8 + 16 + 4 characters plus the '*', and stops there.
  EXPECT_EQ(ChildText(e, "vendor"), "VENDOR78ABCDEFGHIJKLMNOPREV4*");
  const tinyxml2::XMLElement* fan = e->FirstChildElement("fan");
  // Fatal, since the next line reads a child of this element.
  ASSERT_NE(fan, nullptr);
  EXPECT_EQ(ChildText(fan, "name"), "Fan**[2J") << "control characters become '*'";
  // All 31 digits survive, so a name of this length is neither cut nor run together with what
  // follows it.
  EXPECT_EQ(ChildText(e->FirstChildElement("voltage"), "name"), "0123456789012345678901234567890");
  // Five identity fields, the fan, the voltage and the disk list make eight. The 253 elements that
  // are claimed but do not exist add nothing.
  EXPECT_EQ(ChildNames(e).size(), 8u) << "identity, processor-less registers left out, two elements, disks";
}

}  // namespace

}  // namespace zb
