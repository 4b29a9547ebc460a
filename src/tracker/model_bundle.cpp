/*
 * Loads the face model bundle: the whole file is read into memory and opened as a ZIP archive from
 * that buffer, and the detector and landmark networks are returned as bytes, in that order.
 */
#include "tracker/model_bundle.h"

#include <zip.h>

#include <fstream>
#include <memory>
#include <stdexcept>

#include "platform/path_text.h"

namespace zandolo {
namespace {

// No face network comes near this; a larger member is a damaged or hostile archive.
constexpr zip_uint64_t kMaxMember = 64u << 20;

std::string read_member(zip_t* z, const char* name, const std::string& where) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat(z, name, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
    throw std::runtime_error(where + " has no " + name);
  // 64u << 20 is 64 MiB, checked before the buffer is allocated.
  if (st.size > kMaxMember) throw std::runtime_error(where + ": " + name + " is implausibly large");
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> f(zip_fopen(z, name, 0), zip_fclose);
  if (!f) throw std::runtime_error(where + ": cannot open " + name + ": " + zip_strerror(z));
  std::string bytes(st.size, '\0');
  zip_int64_t got = zip_fread(f.get(), bytes.data(), st.size);
  // A further read must hit the end, so that the archive's checksum is verified.
  char extra;
  if (got != static_cast<zip_int64_t>(st.size) || zip_fread(f.get(), &extra, 1) != 0)
    throw std::runtime_error(where + ": " + name + " is damaged: " + zip_file_strerror(f.get()));
  return bytes;
}

}  // namespace

ModelBundle read_model_bundle(const std::filesystem::path& path) {
  const std::string where = "the face model " + utf8(path);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(where + " cannot be read (missing?)");
  // The buffer must outlive the archive: the source is created without taking it over, and
  // `archive` is destroyed before `file`.
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(file.data(), file.size(), 0, &error);
  zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY, &error) : nullptr;
  if (!z) {
    // A source the archive failed to open is still ours to free; once it is opened, the archive
    // owns it.
    if (src) zip_source_free(src);
    std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw std::runtime_error(where + " is not a model bundle (ZIP archive): " + why);
  }
  // zip_discard closes without writing anything back, also when a member read throws.
  std::unique_ptr<zip_t, decltype(&zip_discard)> archive(z, zip_discard);
  // Braced initialisation reads the detector before the landmark network.
  return {read_member(z, "face_detector.tflite", where), read_member(z, "face_landmarks_detector.tflite", where)};
}

}  // namespace zandolo
