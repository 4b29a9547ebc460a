// The model bundle archive: both networks read, and failures that name the file.
#include "tracker/model_bundle.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <zip.h>

#include "face_networks.h"
#include "test_support.h"
#include "zip_support.h"

namespace zandolo {
namespace {

using namespace tflite_test;

// Writes an archive at `at` holding each named member stored without compression and returns the
// archive's bytes. Because the members are stored, each one's bytes appear verbatim in the file,
// so a test can find them and alter them.
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& members, const std::filesystem::path& at) {
  zip_t* z = test::open_zip(at, ZIP_CREATE | ZIP_TRUNCATE);
  for (const auto& [name, bytes] : members) {
    // libzip reads this buffer only when zip_close writes the archive, so each member's bytes must
    // stay alive until then; they do, because `members` belongs to the caller.
    zip_source_t* s = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    zip_int64_t i = zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE);
    zip_set_file_compression(z, i, ZIP_CM_STORE, 0);
  }
  EXPECT_EQ(zip_close(z), 0);
  return test::read_file(at);
}

// A .tflite file carries its identifier "TFL3" at bytes 4 to 7, after the root offset. More than
// 100000 bytes rules out small placeholder members.
TEST(ModelBundle, ReadsBothNetworks) {
  const ModelBundle& b = bundle();
  for (const std::string* n : {&b.face_detector, &b.face_landmarks}) {
    ASSERT_GT(n->size(), 100000u);
    EXPECT_EQ(n->substr(4, 4), "TFL3");
  }
}

TEST(ModelBundle, FailuresNameTheFileAndTheProblem) {
  test::TempDir dir;
  // Never written, so the read fails before any archive parsing.
  const auto missing = dir.path() / "nothing.task";
  const auto text = dir.path() / "text.task";
  const auto partial = dir.path() / "partial.task";
  const auto damaged = dir.path() / "damaged.task";
  test::write_file(text, "this is not an archive");
  // An archive that holds only the detector member.
  zip_of({{"face_detector.tflite", "detector"}}, partial);
  std::string zip = zip_of({{"face_detector.tflite", "detector bytes"}, {"face_landmarks_detector.tflite", "landmark bytes"}}, damaged);
  // The members are stored, so find lands inside the landmark member's data. Changing one byte
  // alters the content, but the CRC-32 written for it is left as it was.
  zip[zip.find("landmark bytes")] = 'L';  // the stored checksum no longer fits
  test::write_file(damaged, zip);

  struct Case {
    std::filesystem::path path;
    std::string says;
  };
  for (const Case& c : {Case{missing, "cannot be read"}, Case{text, "not a model bundle"},
                        Case{partial, "has no face_landmarks_detector.tflite"},
                        Case{damaged, "face_landmarks_detector.tflite is damaged"}}) {
    try {
      read_model_bundle(c.path);
      // Reached only when read_model_bundle returned instead of throwing.
      ADD_FAILURE() << c.path;
    } catch (const std::runtime_error& e) {
      std::string what = e.what();
      // Each failure text must contain both the file's path and the phrase for its problem.
      EXPECT_NE(what.find(c.path.string()), std::string::npos) << what;
      EXPECT_NE(what.find(c.says), std::string::npos) << what;
    }
  }
}

}  // namespace
}  // namespace zandolo
