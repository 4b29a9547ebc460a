#include "tracker/model_download.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <stdexcept>

#include <curl/curl.h>

#include "platform/platform.h"
#include "platform/path_text.h"

namespace zandolo {
namespace {

constexpr std::uintmax_t MIN_MODEL_BYTES = 1'000'000;
constexpr std::chrono::seconds CONNECT_TIMEOUT{30};
// A transfer slower than 1 byte/s for this long counts as stalled.
constexpr std::chrono::seconds STALL_TIMEOUT{60};

bool model_present(const fs::path& model) {
  std::error_code ec;
  if (!fs::is_regular_file(model, ec)) return false;
  const auto size = fs::file_size(model, ec);
  return !ec && size > MIN_MODEL_BYTES;
}

// libcurl's global set-up is not thread-safe in every version; do it once.
void init_curl() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK)
    throw std::runtime_error(std::string("Can't start the download of the face tracking model: ") +
                             curl_easy_strerror(result));
}

// A failed transfer: what failed, curl's reason, and the two ways out, since a user who sees
// only "Could not resolve host" does not know the program needs the model or where it goes.
// `part` is the model's path with ".part" added.
[[noreturn]] void throw_download_failed(const fs::path& part, std::string reason) {
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '.')) reason.pop_back();
  throw std::runtime_error("Couldn't download the face tracking model: " + reason +
                           ". Connect to the internet and try again, or put " + utf8(part.stem()) +
                           " in the program's models folder, " + utf8(APP / "models") + ".");
}

size_t write_to_file(char* data, size_t size, size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

// Fetches `url` into `dest`, replacing it. Throws with curl's own text on any failure, an HTTP
// error status and a body cut off before its announced length included, and then removes what
// it wrote of `dest`.
void download(const std::string& url, const fs::path& dest) {
  init_curl();
#ifdef _WIN32
  std::FILE* file = _wfopen(dest.c_str(), L"wb");
#else
  std::FILE* file = std::fopen(dest.c_str(), "wb");
#endif
  if (!file) {
    throw std::runtime_error("Can't save the face tracking model as " + utf8(dest) + ": " +
                             std::generic_category().message(errno));
  }

  CURL* curl = curl_easy_init();
  if (!curl) {
    std::fclose(file);
    std::error_code ec;
    fs::remove(dest, ec);
    throw std::runtime_error("Can't start the download of the face tracking model.");
  }
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(CONNECT_TIMEOUT.count()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(STALL_TIMEOUT.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_to_file);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
  const CURLcode result = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  const bool closed = std::fclose(file) == 0;

  if (result == CURLE_OK && closed) return;
  std::error_code ec;
  fs::remove(dest, ec);
  if (result != CURLE_OK) throw_download_failed(dest, error[0] ? error : curl_easy_strerror(result));
  throw std::runtime_error("Can't save the face tracking model as " + utf8(dest) + ".");
}

// Moves `from` over `to` in one step, replacing an existing model.
void replace_file(const fs::path& from, const fs::path& to) {
  try {
    platform::replace_file(from, to);
  } catch (const fs::filesystem_error& e) {
    throw std::runtime_error("Can't put the face tracking model in place as " + utf8(to) + ": " + e.code().message());
  }
}

}  // namespace

void ensure_model(const StatusCallback& log, const fs::path& model, const std::string& url) {
  if (model_present(model)) return;
  if (model.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(model.parent_path(), ec);
    if (ec) {
      throw std::runtime_error("Can't make the folder " + utf8(model.parent_path()) +
                               " for the face tracking model: " + ec.message());
    }
  }
  const std::string status = "Downloading the face tracking model (one time, ~4 MB)...";
  if (log)
    log(status);
  else
    std::cout << status << std::endl;
  fs::path part = model;
  part += ".part";
  download(url, part);
  try {
    replace_file(part, model);
  } catch (const std::exception&) {
    std::error_code ec;
    fs::remove(part, ec);  // the next attempt downloads afresh
    throw;
  }
}

}  // namespace zandolo
