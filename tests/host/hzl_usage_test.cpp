// Usage errors of every hzl command: exit status 2, the hint to the command's
// own --help, and nothing on standard output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/host/hzl_run_support.h"

namespace {

using testing::HasSubstr;
using testing::IsEmpty;

struct UsageCase {
  std::vector<std::string> args;
  // The default matches any output, since every string contains the empty one. Such a case checks
  // only the status, the hint and the empty standard output.
  const char* message = "";  // what the error must also say
};

// Printed as the arguments, which ctest shows as the case's name.
void PrintTo(const UsageCase& c, std::ostream* out) { *out << testing::PrintToString(c.args); }

class HzlUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(HzlUsage, IsAnErrorWithStatus2) {
  // Needs at least one argument, because args[0] names the command whose --help the error must
  // point to: for the case "unpack", "a" that is "hzl unpack --help". Calls without a command
  // belong to HzlTopLevelUsage.
  const std::vector<std::string>& args = GetParam().args;
  const HzlRun r = RunHzl(args);
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("hzl " + args[0] + " --help"));
  EXPECT_THAT(r.err, HasSubstr(GetParam().message));
  EXPECT_THAT(r.out, IsEmpty());
}

// The names a, b and c stand for files that need not exist: a wrong command line gives status 2,
// while an input that cannot be opened gives status 1 in unpack and info. The job counts 0 and
// 1025 lie just outside the range 1 to 1024, and "test - -" asks for standard input twice.
INSTANTIATE_TEST_SUITE_P(
    BadArguments, HzlUsage,
    testing::Values(UsageCase{{"unpack"}}, UsageCase{{"unpack", "a"}},
                    UsageCase{{"unpack", "a", "b", "c"}},
                    UsageCase{{"unpack", "--fast", "a", "b"}, "unknown option '--fast'"},
                    UsageCase{{"info"}}, UsageCase{{"info", "--size", "a"}},
                    UsageCase{{"test"}}, UsageCase{{"test", "-", "-"}},
                    UsageCase{{"test", "--all", "a"}, "unknown option '--all'"},
                    UsageCase{{"build-payload", "only-one"}},
                    UsageCase{{"build-payload", "-j", "0", "a", "b"}},
                    UsageCase{{"build-payload", "--jobs"}},
                    UsageCase{{"build-payload", "-j", "1025", "a", "b"}, "not in range 1 to 1024"},
                    UsageCase{{"build-payload", "--jobs=two", "a", "b"}},
                    UsageCase{{"make-launcher", "only-one"}},
                    UsageCase{{"make-launcher", "a", "b", "--stub"}},
                    UsageCase{{"make-launcher", "-j", "0", "--stub", "s", "a", "b"}},
                    UsageCase{{"sbom"}, "expected LAUNCHER.exe and at most one OUT"},
                    UsageCase{{"sbom", "a", "b", "c"}, "expected LAUNCHER.exe and at most one OUT"},
                    UsageCase{{"sbom", "a", "--description"}},
                    UsageCase{{"sbom", "--signed", "a"}, "unknown option '--signed'"},
                    UsageCase{{"extract", "--as-launcher", "a"}}, UsageCase{{"list"}},
                    UsageCase{{"list", "a", "b"}},
                    UsageCase{{"list", "--bogus", "a"}, "unknown option '--bogus'"},
                    UsageCase{{"verify"}}, UsageCase{{"extract", "a"}}));

// Before any command: status 2 and the list of commands on stderr.
class HzlTopLevelUsage : public testing::TestWithParam<UsageCase> {};

// No single command can be hinted at here, so the list of commands is expected instead, with
// build-payload standing for the whole list. The arguments may be empty, hence no use of args[0].
TEST_P(HzlTopLevelUsage, IsAnErrorWithStatus2) {
  const HzlRun r = RunHzl(GetParam().args);
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr(GetParam().message));
  EXPECT_THAT(r.err, HasSubstr("build-payload"));
  EXPECT_THAT(r.out, IsEmpty());
}

// An empty command line, an unknown command and an option in front of any command each have their
// own message. A new command called pak would invalidate the second case.
INSTANTIATE_TEST_SUITE_P(BadArguments, HzlTopLevelUsage,
                         testing::Values(UsageCase{{}, "usage: hzl COMMAND"},
                                         UsageCase{{"pak", "a", "b"}, "hzl: unknown command 'pak'"},
                                         UsageCase{{"-q"}, "hzl: unknown option '-q'"}));

// MatchesRegex compares the whole output, so exactly these two lines must be printed. The version
// numbers are left open and a release needs no change here, but the stub's line must not be empty.
TEST(HzlVersion, IsPrintedOnStandardOutput) {
  const HzlRun r = RunHzl({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, testing::MatchesRegex("hzl [0-9]+\\.[0-9]+\nlauncher stub: [^\n]+\n"));
  EXPECT_THAT(r.err, IsEmpty());
}

}  // namespace
