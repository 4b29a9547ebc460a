// How an import treats the live window: the longest gap between two runs of a 30 ms timer of
// the window (the display timer's pace) while a 12-megapixel photo and a 100 MB pack are
// imported, with 5 packs of 8 objects installed; the time the camera thread takes to load the
// imported photo; the window's start time with 8 photos of 4000 x 4000 stored at full size, as
// earlier versions stored them (first start, then the next), and with a pack installed whose
// 15 members are a PNG header and 32 MiB of zeros. Needs an X display:
//   xvfb-run -a -s "-screen 0 1920x1200x24" build/bench/import_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <zip.h>

#include "gui/control_window.h"
#include "library/pictures.h"
#include "library/registry.h"

namespace zandolo {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void write_bytes(const fs::path& p, const std::vector<uchar>& bytes) {
  fs::create_directories(p.parent_path());
  FILE* f = std::fopen(p.string().c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) throw std::runtime_error("can't write " + p.string());
  std::fclose(f);
}

std::vector<uchar> encode(const char* ext, const cv::Mat& m) {
  std::vector<uchar> out;
  if (!cv::imencode(ext, m, out)) throw std::runtime_error("encoding failed");
  return out;
}

cv::Mat photo(cv::Size size) {
  const cv::Mat rocket = cv::imread(TEST_DATA_DIR "/rocket.jpg", cv::IMREAD_COLOR);
  if (rocket.empty()) throw std::runtime_error(TEST_DATA_DIR "/rocket.jpg is missing");
  cv::Mat big;
  cv::resize(rocket, big, size, 0, 0, cv::INTER_CUBIC);
  return big;
}

// A pack of the given PNGs, stored (they are compressed already).
void write_pack(const fs::path& p, const std::vector<std::vector<uchar>>& pngs) {
  fs::create_directories(p.parent_path());
  int err = 0;
  zip_t* za = zip_open(p.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) throw std::runtime_error("zip_open failed");
  static const std::string description = "{}";
  zip_file_add(za, "pack.json", zip_source_buffer(za, description.data(), description.size(), 0), 0);
  for (std::size_t i = 0; i < pngs.size(); ++i) {
    const std::string name = p.stem().string() + " " + std::to_string(i) + ".png";
    const zip_int64_t at = zip_file_add(za, name.c_str(), zip_source_buffer(za, pngs[i].data(), pngs[i].size(), 0), 0);
    zip_set_file_compression(za, at, ZIP_CM_STORE, 0);
  }
  if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
}

// Closes any message box the import shows, as soon as it is up.
struct BoxCloser {
  tk::Tk& tk;
  std::string cmd;
  explicit BoxCloser(tk::Tk& t) : tk(t) {
    cmd = tk.command([this](const tk::Args&) {
      if (tk.exists(".__tk__messagebox")) tk.call({".__tk__messagebox.ok", "invoke"});
      tk.call({"after", 20, cmd});
    });
    tk.call({"after", 20, cmd});
  }
  ~BoxCloser() { tk.call({"after", "cancel", cmd}); }
};

// Runs the event loop with a 30 ms timer until `done`, calling `start` from the loop first;
// gives the longest gap between two runs of the timer and the time until `done`.
std::pair<double, double> longest_gap(ControlWindow& w, const std::function<void()>& start,
                                      const std::function<bool()>& done) {
  tk::Tk& tk = w.tk;
  BoxCloser closer(tk);
  double longest = 0;
  Clock::time_point last = Clock::now();
  std::string timer;
  timer = tk.command([&](const tk::Args&) {
    longest = std::max(longest, ms_since(last));
    last = Clock::now();
    tk.call({"after", 30, timer});
  });
  tk.call({"after", 30, timer});
  const std::string starter = tk.command([&](const tk::Args&) { start(); });
  const Clock::time_point t0 = Clock::now();
  tk.call({"after", 0, starter});
  tk.update();
  while (!done() || ms_since(t0) < 100) {
    tk.update();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const double took = ms_since(t0);
  // One more full period, so a gap that ends after `done` counts.
  const Clock::time_point end = Clock::now();
  while (ms_since(end) < 100) tk.update();
  tk.call({"after", "cancel", timer});
  return {longest, took};
}

double start_time(const fs::path& dir) {
  configure(dir / "app", dir / "data");
  const Clock::time_point t0 = Clock::now();
  ControlWindow w;
  while (w.tk.call({"winfo", "viewable", "."}) != "1") w.tk.update();
  w.tk.call({"update", "idletasks"});
  return ms_since(t0);
}

void run() {
  const fs::path dir = fs::temp_directory_path() / "zandolo-import-bench";
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir / "app");
  fs::create_directory_symlink(fs::path(PROGRAM_DIR) / "objects", dir / "app" / "objects");
  configure(dir / "app", dir / "data");

  // 5 packs of 8 objects, as a user who collects packs has them.
  for (int p = 0; p < 5; ++p) {
    std::vector<std::vector<uchar>> pngs;
    for (int i = 0; i < 8; ++i) {
      cv::Mat bgra;
      cv::cvtColor(photo({500 + 10 * i, 500 + 10 * p}), bgra, cv::COLOR_BGR2BGRA);
      pngs.push_back(encode(".png", bgra));
    }
    write_pack(dir / "data" / "packs" / ("installed" + std::to_string(p) + ".zdlpack"), pngs);
  }
  // A 12-megapixel photo.
  write_bytes(dir / "in" / "phone.jpg", encode(".jpg", photo({4000, 3000})));
  // A 100 MB pack: 40 pictures of noise, 2.5 MB each.
  {
    std::vector<std::vector<uchar>> pngs;
    cv::Mat noise(800, 800, CV_8UC4);
    for (int i = 0; i < 40; ++i) {
      cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
      noise.col(0).setTo(cv::Scalar(0, 0, 0, 255));
      pngs.push_back(encode(".png", noise));
    }
    write_pack(dir / "in" / "big.zdlpack", pngs);
    std::printf("100 MB pack: %.1f MB\n", fs::file_size(dir / "in" / "big.zdlpack") / 1e6);
  }

  {
    ControlWindow w;
    while (w.tk.call({"winfo", "viewable", "."}) != "1") w.tk.update();
    std::printf("objects listed at start: %zu\n", list_objects().size());
    const auto [gap, took] = longest_gap(w, [&] { w.add_picture_file(dir / "in" / "phone.jpg"); },
                                         [&] { return w.V->get_text("object") == "phone"; });
    std::printf("12-megapixel photo import: longest gap between ticks %.0f ms; import done after %.0f ms\n", gap, took);
    const Clock::time_point t0 = Clock::now();
    const ObjectPicture o = load_object("phone");
    std::printf("loading the imported photo for the engine: %.0f ms (%d x %d)\n", ms_since(t0), o.bgra.cols, o.bgra.rows);

    const auto [pgap, ptook] = longest_gap(w, [&] { w.add_pack_file(dir / "in" / "big.zdlpack"); },
                                           [&] { return registry()->contains("big 39") && !w.tk.exists(".__tk__messagebox") && !w.importing(); });
    std::printf("100 MB pack import: longest gap between ticks %.0f ms; import done after %.0f ms\n", pgap, ptook);
  }

  // 8 photos stored at full size, as earlier versions stored them.
  const fs::path starts = dir / "starts";
  fs::create_directories(starts / "app");
  fs::create_directory_symlink(fs::path(PROGRAM_DIR) / "objects", starts / "app" / "objects");
  for (int i = 0; i < 8; ++i) {
    cv::Mat bgra;
    cv::cvtColor(photo({4000, 4000}), bgra, cv::COLOR_BGR2BGRA);
    write_bytes(starts / "data" / "objects" / ("photo " + std::to_string(i) + ".png"), encode(".png", bgra));
  }
  const double first = start_time(starts), next = start_time(starts);
  std::printf("start with 8 stored 4000 x 4000 photos (%.0f MB each): first %.0f ms, next %.0f ms\n",
              fs::file_size(starts / "data" / "objects" / "photo 0.png") / 1e6, first, next);

  // The 491 KB pack whose 15 members are a PNG header and zeros to 32 MiB, put into the packs
  // folder by hand or by an earlier version.
  const fs::path zeros = dir / "zeros";
  fs::create_directories(zeros / "app");
  fs::create_directory_symlink(fs::path(PROGRAM_DIR) / "objects", zeros / "app" / "objects");
  {
    const std::vector<uchar> png = encode(".png", cv::Mat(1000, 1000, CV_8UC4, cv::Scalar::all(255)));
    std::string member(png.begin(), png.begin() + 33);  // signature and header chunk
    member.resize(32 << 20, '\0');
    fs::create_directories(zeros / "data" / "packs");
    int err = 0;
    zip_t* za = zip_open((zeros / "data" / "packs" / "zeros.zdlpack").string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    static const std::string description = "{}";
    zip_file_add(za, "pack.json", zip_source_buffer(za, description.data(), description.size(), 0), 0);
    for (int i = 0; i < 15; ++i)
      zip_file_add(za, ("z" + std::to_string(i) + ".png").c_str(), zip_source_buffer(za, member.data(), member.size(), 0), 0);
    if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
  }
  const double with_zeros = start_time(zeros);
  std::printf("start with the pack of 15 zero members installed (%.0f KB): %.0f ms\n",
              fs::file_size(zeros / "data" / "packs" / "zeros.zdlpack") / 1e3, with_zeros);
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace zandolo

int main() {
  try {
    zandolo::run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "import_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
