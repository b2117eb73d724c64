// --help points to the manual page that can be read from where the program was started.
#include <filesystem>
#include <string>

#include "harness.h"

namespace e2e {
namespace {

// The source tree this test was built from: tests/e2e/ is two folders below it.
std::string SourceTree() {
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().string();
}

std::string HelpOf(const Options& options) {
  Terminal t;
  if (!t.Start(options)) return "(not started)";
  if (t.WaitExit() != 0) return "(failed)";
  return t.Output();
}

TEST(HelpEndToEnd, NamesTheManualPageThatCanBeReadFromWhereTheProgramRuns) {
  // Started by its path, as from a build folder: the page in the source tree, which is there.
  const std::string manual = SourceTree() + "/docs/vyrapp.1";
  ASSERT_TRUE(std::filesystem::is_regular_file(manual)) << manual;
  Options byPath;
  byPath.argv.emplace_back("--help");
  const std::string fromBuild = HelpOf(byPath);
  EXPECT_TRUE(fromBuild.ends_with(": man " + manual + "\r\n")) << fromBuild;

  // Found through PATH, as an installed program is: man's own search.
  const std::string folder = std::filesystem::path(VYRAPP_PATH).parent_path().string();
  Options throughPath;
  throughPath.argv = {"/bin/sh", "-c", "exec vyrapp --help"};
  throughPath.env = {"PATH=" + folder + ":/usr/bin:/bin"};
  const std::string installed = HelpOf(throughPath);
  EXPECT_TRUE(installed.ends_with(": man vyrapp\r\n")) << installed;
}

}  // namespace
}  // namespace e2e
