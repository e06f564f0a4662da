// What the console cannot show of the machine code: that a 598-block model is emitted,
// not left to the threaded loop, on a thread with a 512 KiB stack, and that the code's
// pages are never writable and executable at once.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/engine.h"
#include "engine/native_step.h"
#include "model_fixture.h"
#include "platform/code_pages.h"

#ifndef _WIN32
#include <pthread.h>
#endif

namespace {

using namespace kelvor;

#ifndef _WIN32
std::string file_text(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct on_small_stack {
  std::string model;
  kelvor_test::model_run run;
  std::string refusal;
  std::size_t bytes = 0;
};

void* run_it(void* arg) {
  auto* r = static_cast<on_small_stack*>(arg);
  r->run = kelvor_test::run_model(r->model);
  r->refusal = native_step_refusal();
  r->bytes = native_step_bytes();
  return nullptr;
}

TEST(NativeStep, EmitsA598BlockModelOnASmallStack) {
  if (!native_step_emitter()) GTEST_SKIP() << "no emitter in this build";
  const std::string model = file_text(std::string(KELVOR_SOURCE_DIR) +
                                      "/tests/e2e/engine/598_blocks_under_a_small_stack_and_memory_limits/model.kel");
  ASSERT_FALSE(model.empty());
  on_small_stack r;
  r.model = model;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 512 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, run_it, &r), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(r.run.status, 0) << r.run.out;
  EXPECT_EQ(r.refusal, "");
  EXPECT_GT(r.bytes, 0u);
  set_engine(engine_kind::compiled);
  kelvor_test::model_run threaded = kelvor_test::run_model(model);
  set_engine(engine_kind::native);
  EXPECT_EQ(r.run.out, threaded.out);
  reset_all();
}
#endif

#ifdef __linux__
// The permissions of the mapping that holds p, as /proc/self/maps shows them ("r-xp").
std::string permissions_of(const void* p) {
  std::ifstream maps("/proc/self/maps");
  const auto at = reinterpret_cast<unsigned long>(p);
  for (std::string line; std::getline(maps, line);) {
    unsigned long from = 0, to = 0;
    char perms[8] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %7s", &from, &to, perms) == 3 && at >= from && at < to)
      return perms;
  }
  return "";
}

TEST(NativeStep, CodePagesAreWritableThenExecutableNeverBoth) {
  const std::size_t n = 100;
  void* p = code_pages_reserve(n);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(permissions_of(p), "rw-p");
  std::memset(p, 0xc3, n);
  ASSERT_TRUE(code_pages_seal(p, n));
  EXPECT_EQ(permissions_of(p), "r-xp");
  EXPECT_EQ(static_cast<unsigned char*>(p)[n - 1], 0xc3);
  code_pages_release(p, n);
}
#endif

}  // namespace
