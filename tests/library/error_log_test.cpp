// The error log: entries with their time, appended, and the file kept under its cap.
#include "library/error_log.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "test_support.h"

namespace zandolo {
namespace {

std::string stamp(std::time_t when) {
  const std::tm local = platform::local_time(when);
  char text[32];
  std::strftime(text, sizeof text, "[%Y-%m-%d %H:%M:%S] ", &local);
  return text;
}

TEST(ErrorLog, AppendsEachEntryWithItsLocalTime) {
  test::TempDir dir;
  const fs::path log = dir.path() / "errors.log";
  const std::time_t t = 1'800'000'000;
  append_error_log(log, "first failure\n    while executing\n\"::zandolo_cb4\"", t);
  append_error_log(log, "second failure", t + 61);
  EXPECT_EQ(test::read_file(log), stamp(t) + "first failure\n    while executing\n\"::zandolo_cb4\"\n" +
                                      stamp(t + 61) + "second failure\n");
}

// Thousands of failures (a timer failing every 30 ms for minutes) never make the file pass
// its cap: the oldest entries go, whole, and the newest stay.
TEST(ErrorLog, KeepsTheNewestEntriesUnderItsCap) {
  test::TempDir dir;
  const fs::path log = dir.path() / "errors.log";
  const std::string text(500, 'x');
  const int entries = 3 * ERROR_LOG_MAX_BYTES / text.size();
  for (int i = 0; i < entries; ++i) {
    append_error_log(log, "failure " + std::to_string(i) + " " + text);
    ASSERT_LE(fs::file_size(log), ERROR_LOG_MAX_BYTES) << "after entry " << i;
  }
  const std::string kept = test::read_file(log);
  EXPECT_EQ(kept.front(), '[');
  EXPECT_EQ(kept.find("failure 0 "), std::string::npos);
  EXPECT_NE(kept.find("failure " + std::to_string(entries - 1) + " "), std::string::npos);
  EXPECT_GE(kept.size(), ERROR_LOG_MAX_BYTES / 2 - text.size());
  EXPECT_FALSE(fs::exists(dir.path() / "errors.log.part"));
}

TEST(ErrorLog, AnEntryLongerThanTheCapIsCutAndAnUnwritableLogIsLeftAlone) {
  test::TempDir dir;
  const fs::path log = dir.path() / "errors.log";
  append_error_log(log, std::string(2 * ERROR_LOG_MAX_BYTES, 'y'));
  EXPECT_LE(fs::file_size(log), ERROR_LOG_MAX_BYTES);
  EXPECT_NO_THROW(append_error_log(dir.path() / "no such folder" / "errors.log", "lost"));
  fs::create_directory(dir.path() / "a folder");
  EXPECT_NO_THROW(append_error_log(dir.path() / "a folder", "lost"));
}

}  // namespace
}  // namespace zandolo
