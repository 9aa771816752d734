// The mail settings file: layout, recipients, the protected password and refused texts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "platform/atomic_file.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/result_code.h"
#include "server/events/mail/store/mail_settings_store.h"
#include "server/events/mail/store/password_guard.h"
#include "tests/support/temp_folder.h"

namespace zb {

namespace {

zb::test::TempFolder& ProcessFolder() { return zb::test::ProcessTempFolder(); }

// Gives each test a new folder, so both the settings file and the key file beside it are missing
// at the start.
class MailStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ProcessFolder().Ok());
    // Static because gtest builds a new fixture object for each test; a member would start at 0
    // again and mkdir would fail on the existing folder.
    static int counter = 0;
    dir_ = ProcessFolder().Sub("store" + std::to_string(++counter));
    ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
    path_ = dir_ + "/nvlzbmailset.dat";
  }

  // A missing file reads as an empty string, which the refusal test uses to show that nothing was
  // written.
  std::string Raw() const {
    std::string data;
    zb::platform::ReadFile(path_, data);
    return data;
  }

  static MailRecipient Recipient(const char* address, const char* name, uint8_t flags) {
    MailRecipient r;
    std::memset(&r, 0, sizeof r);
    std::snprintf(r.address, sizeof r.address, "%s", address);
    std::snprintf(r.name, sizeof r.name, "%s", name);
    // Passed through without kRecipientInUse, so the tests can see the add operation set that bit.
    r.flags = flags;
    return r;
  }

  std::string dir_;
  std::string path_;
};

// The text fields hold different values, so one stored at a wrong offset shows up. The reserved
// byte stays 0.
MailSettings Settings() {
  MailSettings s;
  std::memset(&s, 0, sizeof s);
  std::strcpy(s.server, "mail.example.test");
  s.port = 587;
  s.tls = 1;
  s.flags = kMailAuthenticate;
  std::strcpy(s.user, "alerts");
  std::strcpy(s.password, "s3cret-pass");
  std::strcpy(s.sender, "raid@example.test");
  std::strcpy(s.subject, "Disk news");
  return s;
}

TEST_F(MailStoreTest, MissingFileAndShortFile) {
  MailSettings s;
  MailRecipient r;
  EXPECT_EQ(ReadMailSettingsFile(path_, &s), AsResult(ResultCode::NoFile));
  EXPECT_EQ(ReadMailRecipientFile(path_, &r, 0), AsResult(ResultCode::NoFile));
  // One byte short of the 389-byte settings record.
  ASSERT_TRUE(zb::platform::WriteFileAtomic(path_, std::string(388, '\0'), 0600));
  EXPECT_EQ(ReadMailSettingsFile(path_, &s), -1);
  EXPECT_EQ(ReadMailRecipientFile(path_, &r, 0), -1);
  MailRecipient add = Recipient("a@x", "A", kRecipientError);
  // The add has to fail here: a slot written after 388 bytes would not lie at offset 389.
  EXPECT_EQ(UpdateMailRecipientFile(path_, &add, kRecipientAdd), -1);
  EXPECT_EQ(Raw().size(), 388u) << "an incomplete file is left alone";
}

