#include "library/pack.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>

#include <zip.h>

#include "library/file_names.h"
#include "library/files.h"
#include "library/object_meta.h"
#include "library/picture_decode.h"
#include "library/png_chunks.h"
#include "library/text.h"
#include "library/zip_spans.h"

namespace zandolo {
namespace {

constexpr std::string_view PNG_SIGNATURE{"\x89PNG\r\n\x1a\n", 8};
// The signature and the IHDR chunk, which holds the picture's size.
constexpr std::size_t PNG_HEADER_BYTES = 33;

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

std::string mib(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

[[noreturn]] void damaged(const std::string& why) { fail("The pack file is damaged (" + why + ")."); }

[[noreturn]] void not_a_picture(const std::string& member) {
  fail("The pack member \"" + member + "\" is not a PNG picture.");
}

[[noreturn]] void cannot_open(const std::string& member) {
  fail("The pack member \"" + member + "\" is a PNG picture that can't be opened.");
}

struct DiscardArchive {
  void operator()(zip_t* za) const { zip_discard(za); }
};
using Archive = std::unique_ptr<zip_t, DiscardArchive>;

struct CloseFile {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipFile = std::unique_ptr<zip_file_t, CloseFile>;

struct Member {
  zip_uint64_t index;
  std::string name;
  std::uint64_t size;
};

// Libzip says only "File already exists" of a name that stands twice in the directory.
std::string repeated_name_text(const std::string& file) {
  try {
    std::set<std::string> seen;
    for (const ZipSpan& span : zip_spans(file)) {
      if (!seen.insert(span.name).second) return "The pack holds two files named \"" + span.name + "\".";
    }
  } catch (const std::exception&) {
    // Our own reading of the directory failed too: say it without the name.
  }
  return "The pack holds two files of the same name.";
}

// Libzip's view of the archive in `file`, which must outlive it.
Archive open_archive(const std::string& file, int flags) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(file.data(), file.size(), 0, &err);
  Archive archive{src ? zip_open_from_source(src, flags, &err) : nullptr};
  if (archive) {
    zip_error_fini(&err);
    return archive;
  }
  if (src) zip_source_free(src);
  const int code = zip_error_code_zip(&err);
  const std::string why = zip_error_strerror(&err);
  zip_error_fini(&err);
  if (code == ZIP_ER_NOZIP) fail("That file isn't an object pack (it is not a ZIP archive).");
  if (code == ZIP_ER_EXISTS) fail(repeated_name_text(file));
  damaged(why);
}

// Our own reading of the directory must agree with libzip's before its offsets are trusted,
// and no two members may share bytes, the trick of zip bombs that unpack one stream many times.
void check_directory(zip_t* za, const std::string& file) {
  std::vector<ZipSpan> spans;
  try {
    spans = zip_spans(file);
  } catch (const std::exception&) {
    damaged("its directory can't be read");
  }
  if (spans.size() != static_cast<std::uint64_t>(zip_get_num_entries(za, 0))) damaged("its directory is inconsistent");
  for (zip_uint64_t i = 0; i < spans.size(); ++i) {
    const char* raw = zip_get_name(za, i, ZIP_FL_ENC_RAW);
    if (!raw || spans[i].name != raw) damaged("its directory is inconsistent");
  }
  if (spans_overlap(spans)) damaged("its members overlap");
}

struct Listing {
  std::optional<Member> description;  // pack.json
  std::vector<Member> pictures;
};

// The members by their declared sizes, before anything is unpacked.
Listing list_members(zip_t* za) {
  const zip_int64_t count = zip_get_num_entries(za, 0);
  if (count < 0 || static_cast<std::uint64_t>(count) > PACK_MAX_OBJECTS + 1)
    fail("The pack holds more than " + std::to_string(PACK_MAX_OBJECTS) + " objects.");
  Listing listing;
  std::uint64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_NAME))
      damaged(zip_strerror(za));
    Member m{i, st.name, st.size};
    if (m.size > PACK_MAX_MEMBER_BYTES)
      fail("The pack member \"" + m.name + "\" is larger than " + mib(PACK_MAX_MEMBER_BYTES) + ".");
    total += m.size;
    if (total > PACK_MAX_TOTAL_BYTES) fail("The pack unpacks to more than " + mib(PACK_MAX_TOTAL_BYTES) + ".");
    if (m.name == "pack.json") {
      listing.description = m;
    } else if (m.name.find_first_of("/\\") == std::string::npos && lower(m.name).ends_with(".png")) {
      listing.pictures.push_back(m);
    } else {
      not_a_picture(m.name);
    }
  }
  if (listing.pictures.size() > PACK_MAX_OBJECTS)
    fail("The pack holds more than " + std::to_string(PACK_MAX_OBJECTS) + " objects.");
  if (!listing.description) fail("The pack has no pack.json.");
  return listing;
}

