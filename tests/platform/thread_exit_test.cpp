// The end of a thread: its thread-local objects are destroyed while its thread-local storage
// still exists. The camera thread ends at every STOP, and the network layers it runs keep
// scratch vectors thread-local.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zandolo {
namespace {

constexpr int MARK = 42;
thread_local int mark = 0;
std::atomic<int> intact{0}, freed{0};

struct Scratch {
  std::vector<float> data = std::vector<float>(1000, 1.0f);
  // Freed storage would show as the thread's other variable starting afresh (the thread's
  // storage made anew) or as a vector that is not the one filled.
  ~Scratch() { (mark == MARK && data.size() == 1000 && data.back() == 1.0f ? intact : freed)++; }
};

void thread_body() {
  mark = MARK;
  thread_local Scratch scratch;
  scratch.data.front() = 2.0f;
}

TEST(ThreadExit, ThreadLocalObjectsAreDestroyedBeforeTheirStorageIsFreed) {
  constexpr int THREADS = 3;
  for (int i = 0; i < THREADS; ++i) std::thread(thread_body).join();
  EXPECT_EQ(intact.load(), THREADS);
  EXPECT_EQ(freed.load(), 0);
}

}  // namespace
}  // namespace zandolo
