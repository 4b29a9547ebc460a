/*
 * Tests ensure_model, which makes sure a face tracking model file is in place and downloads it
 * from a URL when needed. The tests require that a file larger than a million bytes is kept
 * without contacting the server, and that a file at or under that size, or a missing file, is
 * downloaded and replaced. Each test runs a LocalServer on a thread of its own on the loopback
 * interface; its Mode fixes the one reply it gives to every request, and it counts requests so a
 * test can prove that no download happened. A recorder collects the status texts. Failure tests
 * check the thrown text, that an older model is unchanged and that no .part file remains.
 */
#include "tracker/model_download.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace zandolo {
namespace {

// The few socket calls the server makes, on Winsock and on POSIX.
#ifdef _WIN32
using Socket = SOCKET;
using socklen_t = int;
// The Winsock names are given the POSIX names used by the rest of the file, so the server code is
// the same on both platforms.
constexpr Socket NO_SOCKET = INVALID_SOCKET;
constexpr int SHUT_BOTH = SD_BOTH;
// On POSIX, MSG_NOSIGNAL stops a send to a peer that has hung up from raising SIGPIPE, which would
// end the test program. Windows raises no such signal, so no flag is needed there.
constexpr int SEND_FLAGS = 0;
void close_socket(Socket s) { closesocket(s); }
// Winsock wants starting once per process; the test program never stops it.
void start_sockets() {
  // A function-local static is initialised once, thread-safely, on the first call. A failed start
  // is remembered and reported again on every later call.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("Winsock does not start");
}
#else
using Socket = int;
constexpr Socket NO_SOCKET = -1;
constexpr int SHUT_BOTH = SHUT_RDWR;
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
void close_socket(Socket s) { close(s); }
void start_sockets() {}
#endif

// A one-request-at-a-time HTTP server on 127.0.0.1 that answers every GET the same way.
class LocalServer {
 public:
  // Ok sends the whole body. CutOff sends a header announcing the full length but only the first
  // half of the body, so the client sees the connection close early. ServerError and NotFound send
  // a 500 or a 404 with a short body.
  enum class Mode { Ok, ServerError, NotFound, CutOff };

  LocalServer(Mode mode, std::string body) : mode_(mode), body_(std::move(body)) {
    start_sockets();
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname then reads back the one it chose.
    addr.sin_port = 0;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 4) != 0)
      throw std::runtime_error("test server cannot listen");
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The thread starts last, so serve sees a socket that is already listening and a port_ that is
    // already set.
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting down and closing the listening socket makes the blocked accept fail, and serve then
  // returns. join waits for it, so the thread never outlives the members it reads.
  ~LocalServer() {
    stop_ = true;
    shutdown(fd_, SHUT_BOTH);
    close_socket(fd_);
    thread_.join();
  }

  // The path is never inspected: every request gets the same reply.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/model.task"; }
  int port() const { return port_; }
  int requests() const { return requests_; }