// Unpacks the member piece by piece into `take`. It must unpack to exactly its declared size:
// unpacking stops as soon as it runs beyond, so no stream unpacks more than was checked.
void unpack_member(zip_t* za, const Member& m, const std::function<void(std::string_view)>& take) {
  ZipFile file{zip_fopen_index(za, m.index, 0)};
  if (!file) damaged(zip_strerror(za));
  char buf[1 << 16];
  std::uint64_t got = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(file.get(), buf, sizeof buf);
    if (n < 0) damaged(zip_file_strerror(file.get()));
    if (n == 0) break;
    got += static_cast<std::uint64_t>(n);
    if (got > m.size) break;
    take(std::string_view(buf, static_cast<std::size_t>(n)));
  }
  if (got != m.size) fail("The pack member \"" + m.name + "\" does not match its declared size.");
}

std::string member_bytes(zip_t* za, const Member& m) {
  std::string bytes;
  bytes.reserve(m.size);
  unpack_member(za, m, [&](std::string_view piece) { bytes.append(piece); });
  return bytes;
}

// pack.json as the pack's description and metadata entries.
PackContents read_description(zip_t* za, const Member& m) {
  if (m.size > METADATA_MAX_FILE_BYTES) fail("The pack's pack.json is larger than " + mib(METADATA_MAX_FILE_BYTES) + ".");
  const std::string text = member_bytes(za, m);
  const auto description = parse_object(text);
  if (!description && nested_too_deeply(text))
    fail("The pack's pack.json is nested too deeply (more than " + std::to_string(JSON_MAX_DEPTH) +
         " levels of lists and objects).");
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
    // Checked here, when the pack is added, so that choosing one of its objects never fails.
    for (const auto& [name, entry] : it->items()) {
      if (!entry.is_object()) continue;  // ignored: the object takes the default metadata
      if (auto why = unusable_meta_value(entry)) fail("In the pack's pack.json, \"" + name + "\" has " + *why + ".");
    }
    pack.meta = *it;
  }
  return pack;
}

// The member's first bytes, at most `n`: only as much of it is unpacked as they need.
std::string member_head(zip_t* za, const Member& m, std::size_t n) {
  ZipFile file{zip_fopen_index(za, m.index, 0)};
  if (!file) damaged(zip_strerror(za));
  std::string head(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const zip_int64_t r = zip_fread(file.get(), head.data() + got, n - got);
    if (r < 0) damaged(zip_file_strerror(file.get()));
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  head.resize(got);
  return head;
}

// The member must start with a PNG header whose size passes the picture limits; the rest of
// it is not unpacked here (check_pack_pictures does that once, at import).
void check_picture_header(zip_t* za, const Member& m) {
  const std::string header = member_head(za, m, PNG_HEADER_BYTES);
  const auto size = header_size(header);
  if (!header.starts_with(PNG_SIGNATURE) || !size || size->width <= 0 || size->height <= 0) not_a_picture(m.name);
  try {
    check_picture_size(*size);
  } catch (const PictureTooLarge& e) {
    fail("The pack member \"" + m.name + "\" can't be used. " + e.what());
  }
}

}  // namespace

PackContents open_pack(const fs::path& path) {
  // Before any open: a device name would open the device (reading a console waits forever).
  if (auto why = unopenable_name_text(path)) fail(*why + " Rename the file, then add it again.");
  std::shared_ptr<const std::string> file;
  try {
    file = std::make_shared<const std::string>(read_bytes(path, PACK_MAX_FILE_BYTES));
  } catch (const FileTooLarge&) {
    fail("The pack file is larger than " + mib(PACK_MAX_FILE_BYTES) + ".");
  }
  const Archive archive = open_archive(*file, ZIP_RDONLY | ZIP_CHECKCONS);
  check_directory(archive.get(), *file);
  const Listing listing = list_members(archive.get());
  PackContents pack = read_description(archive.get(), *listing.description);
  for (const Member& m : listing.pictures) {
    check_picture_header(archive.get(), m);
    const std::string name = file_stem(m.name);
    const PackPicture picture{file, m.index, m.size, m.name};
    auto same = std::find_if(pack.imgs.begin(), pack.imgs.end(), [&](const auto& p) { return p.first == name; });
    if (same != pack.imgs.end()) same->second = picture;  // a repeated name keeps its first place
    else pack.imgs.emplace_back(name, picture);
  }
  return pack;
}

std::string unpack_png(const PackPicture& picture) {
  const Archive archive = open_archive(*picture.file, ZIP_RDONLY);
  std::string bytes;
  bytes.reserve(picture.size);
  PngChunkWalk walk;  // a picture whose chunks go wrong is given up there, not unpacked to its end
  unpack_member(archive.get(), Member{picture.index, picture.member, picture.size}, [&](std::string_view piece) {
    if (!walk.feed(piece)) cannot_open(picture.member);
    bytes.append(piece);
  });
  return bytes;
}

void check_pack_pictures(const PackContents& pack) {
  for (const auto& [name, picture] : pack.imgs) {
    const std::string bytes = unpack_png(picture);  // fails naming a member of the wrong size
    if (decode_picture(bytes).empty()) cannot_open(picture.member);
  }
}

}  // namespace zandolo