TEST_F(MailStoreTest, SettingsRoundTripWithProtectedPasswordAndMode0600) {
  MailSettings s = Settings();
  ASSERT_EQ(WriteMailSettingsFile(path_, &s), 0);
  const std::string raw = Raw();
  ASSERT_EQ(raw.size(), 389u);
  EXPECT_EQ(std::string(raw.data(), 17), "mail.example.test");
  // 587 is 0x024B, so the low byte 0x4B comes first and 0x02 second.
  EXPECT_EQ(static_cast<uint8_t>(raw[64]), 587 & 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(raw[65]), 587 >> 8);
  EXPECT_EQ(raw[66], 1);
  EXPECT_EQ(raw[67], kMailAuthenticate);
  EXPECT_EQ(std::string(raw.data() + 69), "alerts");
  EXPECT_EQ(std::string(raw.data() + 197), "raid@example.test");
  EXPECT_EQ(std::string(raw.data() + 261), "Disk news");
  // The password field holds the protected form, never the text.
  EXPECT_EQ(raw[133], 0x01);
  // Searches the whole file, not just the password field, so a copy elsewhere would be found too.
  EXPECT_EQ(raw.find("s3cret"), std::string::npos);

  struct stat st;
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(MailKeyPath(path_).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  MailSettings back;
  ASSERT_EQ(ReadMailSettingsFile(path_, &back), 0);
  EXPECT_STREQ(back.password, "s3cret-pass");
  EXPECT_STREQ(back.server, "mail.example.test");
  EXPECT_EQ(back.port, 587);

  // Without its key the password reads as empty; the other settings are still there.
  ASSERT_EQ(::unlink(MailKeyPath(path_).c_str()), 0);
  // The result is still 0: a password that cannot be restored does not fail the read.
  ASSERT_EQ(ReadMailSettingsFile(path_, &back), 0);
  EXPECT_STREQ(back.password, "");
  EXPECT_STREQ(back.user, "alerts");
}

TEST_F(MailStoreTest, PasswordLengthsAndPlainFieldsOfEarlierFiles) {
  // The lengths sit at the edges: 0 needs no key, 31 exactly fills the left part of the cipher
  // block, and 63 fills the whole block and leaves no padding.
  for (const std::string& pw : {std::string(""), std::string("x"), std::string(31, 'p'), std::string(63, 'q')}) {
    MailSettings s = Settings();
    // Clears the 11 characters of the default password, since the memcpy below adds no NUL of its
    // own.
    std::memset(s.password, 0, sizeof s.password);
    std::memcpy(s.password, pw.data(), pw.size());
    ASSERT_EQ(WriteMailSettingsFile(path_, &s), 0);
    MailSettings back;
    ASSERT_EQ(ReadMailSettingsFile(path_, &back), 0);
    EXPECT_EQ(std::string(back.password), pw);
  }
  // A field written in plain text by an earlier version is read as it is.
  MailSettings plain = Settings();
  // Leaves "pass" from the old value behind the NUL at byte 6; the string comparison below stops
  // at that NUL.
  std::strcpy(plain.password, "legacy");
  std::string raw(reinterpret_cast<const char*>(&plain), sizeof plain);
  // Written directly, bypassing the store, as WriteMailSettingsFile would protect the password.
  // The field starts with 'l', not the marker, so it is copied without the key.
  ASSERT_TRUE(zb::platform::WriteFileAtomic(path_, raw, 0600));
  MailSettings back;
  ASSERT_EQ(ReadMailSettingsFile(path_, &back), 0);
  EXPECT_STREQ(back.password, "legacy");
}

TEST_F(MailStoreTest, LastByteOfEachTextIsCut) {
  MailSettings s = Settings();
  // Fills all 64 bytes, leaving no room for a NUL; the write turns byte 63 into one.
  std::memset(s.server, 'h', sizeof s.server);
  std::memset(s.subject, 's', sizeof s.subject);
  ASSERT_EQ(WriteMailSettingsFile(path_, &s), 0);
  // The caller's own record is cut too, not just the stored copy.
  EXPECT_EQ(s.server[63], '\0');
  MailSettings back;
  ASSERT_EQ(ReadMailSettingsFile(path_, &back), 0);
  EXPECT_EQ(std::string(back.server), std::string(63, 'h'));
  EXPECT_EQ(std::string(back.subject), std::string(127, 's'));
}

TEST_F(MailStoreTest, ControlCharactersAreRefused) {
  const struct {
    const char* field;
    const char* value;
  } cases[] = {{"server", "mail\r\nRCPT"}, {"user", "a\nb"}, {"sender", "x@y>\r\nDATA"},
               {"subject", "Hi\r\nBcc: evil@x"}, {"subject", "tab\tinside"}, {"sender", "del\x7f"}};
  for (const auto& c : cases) {
    MailSettings s = Settings();
    char* target = std::strcmp(c.field, "server") == 0   ? s.server
                   : std::strcmp(c.field, "user") == 0   ? s.user
                   : std::strcmp(c.field, "sender") == 0 ? s.sender
                                                         : s.subject;
    std::strcpy(target, c.value);
    EXPECT_EQ(WriteMailSettingsFile(path_, &s), -1) << c.field;
  }
  // The texts are checked before the file is loaded or the key is made.
  EXPECT_TRUE(Raw().empty()) << "nothing was written";
  MailRecipient bad = Recipient("a@x\r\nDATA", "A", kRecipientError);
  EXPECT_EQ(UpdateMailRecipientFile(path_, &bad, kRecipientAdd), -1);
  // The address is valid now, so the refusal comes from the name.
  bad = Recipient("a@x", "Name\nX", kRecipientError);
  EXPECT_EQ(UpdateMailRecipientFile(path_, &bad, kRecipientAdd), -1);
  // Non-ASCII names are fine.
  MailRecipient good = Recipient("b@x", "J\xc3\xb6rg", kRecipientError);
  // The bytes 0xC3 and 0xB6 lie above 0x7F and count as ordinary text.
  EXPECT_EQ(UpdateMailRecipientFile(path_, &good, kRecipientAdd), 0);
}

TEST_F(MailStoreTest, FirstRecipientCreatesTheFile) {
  MailRecipient r = Recipient("admin@example.test", "Admin", kRecipientError);
  ASSERT_EQ(UpdateMailRecipientFile(path_, &r, kRecipientAdd), 0);
  // The add also writes the bit back into the caller's record: 0x04 | 0x80 = 0x84.
  EXPECT_EQ(r.flags, kRecipientError | kRecipientInUse);
  const std::string raw = Raw();
  ASSERT_EQ(raw.size(), 389u + 132u);
  EXPECT_EQ(raw.substr(0, 389), std::string(389, '\0'));
  // The flags byte lies at offset 128 of slot 0, so at 517 in the file.
  EXPECT_EQ(static_cast<uint8_t>(raw[389 + 128]), kRecipientError | kRecipientInUse);
  MailSettings s;
  // An all-zero password field does not begin with the marker, so this read needs no key file.
  ASSERT_EQ(ReadMailSettingsFile(path_, &s), 0);
  EXPECT_STREQ(s.server, "");
  MailRecipient back;
  ASSERT_EQ(ReadMailRecipientFile(path_, &back, 0), 0);
  EXPECT_STREQ(back.address, "admin@example.test");
  EXPECT_EQ(ReadMailRecipientFile(path_, &back, 1), AsResult(ResultCode::NoSuchRecord));
}

TEST_F(MailStoreTest, RecipientOperations) {
  MailRecipient a = Recipient("a@x", "A", kRecipientInformation);
  MailRecipient b = Recipient("b@x", "B", kRecipientWarning);
  MailRecipient c = Recipient("c@x", "C", kRecipientError);
  ASSERT_EQ(UpdateMailRecipientFile(path_, &a, kRecipientAdd), 0);
  ASSERT_EQ(UpdateMailRecipientFile(path_, &b, kRecipientAdd), 0);
  ASSERT_EQ(UpdateMailRecipientFile(path_, &c, kRecipientAdd), 0);

  MailRecipient dup = Recipient("a@x", "Again", kRecipientError);
  EXPECT_EQ(UpdateMailRecipientFile(path_, &dup, kRecipientAdd), AsResult(ResultCode::AddressExists));
  MailRecipient upper = Recipient("A@x", "Upper", kRecipientError);
  // Takes slot 3, so the slots now hold a, b, c and A.
  EXPECT_EQ(UpdateMailRecipientFile(path_, &upper, kRecipientAdd), 0) << "case counts";

  // Delete the second: n = 1 is then the third, and the next add reuses the freed slot.
  MailRecipient del = Recipient("b@x", "", 0);
  ASSERT_EQ(UpdateMailRecipientFile(path_, &del, kRecipientDelete), 0);
  MailRecipient back;
  ASSERT_EQ(ReadMailRecipientFile(path_, &back, 1), 0);
  EXPECT_STREQ(back.address, "c@x");
  // Four slots, the freed one included: 389 + 4 x 132 = 917 bytes.
  const size_t sizeBefore = Raw().size();
  MailRecipient d = Recipient("d@x", "D", kRecipientInformation);
  ASSERT_EQ(UpdateMailRecipientFile(path_, &d, kRecipientAdd), 0);
  EXPECT_EQ(Raw().size(), sizeBefore);
  ASSERT_EQ(ReadMailRecipientFile(path_, &back, 1), 0);
  EXPECT_STREQ(back.address, "d@x");

  // Mask 0x04 keeps the recipient in use.
  MailRecipient mask = Recipient("a@x", "", kRecipientError);
  // The old information bit goes: 0x81 becomes 0x84. The empty name in the passed record is not
  // used.
  ASSERT_EQ(UpdateMailRecipientFile(path_, &mask, kRecipientSetMask), 0);
  ASSERT_EQ(ReadMailRecipientFile(path_, &back, 0), 0);
  EXPECT_EQ(back.flags, kRecipientError | kRecipientInUse);
  EXPECT_STREQ(back.name, "A");

  MailRecipient name = Recipient("a@x", "Alice", 0);
  ASSERT_EQ(UpdateMailRecipientFile(path_, &name, kRecipientSetName), 0);
  ASSERT_EQ(ReadMailRecipientFile(path_, &back, 0), 0);
  EXPECT_STREQ(back.name, "Alice");
  EXPECT_EQ(back.flags, kRecipientError | kRecipientInUse);

  MailRecipient none = Recipient("zz@x", "Z", 0);
  for (int op : {kRecipientSetMask, kRecipientSetName, kRecipientDelete}) {
    EXPECT_EQ(UpdateMailRecipientFile(path_, &none, op), AsResult(ResultCode::NotFound)) << op;
  }
  // This value and the next lie just outside the operation range 0 to 3 and are refused before the
  // file is touched.
  EXPECT_EQ(UpdateMailRecipientFile(path_, &none, 4), -1);
  EXPECT_EQ(UpdateMailRecipientFile(path_, &none, -1), -1);
}

TEST_F(MailStoreTest, SettingsWriteKeepsRecipients) {
  MailRecipient a = Recipient("a@x", "A", kRecipientInformation);
  // The recipient comes first, so the settings write meets a file that already has a slot behind
  // the zeroed record.
  ASSERT_EQ(UpdateMailRecipientFile(path_, &a, kRecipientAdd), 0);
  MailSettings s = Settings();
  ASSERT_EQ(WriteMailSettingsFile(path_, &s), 0);
  MailRecipient back;
  ASSERT_EQ(ReadMailRecipientFile(path_, &back, 0), 0);
  EXPECT_STREQ(back.address, "a@x");
  // A recipient change keeps the protected password.
  MailRecipient b = Recipient("b@x", "B", kRecipientInformation);
  ASSERT_EQ(UpdateMailRecipientFile(path_, &b, kRecipientAdd), 0);
  MailSettings again;
  ASSERT_EQ(ReadMailSettingsFile(path_, &again), 0);
  // The recipient write copied the enciphered field as it was, so it still fits the key.
  EXPECT_STREQ(again.password, "s3cret-pass");
}

TEST_F(MailStoreTest, DataFolderFunctionsUseTheSettingsPath) {
  // Comes first because the next line needs the settings path to be set.
  BuildDataPaths();
  ASSERT_FALSE(MailSettingsFilePath().empty());
  ::unlink(MailSettingsFilePath().c_str());
  // With the old file gone, this recipient takes slot 0, as the read with n = 0 expects.
  MailRecipient r = Recipient("x@y", "X", kRecipientWarning);
  ASSERT_EQ(UpdateMailRecipient(0, &r, kRecipientAdd), 0);
  MailRecipient back;
  ASSERT_EQ(ReadMailRecipient(0, &back, 0), 0);
  EXPECT_STREQ(back.address, "x@y");
  MailSettings s = Settings();
  ASSERT_EQ(WriteMailSettings(0, &s), 0);
  MailSettings sb;
  ASSERT_EQ(ReadMailSettings(0, &sb), 0);
  EXPECT_STREQ(sb.password, "s3cret-pass");
}

}  // namespace

}  // namespace zb
