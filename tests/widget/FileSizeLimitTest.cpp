// `vosperine-widget render` started as a user starts it under `prlimit --fsize=0`: the drawing cannot be written. The
// program says which file and why and ends with a failure, instead of SIGXFSZ ending it, and leaves no part of the
// file and no temporary file behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/LimitedProcess.h"
#include "support/TemporaryFolder.h"

namespace vosperine {
namespace {

namespace fs = std::filesystem;

TEST(WidgetUnderAFileSizeLimit, RenderSaysItCannotWriteAndLeavesNothing) {
  test::TemporaryFolder folder;
  const fs::path out = folder.path() / "out";
  fs::create_directories(out);
  const std::string png = (out / "split.png").string();
  test::LimitedProcess render({.arguments = {VOSPERINE_WIDGET_PATH, "render", "--style", "split", "--family", "medium",
                                             "--out", png, "--dump", (out / "split.json").string()},
                               .environment = {{"HOME", (folder.path() / "home").string()},
                                               {"XDG_DATA_HOME", (folder.path() / "data").string()},
                                               {"XDG_CACHE_HOME", (folder.path() / "cache").string()},
                                               {"QT_QPA_PLATFORM", "offscreen"}},
                               .fileSizeLimit = 0});
  EXPECT_EQ(render.waitFor(std::chrono::seconds(120)), 1);
  const std::string output = render.output();
  EXPECT_NE(output.find("vosperine-widget render: cannot write " + png + ": "), std::string::npos) << output;
  EXPECT_NE(output.find("too large"), std::string::npos) << output;
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(out)) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{});
}

}  // namespace
}  // namespace vosperine
