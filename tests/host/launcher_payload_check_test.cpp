// The launcher's checks against what the build recorded: the digest table it
// reads, each stored file before it is written, and the messages that reach
// the failure report.
#include <gtest/gtest.h>

#include <string>

#include "base/payload_digests.h"
#include "launcher/launcher_exceptions.h"
#include "launcher/payload_check.h"
#include "tests/host/test_support.h"

namespace {

// Goes into CheckStoredFile and has to come back unchanged in the message.
const std::string kPath = "C:\\Temp\\Inst-Setup_Velmora2024_Win64\\imgcore64.dl_";

// Runs `call` and gives the class name and message of the exception it
// raised, or two empty texts.
template <typename Call>
std::pair<std::string, std::string> Raised(Call call) {
  // Only the launcher's Exception is turned into texts; an exception of another type passes
  // through and fails the test.
  try {
    call();
  } catch (const Exception& e) {
    return {e.ClassName(), e.Message()};
  }
  return {};
}

// One stored file held against the same recorded digest; Message is only the reason in brackets,
// the test adds the sentence around it.
struct StoredCase {
  const char* Name;
  Bytes Stored;
  std::string Message;  // empty: accepted
};

// GoogleTest finds this overload by argument lookup and prints the short name instead of the raw
// object.
void PrintTo(const StoredCase& c, std::ostream* out) {
  *out << c.Name;
}

class StoredFileCheck : public testing::TestWithParam<StoredCase> {};

// The build recorded "Velmora row 7\n".
TEST_P(StoredFileCheck, AcceptsOnlyTheRecordedBytes) {
  const std::string text = "Velmora row 7\n";
  // The entry carries the size, 14 bytes, as well as the checksum, which is why a wrong length can
  // be reported in numbers.
  const DigestEntry recorded = EntryOf(Bytes(text.begin(), text.end()));
  const auto [name, message] =
      Raised([&] { CheckStoredFile(GetParam().Stored, recorded, "Test7", kPath); });
  if (GetParam().Message.empty()) {
    EXPECT_EQ(name, "") << message;
  } else {
    EXPECT_EQ(name, "EDigestError");
    EXPECT_EQ(message, "Ressource Test7 f\xFCr " + kPath +
                           " ist besch\xE4"
                           "digt (" +
                           GetParam().Message + ")");
  }
}

// '7' is 0x37 and '6' is 0x36, so one bit differs while the length stays 14 and only the checksum
// can tell. The literals are split after \xFC because the following "f" would be read as another
// hex digit.
INSTANTIATE_TEST_SUITE_P(Cases, StoredFileCheck,
                         testing::Values(StoredCase{"Right",
                                                    Bytes{'V', 'e', 'l', 'm', 'o', 'r', 'a', ' ',
                                                          'r', 'o', 'w', ' ', '7', '\n'},
                                                    ""},
                                         StoredCase{"OneBitFlipped",
                                                    Bytes{'V', 'e', 'l', 'm', 'o', 'r', 'a', ' ',
                                                          'r', 'o', 'w', ' ', '6', '\n'},
                                                    "Pr\xFC"
                                                    "fsumme stimmt nicht"},
                                         StoredCase{"CutShort", Bytes{'V', 'e', 'l'},
                                                    "3 statt 14 Bytes"},
                                         StoredCase{"Empty", Bytes{}, "0 statt 14 Bytes"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Zero bytes are refused only where the record says otherwise, as in the case Empty above.
TEST(StoredFileCheck, AnEmptyFileRecordedEmptyIsRight) {
  EXPECT_NO_THROW(CheckStoredFile({}, EntryOf({}), "Test15", kPath));
}

// Changes a good table in one way: a Length other than 0 cuts it and leaves Offset and Value
// unused, otherwise one byte is overwritten.
struct TableCase {
  const char* Name;
  std::size_t Offset;
  std::uint8_t Value;
  std::size_t Length;  // 0: as written
  std::string Reason;
};

void PrintTo(const TableCase& c, std::ostream* out) {
  *out << c.Name;
}

class RecordedDigestsRefused : public testing::TestWithParam<TableCase> {};

TEST_P(RecordedDigestsRefused, EndsTheRunNamingTheResource) {
  const TableCase& c = GetParam();
  // A table of default entries is enough, since each case must be refused for its size or a header
  // field.
  const auto good = WriteDigestTable(PayloadDigests{});
  Bytes table(good.begin(), good.end());
  if (c.Length != 0)
    table.resize(c.Length);
  else
    table[c.Offset] = c.Value;
  const auto [name, message] = Raised([&] { RecordedDigests(table); });
  EXPECT_EQ(name, "EDigestError");
  EXPECT_EQ(message,
            "Ressource DIGESTS ist ung\xFC"
            "ltig (" +
                c.Reason + ")");
}

// The header fields start at bytes 0, 4, 8 and 12. Writing 26 to byte 12 turns the count of 25
// into 26, so that byte is the low one.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordedDigestsRefused,
    testing::Values(TableCase{"Short", 0, 0, 40, "616 Bytes erwartet, 40 gefunden"},
                    TableCase{"Signature", 0, '?', 0, "Kennung fehlt"},
                    TableCase{"Version", 4, 9, 0, "Version 9 unbekannt"},
                    TableCase{"Algorithm", 8, 2, 0, "Verfahren 2 unbekannt"},
                    TableCase{"Count", 12, 26, 0, "25 Eintr\xE4ge erwartet, 26 gefunden"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(RecordedDigests, GivesTheEntriesOfAGoodTable) {
  PayloadDigests digests;
  // Index 6 is read back through Row and index 24, the last of the 25, through Installer, so both
  // ways into the table are covered.
  digests.Entries[6] = EntryOf(Bytes{1, 2, 3});
  digests.Entries[24] = EntryOf(Bytes{'M', 'Z'});
  const auto table = WriteDigestTable(digests);
  const PayloadDigests read = RecordedDigests(table);
  EXPECT_EQ(read.Row(6), digests.Entries[6]);
  EXPECT_EQ(read.Installer(), digests.Entries[24]);
}

}  // namespace
