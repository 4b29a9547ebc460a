/*
 * Tests for opening object packs. Each test writes a ZIP archive into a temporary folder with
 * write_zip, and some then edit its raw bytes to state false sizes, names or damage. It then opens
 * the archive with open_pack, or calls check_pack_pictures or unpack_png on what open_pack
 * returned. error_of turns the runtime_error thrown by open_pack into its text, so most cases
 * compare the exact message the user sees. The byte helpers locate a member by the ZIP
 * local-header and central-header signatures together with its name, at the fixed offsets those
 * headers use. PngChunkWalk, zip_spans and spans_overlap are also exercised directly.
 */
#include "library/pack.h"

#include <cstring>

#include <gtest/gtest.h>

#include "library/picture_decode.h"
#include "library/png_chunks.h"
#include "library/zip_spans.h"
#include "library_test_support.h"

namespace zandolo {
namespace {

using test::Members;
using test::png_bytes;
using test::read_file;
using test::solid;
using test::TempDir;
using test::write_file;
using test::write_zip;

// Writes v little-endian over four existing bytes, so 0x01020304 becomes 04 03 02 01. pos + 4 must
// not pass the end of b, because operator[] does not check bounds.
void put_le32(std::string& b, std::size_t pos, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[pos + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t get_le32(const std::string& b, std::size_t pos) {
  std::uint32_t v = 0;
  // Reads from the highest byte down, shifting each earlier one left, so 04 03 02 01 gives back
  // 0x01020304.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[pos + i]);
  return v;
}

// Rewrites a member's compressed and uncompressed sizes in its local and its central header,
// the way a hand-made hostile archive states them.
void patch_sizes(std::string& zip, const std::string& name, std::uint32_t comp, std::uint32_t size) {
  // Counts matched headers so the assertion below can require one local header and one central
  // header for the name.
  int patched = 0;
  // p + 46 keeps the central header's fixed part inside the buffer. A local header has its sizes
  // at 18 and 22 and its name at 30. A central header has its sizes at 20 and 24 and its name at
  // 46.
  for (std::size_t p = 0; p + 46 <= zip.size(); ++p) {
    if (zip.compare(p, 4, "PK\x03\x04") == 0 && zip.compare(p + 30, name.size(), name) == 0) {
      put_le32(zip, p + 18, comp), put_le32(zip, p + 22, size), ++patched;
    } else if (zip.compare(p, 4, "PK\x01\x02") == 0 && zip.compare(p + 46, name.size(), name) == 0) {
      put_le32(zip, p + 20, comp), put_le32(zip, p + 24, size), ++patched;
    }
  }
  // As an ASSERT in a void helper, a failure only returns from here. The caller goes on with
  // whatever was patched.
  ASSERT_EQ(patched, 2) << name;
}

// Takes the compressed size from the central header. It returns 0 when no member has this name.
std::uint32_t comp_size(const std::string& zip, const std::string& name) {
  for (std::size_t p = 0; p + 46 <= zip.size(); ++p)
    if (zip.compare(p, 4, "PK\x01\x02") == 0 && zip.compare(p + 46, name.size(), name) == 0) return get_le32(zip, p + 20);
  return 0;
}

// Only std::runtime_error is caught, so any other exception still fails the test. A successful
// open yields "opened", which cannot collide with an error text.
std::string error_of(const fs::path& p) {
  try {
    open_pack(p);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "opened";
}

// A small valid 2 x 2 PNG, used wherever a member only needs to be a real picture.
const std::string PNG = png_bytes(solid(2, 2));

// Shows that info keeps only id and name, so "x" is dropped. meta is "objects" as written, with
// the non-object value 7 kept. Picture names lose their extension whatever its case, so
// Zucchini.png and Zucchini.Png share one name.
TEST(OpenPack, ReadsDescriptionMetadataAndPicturesInOrder) {
  TempDir t;
  const fs::path p = t.path() / "fruit.zdlpack";
  const std::string kiwi = png_bytes(solid(3, 1));
  write_zip(p, {{"Zucchini.png", PNG},
                {"pack.json", R"({"id": "fruit", "name": "Fruit Friends", "x": 1,
                                   "objects": {"Kiwi": {"eye_y": 0.3}, "Apple": 7}})"},
                {"Kiwi.PNG", kiwi},
                {"Apple.png", PNG},
                {"Zucchini.Png", kiwi}});
  const PackContents pack = open_pack(p);
  EXPECT_EQ(pack.info, json::parse(R"({"id": "fruit", "name": "Fruit Friends"})"));
  EXPECT_EQ(pack.meta, json::parse(R"({"Kiwi": {"eye_y": 0.3}, "Apple": 7})"));
  std::vector<std::string> names;
  for (const auto& [name, bytes] : pack.imgs) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Zucchini", "Kiwi", "Apple"}));
  EXPECT_EQ(unpack_png(pack.imgs[0].second), kiwi);  // a repeated name keeps its place, takes the later picture
  EXPECT_EQ(unpack_png(pack.imgs[1].second), kiwi);
  EXPECT_EQ(unpack_png(pack.imgs[2].second), PNG);

  // A pack.json of {} with no pictures is the smallest pack that opens, giving empty info, meta
  // and pictures.
  write_zip(p, {{"pack.json", "{}"}});
  const PackContents empty = open_pack(p);
  EXPECT_EQ(empty.info, json::object());
  EXPECT_EQ(empty.meta, json::object());
  EXPECT_TRUE(empty.imgs.empty());
}

// Every value the engine reads is checked when the pack is opened, so that choosing one of its
// objects never stops the camera; the text names the object and the key.
TEST(OpenPack, MetadataTheEngineCannotUseIsRefused) {
  TempDir t;
  const fs::path p = t.path() / "fruit.zdlpack";
  const struct {
    const char* objects;
    const char* text;  // nullptr: opened
  } cases[] = {
      {R"({"Kiwi": {"eye_y": "high"}})", R"(In the pack's pack.json, "Kiwi" has eye_y "high", which is not a number.)"},
      {R"({"Kiwi": {"feature_scale": 1e6}})",
       R"(In the pack's pack.json, "Kiwi" has feature_scale 1000000.0, which is outside 0.1 to 10.)"},
      {R"({"Kiwi": {"eye_gap": 1e9}})", R"(In the pack's pack.json, "Kiwi" has eye_gap 1000000000.0, which is outside 0.01 to 2.)"},
      {R"({"Kiwi": {"eye_gap": 0}})", R"(In the pack's pack.json, "Kiwi" has eye_gap 0, which is outside 0.01 to 2.)"},
      {R"({"Kiwi": {"center_x": null}})", R"(In the pack's pack.json, "Kiwi" has center_x null, which is not a number.)"},
      {R"({"Kiwi": {"mouth_y": true}})", R"(In the pack's pack.json, "Kiwi" has mouth_y true, which is not a number.)"},
      {R"({"Kiwi": {"eye_y": 0.3}, "Pear": {"mouth_y": [0.5]}})",
       R"(In the pack's pack.json, "Pear" has mouth_y [0.5], which is not a number.)"},
      {R"({"Kiwi": {"eye_y": -0.5, "eye_gap": 2, "mouth_y": 1.5, "center_x": 0, "feature_scale": 10}})", nullptr},
      {R"({"Kiwi": {"author": "Ann", "eye_y": 1}, "Pear": "no entry"})", nullptr},  // other keys have no effect
  };
  for (const auto& c : cases) {
    // Each case is wrapped as the value of "objects", and Kiwi.png is present so the named object
    // has a picture.
    write_zip(p, {{"pack.json", std::string(R"({"objects": )") + c.objects + "}"}, {"Kiwi.png", PNG}});
    EXPECT_EQ(error_of(p), c.text ? c.text : "opened") << c.objects;
  }
}

// Fills the pack with exactly PACK_MAX_OBJECTS pictures besides pack.json, then adds one more to
// cross the limit.
TEST(OpenPack, HoldsExactlyTheObjectLimit) {
  TempDir t;
  Members m{{"pack.json", "{}"}};
  for (std::size_t i = 0; i < PACK_MAX_OBJECTS; ++i) m.emplace_back("o" + std::to_string(i) + ".png", PNG);
  write_zip(t.path() / "a.zdlpack", m);
  EXPECT_EQ(open_pack(t.path() / "a.zdlpack").imgs.size(), PACK_MAX_OBJECTS);
  m.emplace_back("one-more.png", PNG);
  write_zip(t.path() / "b.zdlpack", m);
  EXPECT_EQ(error_of(t.path() / "b.zdlpack"), "The pack holds more than 1000 objects.");
}

struct Rejected {
  const char* what;
  Members members;
  const char* text;
};

TEST(OpenPack, RejectsWhatIsNoPack) {
  const std::vector<Rejected> cases{
      {"no pack.json", {{"a.png", PNG}}, "The pack has no pack.json."},
      {"pack.json a list", {{"pack.json", "[1]"}}, "The pack's pack.json is not a JSON object."},
      {"pack.json broken", {{"pack.json", "{\"id\": "}}, "The pack's pack.json is not a JSON object."},
      {"pack.json with BOM", {{"pack.json", "\xEF\xBB\xBF{}"}}, "The pack's pack.json is not a JSON object."},
      {"id a number", {{"pack.json", R"({"id": 3})"}}, "The pack's \"id\" is not a text."},
      {"name null", {{"pack.json", R"({"name": null})"}}, "The pack's \"name\" is not a text."},
      {"objects a list", {{"pack.json", R"({"objects": []})"}}, "The pack's \"objects\" is not a JSON object."},
      {"text named .png", {{"pack.json", "{}"}, {"a.png", "hello"}}, "The pack member \"a.png\" is not a PNG picture."},
      {"other file", {{"pack.json", "{}"}, {"notes.txt", "hi"}}, "The pack member \"notes.txt\" is not a PNG picture."},
      {"picture in a folder", {{"pack.json", "{}"}, {"sub/a.png", PNG}}, "The pack member \"sub/a.png\" is not a PNG picture."},
  };
  // Every case overwrites the same x.zdlpack, so the cases stay independent.
  TempDir t;
  for (const auto& c : cases) {
    const fs::path p = t.path() / "x.zdlpack";
    write_zip(p, c.members);
    EXPECT_EQ(error_of(p), c.text) << c.what;
  }
  write_file(t.path() / "text.zdlpack", "just some text, no archive");
  EXPECT_EQ(error_of(t.path() / "text.zdlpack"), "That file isn't an object pack (it is not a ZIP archive).");
  // Only the "Can't read " prefix is checked, since the missing file's path follows it.
  EXPECT_EQ(error_of(t.path() / "missing.zdlpack").rfind("Can't read ", 0), 0u);

  // A 300 x 300 picture keeps the archive large enough that cutting it in half removes the central
  // directory at its end. Any error counts as a pass.
  write_zip(t.path() / "whole.zdlpack", {{"pack.json", "{}"}, {"a.png", png_bytes(solid(300, 300))}});
  const std::string whole = read_file(t.path() / "whole.zdlpack");
  write_file(t.path() / "cut.zdlpack", whole.substr(0, whole.size() / 2));
  EXPECT_NE(error_of(t.path() / "cut.zdlpack"), "opened");
}

// A PNG whose header says `width` x `height`, whatever its pixels are.
std::string png_saying(std::uint32_t width, std::uint32_t height) {
  // Overwrites the IHDR width at bytes 16 to 19 and the height at 20 to 23, big-endian as PNG
  // stores them. A width of 300 becomes 00 00 01 2C.
  std::string png = PNG;
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<char>(width >> (24 - 8 * i));
    png[20 + i] = static_cast<char>(height >> (24 - 8 * i));
  }
  return png;
}

TEST(OpenPack, EveryMemberIsAPictureWithinTheLimits) {
  // One pixel wider than PICTURE_MAX_SIDE, so only the size check can refuse it.
  const std::string too_wide = png_saying(PICTURE_MAX_SIDE + 1, 2);
  const std::vector<Rejected> cases{
      {"zeros", {{"pack.json", "{}"}, {"z.png", std::string(1 << 20, '\0')}}, "The pack member \"z.png\" is not a PNG picture."},
      {"signature alone", {{"pack.json", "{}"}, {"s.png", PNG.substr(0, 8)}}, "The pack member \"s.png\" is not a PNG picture."},
      {"no IHDR", {{"pack.json", "{}"}, {"h.png", PNG.substr(0, 12) + "IDAT" + PNG.substr(16)}},
       "The pack member \"h.png\" is not a PNG picture."},
      {"no width", {{"pack.json", "{}"}, {"w.png", png_saying(0, 2)}}, "The pack member \"w.png\" is not a PNG picture."},
      {"deep pack.json", {{"pack.json", R"({"objects": )" + test::nested_arrays(100000, false)}},
       "The pack's pack.json is nested too deeply (more than 64 levels of lists and objects)."},
      {"not an object", {{"pack.json", "[1]"}}, "The pack's pack.json is not a JSON object."},
  };
  TempDir t;
  for (const auto& c : cases) {
    const fs::path p = t.path() / "x.zdlpack";
    write_zip(p, c.members);
    EXPECT_EQ(error_of(p), c.text) << c.what;
  }
  // The expected text is built from PictureTooLarge's own message, so this test does not fix that
  // message's wording.
  write_zip(t.path() / "x.zdlpack", {{"pack.json", "{}"}, {"wide.png", too_wide}});
  EXPECT_EQ(error_of(t.path() / "x.zdlpack"),
            "The pack member \"wide.png\" can't be used. " + std::string(PictureTooLarge(PICTURE_MAX_SIDE + 1, 2).what()));
}

// Pictures whose header passes and whose bytes run on: what the pack holds in memory is its
// small file, not the 140 MiB it unpacks to.
TEST(OpenPack, HeldPackCostsItsFileNotWhatItUnpacksTo) {
  TempDir t;
  const fs::path p = t.path() / "x.zdlpack";
  // 20 MiB of zeros deflate to very little. Seven members unpack to 140 MiB while the file stays
  // under 1 MiB, as the check below requires.
  const std::string padded = PNG + std::string(20 << 20, '\0');
  Members m{{"pack.json", "{}"}};
  for (int i = 0; i < 7; ++i) m.emplace_back("o" + std::to_string(i) + ".png", padded);
  write_zip(p, m);
  const PackContents pack = open_pack(p);
  ASSERT_EQ(pack.imgs.size(), 7u);
  // Every picture points at one shared buffer, and that buffer is the whole pack file.
  for (const auto& [name, picture] : pack.imgs) EXPECT_EQ(picture.file, pack.imgs[0].second.file) << name;
  EXPECT_EQ(pack.imgs[0].second.file->size(), fs::file_size(p));
  EXPECT_LT(fs::file_size(p), 1u << 20);
  // unpack_png returns the member's full bytes, padding included, even though opening read only
  // its header.
  EXPECT_EQ(unpack_png(pack.imgs[6].second), padded);
}

TEST(OpenPack, SaysWhatIsWrongInTheUsersWords) {
  TempDir t;
  const fs::path p = t.path() / "x.zdlpack";
  write_zip(p, {{"pack.json", "{}"}, {"a.png", PNG}, {"b.png", PNG}});
  std::string zip = read_file(p);
  // Each find starts from the beginning again, because a renamed occurrence no longer matches. The
  // name keeps its length, so every offset in the archive stays valid.
  for (std::size_t at = zip.find("b.png"); at != std::string::npos; at = zip.find("b.png")) zip[at] = 'a';
  write_file(p, zip);
  EXPECT_EQ(error_of(p), "The pack holds two files named \"a.png\".");

  // A FIFO and a link to /dev/zero give the same "Can't read" text as a missing file.
  test::make_fifo(t.path() / "fifo.zdlpack");
  test::link_to_dev_zero(t.path() / "zero.zdlpack");
  for (const char* name : {"fifo.zdlpack", "zero.zdlpack"})
    EXPECT_EQ(error_of(t.path() / name), "Can't read " + (t.path() / name).string());
}

TEST(OpenPack, RejectsHostileArchivesBeforeUnpacking) {
  TempDir t;
  const fs::path p = t.path() / "x.zdlpack";

  // A real member that unpacks to more than 32 MiB.
  write_zip(p, {{"pack.json", "{}"}, {"big.png", std::string((32 << 20) + 1, '\0')}});
  EXPECT_EQ(error_of(p), "The pack member \"big.png\" is larger than 32 MiB.");

  // Members each within the limit that together declare more than 512 MiB.
  Members many{{"pack.json", "{}"}};
  // 17 members of 31 MiB each declare 527 MiB in total. That is over the 512 MiB total while each
  // stays under the 32 MiB limit per member.
  for (int i = 0; i < 17; ++i) many.emplace_back("m" + std::to_string(i) + ".png", PNG);
  write_zip(p, many);
  std::string zip = read_file(p);
  for (int i = 0; i < 17; ++i) {
    const std::string name = "m" + std::to_string(i) + ".png";
    // Only the declared uncompressed size changes. The real compressed size is kept, so the
    // archive still parses.
    patch_sizes(zip, name, comp_size(zip, name), 31u << 20);
  }
  write_file(p, zip);
  EXPECT_EQ(error_of(p), "The pack unpacks to more than 512 MiB.");

  // 5000 entries.
  Members crowd{{"pack.json", "{}"}};
  // With 5000 pictures, the object limit is reported first.
  for (int i = 0; i < 5000; ++i) crowd.emplace_back(std::to_string(i) + ".png", PNG);
  write_zip(p, crowd);
  EXPECT_EQ(error_of(p), "The pack holds more than 1000 objects.");
}

// The reader unpacks only each picture's header; the import's check unpacks each whole, and
// stops at the declared size.
TEST(OpenPack, RejectsAMemberThatUnpacksToMoreThanDeclared) {
  TempDir t;
  const fs::path p = t.path() / "x.zdlpack";
  // The 100000 'x' bytes deflate to little. Declaring 100 bytes makes the stream run past its
  // stated size.
  write_zip(p, {{"pack.json", "{}"}, {"a.png", PNG + std::string(100000, 'x')}});
  std::string zip = read_file(p);
  patch_sizes(zip, "a.png", comp_size(zip, "a.png"), 100);
  write_file(p, zip);
  // Opening succeeds, because only the header is unpacked. The mismatch shows up when
  // check_pack_pictures unpacks the whole member.
  const PackContents pack = open_pack(p);
  try {
    check_pack_pictures(pack);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "The pack member \"a.png\" does not match its declared size.");
  }
}

TEST(PngChunkWalk, GivesUpAtTheFirstBadChunkHeader) {
  const std::string photo = png_bytes(test::photo(200));
  // Byte 33 is the first byte of the length of the chunk after IHDR. The 8-byte signature plus
  // IHDR's 4-byte length, 4-byte type, 13 bytes of data and 4-byte CRC add up to 33.
  std::string huge = photo;
  huge[33] = '\x80';  // the chunk after IHDR claims 2^31 bytes or more
  const struct {
    const char* what;
    std::string bytes;
    bool fine;
  } cases[] = {
      {"a whole picture", photo, true},
      {"bytes after IEND", photo + std::string(1000, '\0'), true},
      {"cut short", photo.substr(0, 500), true},  // the decoder says so, not the walk
      {"another signature", "\x89PNG\r\n\x1a\x0b" + photo.substr(8), false},
      {"zeros after the header", test::png_header_then_zeros(100, 4096), false},
      {"a chunk too long", huge, false},
  };
  for (const auto& c : cases) {
    // Each case is fed once whole and once a byte at a time, and both results must agree. The walk
    // therefore has to keep its state across feed calls.
    PngChunkWalk whole, bytewise;
    bool each = true;
    // feed is on the left of &&, so it still runs for every byte after one returns false.
    for (char b : c.bytes) each = bytewise.feed(std::string_view(&b, 1)) && each;
    EXPECT_EQ(whole.feed(c.bytes), c.fine) << c.what;
    EXPECT_EQ(each, c.fine) << c.what;
  }
}

// A pack an earlier version let in: 32 MiB of zeros behind a PNG header, and the deflated
// stream damaged near its end. Unpacking it stops at the zeros, before the damage.
TEST(OpenPack, PictureIsGivenUpWhereItStopsBeingAPng) {
  TempDir t;
  const fs::path p = t.path() / "x.zdlpack";
  write_zip(p, {{"pack.json", "{}"}, {"z.png", test::png_header_then_zeros(1000, PACK_MAX_MEMBER_BYTES)}});
  std::string zip = read_file(p);
  // The first "z.png" is the local header's name, which comes before the data. Adding its 5
  // characters points at the first deflated byte.
  const std::size_t data = zip.find("z.png") + 5;
  const std::size_t comp = comp_size(zip, "z.png");
  // Overwrites from 200 bytes before the end of the compressed data up to 8 bytes before it.
  // Everything before that is left intact, including the start of the zeros.
  for (std::size_t i = data + comp - 200; i < data + comp - 8; ++i) zip[i] = 'x';
  write_file(p, zip);
  const PackContents pack = open_pack(p);
  ASSERT_EQ(pack.imgs.size(), 1u);
  try {
    unpack_png(pack.imgs[0].second);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "The pack member \"z.png\" is a PNG picture that can't be opened.");
  }
}

// A member damaged past its header: reading the pack does not unpack it (so a registry
// rebuild never does), checking its pictures does.
TEST(OpenPack, ReadsOnlyEachPicturesHeader) {
  TempDir t;
  const fs::path p = t.path() / "x.zdlpack";
  const std::string good = png_bytes(test::photo(300));
  write_zip(p, {{"pack.json", "{}"}, {"a.png", good}});
  std::string zip = read_file(p);
  const std::size_t data = zip.find("a.png") + 5;  // the local header's name, then the deflated bytes
  const std::size_t comp = comp_size(zip, "a.png");
  // Damages the second half of the deflated bytes, so the PNG header at the front still unpacks.
  for (std::size_t i = data + comp / 2; i < data + comp - 8; ++i) zip[i] = 'x';
  write_file(p, zip);
  const PackContents pack = open_pack(p);
  ASSERT_EQ(pack.imgs.size(), 1u);
  EXPECT_EQ(pack.imgs[0].second.member, "a.png");
  EXPECT_THROW(check_pack_pictures(pack), std::runtime_error);
}

TEST(OpenPack, RejectsOverlappingMembers) {
  TempDir t;
  const fs::path p = t.path() / "x.zdlpack";
  // Stored members keep their compressed and uncompressed sizes equal, so both can be set to one
  // value.
  write_zip(p, {{"a.png", PNG}, {"b.png", PNG}, {"pack.json", "{}"}}, /*stored=*/true);
  std::string zip = read_file(p);
  EXPECT_FALSE(spans_overlap(zip_spans(zip)));
  // a.png's data now runs on over b.png's header and data, as in a non-recursive zip bomb.
  const std::uint32_t grown = static_cast<std::uint32_t>(PNG.size() * 2 + 30 + 5);
  patch_sizes(zip, "a.png", grown, grown);
  write_file(p, zip);
  EXPECT_TRUE(spans_overlap(zip_spans(zip)));
  EXPECT_EQ(error_of(p), "The pack file is damaged (its members overlap).");
}

}  // namespace
}  // namespace zandolo
