// hzl build-payload -j N and make-launcher -j N run at most N threads besides
// the main thread, however many rows and segments there are to pack: counted
// in a real run by a shim preloaded into hzl (thread_count_shim.c), which sees
// every pthread_create however short the thread lives.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/payload_manifest.h"
#include "tests/host/hzl_run_support.h"
#include "tests/host/launcher_like.h"
#include "tests/host/test_support.h"

namespace {

struct ThreadCase {
  const char* name;
  const char* command;
  unsigned jobs;
};

void PrintTo(const ThreadCase& c, std::ostream* out) { *out << c.name; }

class HzlThreads : public testing::TestWithParam<ThreadCase> {
 protected:
  // Every row; the first container rows large enough for several of the
  // encoder's segments, so that an encoder that started workers of its own
  // beside the rows' threads would show.
  std::string WriteDescription() {
    return payload_test::WriteLauncherLikeDescription(dir_.path(), [](std::size_t row) {
      return row < 3 && PayloadManifest[row].Form == StoredForm::kContainer
                 ? MakeData(DataKind::kBinary, 1200000, static_cast<std::uint32_t>(row))
                 : payload_test::LauncherLikeContent(row);
    });
  }

  ScratchDir dir_;
};

TEST_P(HzlThreads, NeverMoreThanTheJobsBesideTheMainThread) {
  const ThreadCase& c = GetParam();
  const std::string command = c.command;
  if (command == "make-launcher" && std::string(VELMORA_HZL_STUB_PATH).empty())
    GTEST_SKIP() << "this hzl carries no stub";
  const std::string description = WriteDescription();
  const std::string out = command == "make-launcher" ? dir_ / "out.exe" : dir_ / "out";
  const std::string counts = dir_ / "threads";
  const HzlRun r = RunHzl({command, "-q", "-j", std::to_string(c.jobs), description, out}, "/dev/null", "",
                          {std::string("LD_PRELOAD=") + VELMORA_THREAD_COUNT_SHIM,
                           "VELMORA_THREAD_COUNT_FILE=" + counts});
  ASSERT_EQ(r.status, 0) << r.err;
  std::ifstream in(counts);
  int peak = -1, started = -1;
  in >> peak >> started;
  ASSERT_GE(peak, 0) << "the shim wrote no count";
  EXPECT_LE(peak, static_cast<int>(c.jobs)) << started << " threads started";
  // The count works, and the rows are packed at once.
  if (c.jobs > 1) {
    EXPECT_GE(peak, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Jobs, HzlThreads,
                         testing::Values(ThreadCase{"BuildPayload1", "build-payload", 1},
                                         ThreadCase{"BuildPayload2", "build-payload", 2},
                                         ThreadCase{"BuildPayload4", "build-payload", 4},
                                         ThreadCase{"MakeLauncher1", "make-launcher", 1},
                                         ThreadCase{"MakeLauncher2", "make-launcher", 2},
                                         ThreadCase{"MakeLauncher4", "make-launcher", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
