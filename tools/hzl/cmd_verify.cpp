// hzl verify: checks a built launcher's manifest, string table and payload,
// and decodes every container row in memory.
#include <cstdio>
#include <memory>

#include "tools/file_io/file_io.h"
#include "tools/launcher_reader/authenticode.h"
#include "tools/hzl/commands.h"
#include "tools/launcher_reader/launcher_image.h"
#include "tools/hzl/numbers.h"
#include "tools/hzl/progress.h"
#include "tools/file_io/console.h"

namespace {

// Checks built launchers one after another and prints a verdict on each. For each path RunVerify
// reads the image, adds up the declared sizes as the progress total, lets CheckLauncher check and
// decode the payload, and examines the signature as a separate step. Problems from either source
// set the status to 1, and nothing sets it back to 0. The try block is inside the loop, so a
// launcher that cannot be read does not keep the later ones from being checked.
constexpr const char kCommand[] = "verify";

struct VerifyOptions {
  std::vector<std::string> Launchers;
  bool Quiet = false;
};

int RunVerify(const VerifyOptions& options) {
  int status = 0;
  for (const std::string& path : options.Launchers) {
    try {
      const LauncherImage image = ReadLauncher(path);
      std::uint64_t to_decode = 0;
      // Runs before CheckLauncher, so a row may still be missing and is tested first. Rows that
      // are not containers add nothing to the total.
      for (std::size_t row = 0; row < kPayloadRowCount; ++row)
        if (image.Rows[row] && PayloadManifest[row].Form == StoredForm::kContainer)
          if (const auto size = DeclaredSize(image.Rows[row]->Data); size && *size > 0) to_decode += *size;
      // Stays null when no bar is wanted. The sum over all containers is compared with the
      // threshold, so many small ones can bring up a bar together.
      std::unique_ptr<Progress> progress;
      if (!options.Quiet && StderrIsTerminal() && to_decode >= Progress::kThreshold)
        progress = std::make_unique<Progress>("decoding", to_decode, true);
      std::uint64_t done = 0, containers = 0;
      const std::vector<std::string> problems = CheckLauncher(image, true, [&](std::size_t row) {
        // Sizes of 1000, 0 and 500 give 3 containers and 1500 bytes. The test for more than 0
        // matters because a negative size would wrap the unsigned sum. The same rule is used for
        // the total, so the bar can reach its end.
        if (const auto size = DeclaredSize(image.Rows[row]->Data); size && *size > 0) done += *size;
        ++containers;
        if (progress) progress->Update(done);
      });
      // The bar is ended before anything is printed, as it shares standard error with the problems
      // below.
      if (progress) progress->Finish();
      // Done even if the payload has problems, so one run reports both kinds.
      const SignatureReport signature = ExamineSignature(image.Bytes);
      for (const std::string& p : problems) PrintError(kCommand, path + ": " + p);
      for (const std::string& p : signature.Problems) PrintError(kCommand, path + ": signature: " + p);
      if (!problems.empty() || !signature.Problems.empty()) {
        status = 1;
      } else if (!options.Quiet) {
        // The 64-bit counts are passed as strings, which avoids a format that depends on the
        // platform's integer types. The temporary strings live until the call is over, so their
        // c_str() pointers stay valid.
        PrintText(stdout, "%s: good: manifest, string table and %zu payload rows; %s containers decoded (%s bytes); "
                    "every row and %s match the digest table\n",
                    path.c_str(), kPayloadRowCount, std::to_string(containers).c_str(), Grouped(done).c_str(),
                    std::string(kInstallerName).c_str());
      }
      // Independent of the verdict: a launcher with payload problems still gets its signature
      // described. If the signature has problems and no Info, neither line is printed, since "not
      // signed" would be wrong.
      if (!options.Quiet && signature.Info)
        PrintText(stdout, "%s: %s (read, not checked: scripts/sign-launcher check does that)\n", path.c_str(),
                    DescribeSignature(*signature.Info).c_str());
      else if (!options.Quiet && signature.Problems.empty())
        PrintText(stdout, "%s: not signed\n", path.c_str());
    } catch (const std::exception& e) {
      // The path is not put in front here, unlike for the problems above; the exception's text is
      // printed alone.
      PrintError(kCommand, e.what());
      status = 1;
    }
  }
  return status;
}

}  // namespace

Command SetupVerify(CLI::App& hzl) {
  auto options = std::make_shared<VerifyOptions>();
  CLI::App* c = AddCommand(
      hzl, kCommand, "check a built launcher and decode its containers", "expected LAUNCHER.exe",
      "Checks that a built setup launcher is as it must be, on any machine, without\n"
      "running it:\n"
      "  - the manifest (type 24, ID 1, language 1031): byte for byte the file\n"
      "    resources/launcher.manifest that this hzl was built with;\n"
      "  - the string table: entry 65438 \"Exception %s im Modul %s bei %p.\\n%s%s\"\n"
      "    and entry 65439 \"Anwendungsfehler\", language neutral;\n"
      "  - the payload: TEST1 to TEST24 of type FILE, each once, language neutral,\n"
      "    no other FILE resource; every container row starts with a valid header\n"
      "    and decodes in memory to exactly its declared size from the bytes it\n"
      "    holds (a stream cut short is a problem, as in 'hzl test');\n"
      "  - the digest table (DIGESTS of type RCDATA, language neutral): every\n"
      "    stored row has the size and the digest (XXH3, 128 bits) that the build\n"
      "    recorded, and so has the \"Setup.exe\" that \"Setup.ex_\" decodes to. The\n"
      "    launcher checks the same before it writes a file or starts \"Setup.exe\".\n"
      "  - an Authenticode signature, when there is one: that it can be read and is\n"
      "    the end of the file. Who signed, with which digest and whether a time\n"
      "    stamp authority counter-signed is printed. hzl does not check the\n"
      "    signature itself: scripts/sign-launcher check (osslsigncode) does.\n"
      "Every problem found is printed; exits 1 if there is any.\n");
  // Bound to a vector, so several launchers can be named in one run.
  AddFileArgument(c, "LAUNCHER.exe", options->Launchers, "a built launcher");
  AddQuiet(c, options->Quiet, "print only problems");
  return {c, [options] { return RunVerify(*options); }};
}
