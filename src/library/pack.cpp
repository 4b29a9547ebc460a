#include "library/pack.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include <zip.h>

#include "library/files.h"
#include "library/text.h"
#include "library/zip_spans.h"

namespace zandolo {
namespace {

constexpr std::string_view PNG_SIGNATURE{"\x89PNG\r\n\x1a\n", 8};

// Stored members and headers can make a pack file a little larger than what it unpacks to.
constexpr std::uint64_t PACK_MAX_FILE_BYTES = PACK_MAX_TOTAL_BYTES + (64ull << 20);

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

std::string mib(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

struct ZipArchive {
  zip_t* za = nullptr;
  ~ZipArchive() {
    if (za) zip_discard(za);
  }
};

struct ZipFile {
  zip_file_t* f = nullptr;
  ~ZipFile() {
    if (f) zip_fclose(f);
  }
};

// The member's bytes, which must be exactly its declared size: a member that unpacks to more
// is cut off and refused, so no stream can unpack beyond the size checked up front.
std::string read_member(zip_t* za, zip_uint64_t index, std::uint64_t declared, const std::string& name) {
  ZipFile file{zip_fopen_index(za, index, 0)};
  if (!file.f) fail("The pack file is damaged (" + std::string(zip_strerror(za)) + ").");
  std::string bytes(declared + 1, '\0');
  std::uint64_t got = 0;
  while (got < bytes.size()) {
    const zip_int64_t n = zip_fread(file.f, bytes.data() + got, bytes.size() - got);
    if (n < 0) fail("The pack file is damaged (" + std::string(zip_file_strerror(file.f)) + ").");
    if (n == 0) break;
    got += static_cast<std::uint64_t>(n);
  }
  if (got != declared) fail("The pack member \"" + name + "\" does not match its declared size.");
  bytes.resize(got);
  return bytes;
}

struct Member {
  zip_uint64_t index;
  std::string name;
  std::uint64_t size;
};

}  // namespace

PackContents open_pack(const fs::path& path) {
  std::string file;
  try {
    file = read_bytes(path, PACK_MAX_FILE_BYTES);
  } catch (const FileTooLarge&) {
    fail("The pack file is larger than " + mib(PACK_MAX_FILE_BYTES) + ".");
  }

  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(file.data(), file.size(), 0, &err);
  if (!src) fail("Can't read " + utf8(path));
  ZipArchive archive{zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err)};
  if (!archive.za) {
    zip_source_free(src);
    const bool not_zip = zip_error_code_zip(&err) == ZIP_ER_NOZIP;
    const std::string why = zip_error_strerror(&err);
    zip_error_fini(&err);
    if (not_zip) fail("That file isn't an object pack (it is not a ZIP archive).");
    fail("The pack file is damaged (" + why + ").");
  }
  zip_error_fini(&err);
  zip_t* za = archive.za;

  const zip_int64_t count = zip_get_num_entries(za, 0);
  if (count < 0 || static_cast<std::uint64_t>(count) > PACK_MAX_OBJECTS + 1)
    fail("The pack holds more than " + std::to_string(PACK_MAX_OBJECTS) + " objects.");

  // Our own reading of the directory must agree with libzip's before its offsets are trusted.
  std::vector<ZipSpan> spans;
  try {
    spans = zip_spans(file);
  } catch (const std::exception&) {
    fail("The pack file is damaged (its directory can't be read).");
  }
  if (spans.size() != static_cast<std::size_t>(count)) fail("The pack file is damaged (its directory is inconsistent).");
  for (zip_uint64_t i = 0; i < spans.size(); ++i) {
    const char* raw = zip_get_name(za, i, ZIP_FL_ENC_RAW);
    if (!raw || spans[i].name != raw) fail("The pack file is damaged (its directory is inconsistent).");
  }
  if (spans_overlap(spans)) fail("The pack file is damaged (its members overlap).");

  std::optional<Member> pack_json;
  std::vector<Member> pictures;
  std::uint64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_NAME))
      fail("The pack file is damaged (" + std::string(zip_strerror(za)) + ").");
    Member m{i, st.name, st.size};
    if (m.size > PACK_MAX_MEMBER_BYTES)
      fail("The pack member \"" + m.name + "\" is larger than " + mib(PACK_MAX_MEMBER_BYTES) + ".");
    total += m.size;
    if (total > PACK_MAX_TOTAL_BYTES) fail("The pack unpacks to more than " + mib(PACK_MAX_TOTAL_BYTES) + ".");
    if (m.name == "pack.json") {
      pack_json = m;
    } else if (m.name.find_first_of("/\\") == std::string::npos && lower(m.name).ends_with(".png")) {
      pictures.push_back(m);
    } else {
      fail("The pack member \"" + m.name + "\" is not a PNG picture.");
    }
  }
  if (pictures.size() > PACK_MAX_OBJECTS)
    fail("The pack holds more than " + std::to_string(PACK_MAX_OBJECTS) + " objects.");
  if (!pack_json) fail("The pack has no pack.json.");

  auto description = parse_object(read_member(za, pack_json->index, pack_json->size, pack_json->name));
  if (!description) fail("The pack's pack.json is not a JSON object.");
  PackContents pack{json::object(), json::object(), {}};
  for (const char* key : {"id", "name"}) {
    if (auto it = description->find(key); it != description->end()) {
      if (!it->is_string()) fail(std::string("The pack's \"") + key + "\" is not a text.");
      pack.info[key] = *it;
    }
  }
  if (auto it = description->find("objects"); it != description->end()) {
    if (!it->is_object()) fail("The pack's \"objects\" is not a JSON object.");
    pack.meta = *it;
  }

  for (const Member& m : pictures) {
    auto png = std::make_shared<const std::string>(read_member(za, m.index, m.size, m.name));
    if (!png->starts_with(PNG_SIGNATURE)) fail("The pack member \"" + m.name + "\" is not a PNG picture.");
    const std::string name = file_stem(m.name);
    auto same = std::find_if(pack.imgs.begin(), pack.imgs.end(), [&](const auto& p) { return p.first == name; });
    if (same != pack.imgs.end()) same->second = std::move(png);  // a repeated name keeps its first place
    else pack.imgs.emplace_back(name, std::move(png));
  }
  return pack;
}

}  // namespace zandolo