 private:
  void serve() {
    while (!stop_) {
      // Returns NO_SOCKET once the destructor has shut the listening socket, and that ends the
      // loop.
      const Socket c = accept(fd_, nullptr, nullptr);
      if (c == NO_SOCKET) return;
      std::string request;
      char buf[4096];
      // Reads until the blank line that ends the headers, or until the peer stops sending. Nothing
      // else in the request matters.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const auto n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      // Counted before the reply is sent, so a request counts even if sending fails.
      ++requests_;
      std::string reply;
      switch (mode_) {
        case Mode::Ok:
        case Mode::CutOff:
          reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                  "\r\nConnection: close\r\n\r\n";
          // For a body of 1,200,000 bytes, CutOff announces 1,200,000 but sends 600,000. That is
          // the "600000 bytes remaining" the failure case expects.
          reply += mode_ == Mode::Ok ? body_ : body_.substr(0, body_.size() / 2);
          break;
        case Mode::ServerError:
          reply = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 5\r\n"
                  "Connection: close\r\n\r\noops!";
          break;
        case Mode::NotFound:
          reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\nConnection: close\r\n\r\nnope";
          break;
      }
      // send may accept only part of the reply, so the loop resumes at `sent`. It gives up on an
      // error, because the client may already have left.
      for (size_t sent = 0; sent < reply.size();) {
        const auto n = send(c, reply.data() + sent, static_cast<int>(reply.size() - sent), SEND_FLAGS);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      // Closing the connection, as the Connection: close header announces, tells the client the
      // reply is over.
      close_socket(c);
    }
  }

  Mode mode_;
  std::string body_;
  Socket fd_ = NO_SOCKET;
  int port_ = 0;
  // Atomic, because the destructor writes it from the test's thread.
  std::atomic<bool> stop_{false};
  // Atomic, because serve increments it while the test's thread reads it through requests().
  std::atomic<int> requests_{0};
  std::thread thread_;
};

std::string model_bytes(size_t n, char fill) { return std::string(n, fill); }

struct Status {
  std::vector<std::string> texts;
  bool folder_existed = true;
};

// `s` is captured by reference, so the Status must outlive the callback; `model` is captured by
// value. folder_existed is ANDed over every report, so a single report made before the folder
// existed leaves it false.
StatusCallback recorder(Status& s, const fs::path& model) {
  return [&s, model](const std::string& t) {
    s.texts.push_back(t);
    s.folder_existed = s.folder_existed && fs::is_directory(model.parent_path());
  };
}

// The exact text a download must report, and the only one.
const char* DOWNLOADING = "Downloading the face tracking model (one time, ~4 MB)...";

// The name of the partial download next to the model. Tests check that none is left behind.
fs::path part_of(const fs::path& model) { return fs::path(model.string() + ".part"); }

TEST(EnsureModel, KeepsAModelLargerThanAMillionBytes) {
  test::TempDir dir;
  const fs::path model = dir.path() / "models" / "face_landmarker.task";
  fs::create_directories(model.parent_path());
  // One byte over a million: the smallest size that must be kept.
  const std::string old = model_bytes(1'000'001, 'o');
  test::write_file(model, old);
  LocalServer server(LocalServer::Mode::Ok, model_bytes(1'200'000, 'n'));
  Status status;

  ensure_model(recorder(status, model), model, server.url());

  // No request and no report prove that the file was accepted without contacting the server.
  EXPECT_EQ(server.requests(), 0);
  EXPECT_TRUE(status.texts.empty());
  EXPECT_EQ(test::read_file(model), old);
}

TEST(EnsureModel, ReplacesAModelOfExactlyAMillionBytes) {
  test::TempDir dir;
  const fs::path model = dir.path() / "models" / "face_landmarker.task";
  fs::create_directories(model.parent_path());
  // Exactly a million bytes is not enough, so this file must be downloaded again.
  test::write_file(model, model_bytes(1'000'000, 'o'));
  const std::string fresh = model_bytes(1'200'000, 'n');
  LocalServer server(LocalServer::Mode::Ok, fresh);
  Status status;

  ensure_model(recorder(status, model), model, server.url());

  EXPECT_EQ(server.requests(), 1);
  EXPECT_EQ(status.texts, std::vector<std::string>{DOWNLOADING});
  EXPECT_EQ(test::read_file(model), fresh);
  // The partial file must be gone once the model is in place.
  EXPECT_FALSE(fs::exists(fs::path(model.string() + ".part")));
}

TEST(EnsureModel, MakesTheMissingFolderBeforeReporting) {
  test::TempDir dir;
  // Two folder levels are missing, so both must be created.
  const fs::path model = dir.path() / "data" / "models" / "face_landmarker.task";
  const std::string fresh = model_bytes(1'100'000, 'n');
  LocalServer server(LocalServer::Mode::Ok, fresh);
  Status status;

  ensure_model(recorder(status, model), model, server.url());

  EXPECT_EQ(status.texts.size(), 1u);
  // True only if the model's folder already existed when the one status text was reported.
  EXPECT_TRUE(status.folder_existed);
  EXPECT_EQ(test::read_file(model), fresh);
}

TEST(EnsureModel, ALongerLeftoverPartFileLeavesNoTail) {
  test::TempDir dir;
  const fs::path model = dir.path() / "face_landmarker.task";
  // A leftover partial file of 2,000,000 bytes is longer than the 1,100,000-byte download. If it
  // were written over without being truncated, 900,000 'x' bytes would trail the new model, and
  // the equality check below would catch them.
  test::write_file(fs::path(model.string() + ".part"), model_bytes(2'000'000, 'x'));
  const std::string fresh = model_bytes(1'100'000, 'n');
  LocalServer server(LocalServer::Mode::Ok, fresh);

  ensure_model([](const std::string&) {}, model, server.url());

  EXPECT_EQ(test::read_file(model), fresh);
}

// A failed transfer says so, gives curl's reason, then the ways out.
void expect_download_failed(const std::string& text, const std::string& reason) {
  // The message starts with a fixed phrase followed by the transfer library's reason, and ends
  // with the two ways out, including the program's models folder.
  const std::string head = "Couldn't download the face tracking model: " + reason;
  EXPECT_TRUE(text.starts_with(head)) << text;
  EXPECT_TRUE(text.ends_with(". Connect to the internet and try again, or put face_landmarker.task in "
                             "the program's models folder, " + (APP / "models").string() + "."))
      << text;
}

struct FailureCase {
  const char* name;
  LocalServer::Mode mode;
  const char* text;  // part of the error's text
};

// Gives gtest the case's name in its output instead of raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class EnsureModelFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(EnsureModelFailure, LeavesTheOldModelUntouched) {
  const FailureCase& c = GetParam();
  test::TempDir dir;
  const fs::path model = dir.path() / "models" / "face_landmarker.task";
  fs::create_directories(model.parent_path());
  // 500,000 bytes is under the threshold, so a download is attempted; its failure must leave these
  // bytes exactly as they were.
  const std::string old = model_bytes(500'000, 'o');
  test::write_file(model, old);
  LocalServer server(c.mode, model_bytes(1'200'000, 'n'));
  Status status;

  try {
    ensure_model(recorder(status, model), model, server.url());
    FAIL() << "expected a failure";
  } catch (const std::runtime_error& e) {
    expect_download_failed(e.what(), c.text);
  }
  // One report was made before the transfer failed.
  EXPECT_EQ(status.texts.size(), 1u);
  EXPECT_EQ(test::read_file(model), old);
  EXPECT_FALSE(fs::exists(part_of(model)));
}

// Each case is named by its name field. The CutOff reason follows from the 1,200,000-byte body:
// half is sent, so 600000 bytes remain.
INSTANTIATE_TEST_SUITE_P(
    Modes, EnsureModelFailure,
    testing::Values(FailureCase{"ServerError", LocalServer::Mode::ServerError,
                                "The requested URL returned error: 500"},
                    FailureCase{"NotFound", LocalServer::Mode::NotFound, "The requested URL returned error: 404"},
                    FailureCase{"CutOff", LocalServer::Mode::CutOff, "transfer closed with 600000 bytes remaining"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EnsureModel, UnreachableServerFails) {
  test::TempDir dir;
  const fs::path model = dir.path() / "models" / "face_landmarker.task";
  int port;
  {
    // The server is created and then destroyed at the end of the block, so the port it used is
    // left with nothing listening and a connection to it is refused.
    LocalServer closed(LocalServer::Mode::Ok, "");
    port = closed.port();
  }
  try {
    ensure_model([](const std::string&) {}, model, "http://127.0.0.1:" + std::to_string(port) + "/m");
    FAIL() << "expected a failure";
  } catch (const std::runtime_error& e) {
    expect_download_failed(e.what(), "Failed to connect to 127.0.0.1 port " + std::to_string(port));
  }
  // A failed first download creates neither the model nor a partial file.
  EXPECT_FALSE(fs::exists(model));
  EXPECT_FALSE(fs::exists(part_of(model)));
}

// Failures of our own steps say what could not be done with the model, and where.
TEST(EnsureModel, FolderAndRenameFailuresSayWhatFailed) {
  test::TempDir dir;
  LocalServer server(LocalServer::Mode::Ok, model_bytes(1'100'000, 'n'));
  // A regular file, so no folder can be created beneath it.
  const fs::path blocked = dir.path() / "a file";
  test::write_file(blocked, "not a folder");
  const fs::path taken = dir.path() / "face_landmarker.task";
  // A folder with contents sits where the model should go, so renaming the download onto that path
  // fails.
  fs::create_directories(taken / "inside");  // a folder in the model's place: no rename over it
  const struct {
    fs::path model;
    std::string text;
  } cases[] = {
      {blocked / "models" / "face_landmarker.task",
       "Can't make the folder " + (blocked / "models").string() + " for the face tracking model: "},
      {taken, "Can't put the face tracking model in place as " + taken.string() + ": "},
  };
  for (const auto& c : cases) {
    try {
      ensure_model([](const std::string&) {}, c.model, server.url());
      ADD_FAILURE() << "expected a failure";
    } catch (const std::runtime_error& e) {
      // Position 0 means the message begins with the expected text; the system's own reason
      // follows it.
      EXPECT_EQ(std::string(e.what()).find(c.text), 0u) << e.what();
    }
    // Both failures come after or instead of the transfer, and neither may leave a partial file.
    EXPECT_FALSE(fs::exists(part_of(c.model)));
  }
  // The failed rename must not disturb the folder that stood in the model's place.
  EXPECT_TRUE(fs::is_directory(taken / "inside"));
}

}  // namespace
}  // namespace zandolo
