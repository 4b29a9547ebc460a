// Snapshot files: never one over another, and nothing half written or left behind.
#include "capture/snapshot.h"

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "platform/platform.h"
#include "test_support.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace zandolo {
namespace {

// A 4 by 6 picture of one grey level with full alpha; a colour of 20 reads back from the PNG as
// (20, 20, 20, 255).
LayerPair layers(float colour) {
  return {cv::Mat(4, 6, CV_32FC3, cv::Scalar::all(colour)), cv::Mat(4, 6, CV_32F, cv::Scalar(1.f))};
}

// Sorted, so that comparisons don't depend on the order the directory listing returns.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class SnapshotTest : public ::testing::Test {
 protected:
  // Points every path into this test's own temporary folder, so each test starts with no
  // snapshots.
  void SetUp() override { configure(tmp_.path() / "app", tmp_.path() / "data"); }
  test::TempDir tmp_;
  // Read once, so every save in a test falls in the same second and shares one stem.
  const std::time_t when_ = std::time(nullptr);
};

TEST_F(SnapshotTest, SnapshotsOfOneSecondKeepEveryFile) {
  const fs::path first = snapshot_path(when_);
  const std::string stem = first.stem().string();
  std::vector<fs::path> saved;
  // Three saves in one second: the first takes the plain name, the next ones get _2 and _3.
  for (float colour : {10.f, 20.f, 30.f}) saved.push_back(save_snapshot(layers(colour), when_));

  EXPECT_EQ(saved[0], first);
  EXPECT_EQ(saved[1], SNAP_DIR / (stem + "_2.png"));
  EXPECT_EQ(saved[2], SNAP_DIR / (stem + "_3.png"));
  for (int i = 0; i < 3; ++i) {
    const cv::Mat png = cv::imread(saved[i].string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(png.type(), CV_8UC4);
    const uchar c = static_cast<uchar>(10 * (i + 1));
    EXPECT_EQ(png.at<cv::Vec4b>(0, 0), cv::Vec4b(c, c, c, 255));
  }
  EXPECT_EQ(names_in(SNAP_DIR), (std::vector<std::string>{stem + ".png", stem + "_2.png", stem + "_3.png"}));
}

// A file or folder already holding a name, the user's or another copy's, is passed over untouched.
TEST_F(SnapshotTest, NeverReplacesWhatIsThere) {
  const fs::path first = snapshot_path(when_);
  const std::string stem = first.stem().string();
  // A user file and a folder hold the first two names, so the save has to fall through to _3.
  test::write_file(first, "the user's own file");
  fs::create_directories(SNAP_DIR / (stem + "_2.png"));

  EXPECT_EQ(save_snapshot(layers(50.f), when_), SNAP_DIR / (stem + "_3.png"));
  EXPECT_EQ(test::read_file(first), "the user's own file");
  EXPECT_TRUE(fs::is_directory(SNAP_DIR / (stem + "_2.png")));
  EXPECT_EQ(names_in(SNAP_DIR).size(), 3u);  // no temporary file left
}

TEST_F(SnapshotTest, FailureSaysWhyAndLeavesNothing) {
  fs::create_directories(SNAP_DIR.parent_path());
  // A file where the snapshot folder should go makes creating that folder fail.
  test::write_file(SNAP_DIR, "a file in the folder's place");
  try {
    save_snapshot(layers(10.f), when_);
    FAIL() << "expected a failure";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).find("Couldn't save the snapshot in " + SNAP_DIR.string() + ": "), 0u)
        << e.what();
  }
  EXPECT_EQ(test::read_file(SNAP_DIR), "a file in the folder's place");
  EXPECT_EQ(names_in(SNAP_DIR.parent_path()).size(), 1u);
}

// A write that fails says the system's reason and leaves no part of the file behind: a full
// disk and a read-only one (Linux as root only: Windows gives a test neither), and a
// file-size limit (Linux only: Windows has no such limit).
TEST_F(SnapshotTest, FailedWriteGivesTheSystemsReason) {
  // Random noise compresses poorly, so the PNG far exceeds the 64 KiB disk.
  cv::Mat noise(720, 1280, CV_32FC3);
  cv::randu(noise, 0.f, 255.f);
  const LayerPair big{noise, cv::Mat(720, 1280, CV_32F, cv::Scalar(1.f))};
  const std::string failed = "Couldn't save the snapshot in " + SNAP_DIR.string() + ": ";
  for (const bool read_only : {false, true}) {
    // 64 << 10 is 65536 bytes; the second pass mounts the disk read-only.
    test::SmallDisk disk(SNAP_DIR, 64 << 10, read_only);
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    try {
      save_snapshot(big, when_);
      ADD_FAILURE() << "expected a failure";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), failed + (read_only ? "Read-only file system." : "No space left on device."));
    }
    EXPECT_TRUE(names_in(SNAP_DIR).empty());
  }
#ifndef _WIN32
  // Forked so that the file-size limit and the ignored signal affect only the child, never the
  // test process.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 50000 bytes for both the soft and the hard limit.
    const rlimit limit{50000, 50000};
    // Under POSIX, passing RLIMIT_FSIZE raises SIGXFSZ, and its default action ends the process
    // instead of failing the write.
    platform::ignore_file_size_signal();
    std::string text;
    try {
      // If setrlimit fails, text stays empty and the child reports failure.
      if (setrlimit(RLIMIT_FSIZE, &limit) == 0) save_snapshot(big, when_);
    } catch (const std::runtime_error& e) {
      text = e.what();
    }
    // The child's gtest checks can't reach the parent, so the exit code carries the result: 0 only
    // for the right message with no file left.
    _exit(text == failed + "File too large." && names_in(SNAP_DIR).empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // WIFEXITED is false if a signal ended the child, so a SIGXFSZ kill fails here as well.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
#endif
}

}  // namespace
}  // namespace zandolo
