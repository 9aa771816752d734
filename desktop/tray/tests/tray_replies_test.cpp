/*
 * Feeds literal server answers to the three readers and compares the formatted request bodies with
 * exact strings. The answers mix complete entries with ones that must be dropped, so a count and
 * the order of the survivors show which rule applied. No transport or core is involved.
 */
#include "desktop/tray/tray_replies.h"

#include <gtest/gtest.h>

namespace zb::desktop {
namespace {

TEST(TrayRepliesTest, EventsSkipIncompleteEntriesAndCutTexts) {
  const std::string xml =
      "<nvl_keepwell_page><events>"
      "<event><type>error</type><time>2024/5/3 14:7:9</time><des>Disk failed</des></event>"
      "<event><time>2024/5/3 14:7:10</time><des>no type</des></event>"
      "<event><type>info</type><time>2024/5/3 14:7:11</time><des>" + std::string(600, 'x') + "</des></event>"
      "</events></nvl_keepwell_page>";
  std::vector<TrayEvent> events;
  ASSERT_TRUE(ParseEventsReply(xml, &events));
  // The second event has no type and is dropped without failing the whole answer; the third is
  // kept, with its 600 characters cut to 511.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].time, "2024/5/3 14:7:9");
  EXPECT_EQ(events[0].description, "Disk failed");
  EXPECT_EQ(events[1].description, std::string(511, 'x'));
  // A well-formed page with another root fails just as text that is not XML does.
  EXPECT_FALSE(ParseEventsReply("<other/>", &events));
  EXPECT_FALSE(ParseEventsReply("not xml", &events));
}

TEST(TrayRepliesTest, DeviceListOffersOnlyUnplugOperations) {
  const std::string xml =
      "<nvl_keepwell_page><nvl_raid><disks>"
      "<disk id=\"1-3\"><model>ST1000</model><location>1/3</location>"
      "<operation>Init</operation><operation>Unplug</operation></disk>"
      "<disk id=\"1-4\"><model>ST1000</model><location>1/4</location><operation>Init</operation></disk>"
      "<disk id=\"1-5\"><location>1/5</location><operation>Unplug</operation></disk>"
      "</disks><logicals><array id=\"A2\"><name>data</name><operation>Unplug</operation></array>"
      "<array id=\"A3\"><name>busy</name><operation>Delete</operation></array></logicals>"
      "</nvl_raid></nvl_keepwell_page>";
  std::vector<UnplugCandidate> list;
  ASSERT_TRUE(ParseDeviceListReply(xml, &list));
  // Disk 1-3 qualifies through its second operation. Disk 1-4 offers only Init, 1-5 has no model
  // to build a label from, and array A3 offers only Delete.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "1-3");
  EXPECT_EQ(list[0].label, "1/3 ST1000");
  EXPECT_FALSE(list[0].isArray);
  EXPECT_EQ(list[1].id, "A2");
  EXPECT_EQ(list[1].label, "data");
  EXPECT_TRUE(list[1].isArray);
}

TEST(TrayRepliesTest, MessageAndBodies) {
  std::string message;
  EXPECT_TRUE(ParseMessageReply(
      "<nvl_keepwell_page><messages><message>Disk busy</message></messages></nvl_keepwell_page>", &message));
  EXPECT_EQ(message, "Disk busy");
  message.clear();
  EXPECT_FALSE(ParseMessageReply("<nvl_keepwell_page/>", &message));
  EXPECT_EQ(message, "");
  EXPECT_EQ(FormatGetEventBody(), "func=GetEvent&queue=1&alarm=1");
  // A bare plus sign would be read as a space in form data, so it has to travel as %2B.
  EXPECT_EQ(FormatGetEventBody("ab+c"), "func=GetEvent&queue=1&alarm=1&token=ab%2Bc");
  EXPECT_EQ(FormatUnplugBody(false, "1-3"), "userid=&func=UnplugDisk&devid=1-3");
  // Unencoded, the ampersand would end devid after "a" and start another field.
  EXPECT_EQ(FormatUnplugBody(true, "a&b"), "userid=&func=UnplugArray&devid=a%26b");
  EXPECT_EQ(FormatUnplugBody(true, "A1", "ab+c"), "userid=&func=UnplugArray&devid=A1&token=ab%2Bc");
}

}  // namespace
}  // namespace zb::desktop
