// A program the builder runs (preview's driver under Wine) is ended at once when
// the builder is asked to stop, with every process it started; without a stop
// it runs to its end and its output is kept.  It gets the builder's environment
// with the names it is given set over it, and the builder's own is left alone.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "builder/base/child_run.h"
#include "temp_folder.h"

namespace {

class ChildRun : public TempFolderTest {
 protected:
  ChildRun() : TempFolderTest("talvorn-child-") {}
};

// The number in `path`, once something has written it whole (a line), else 0.
long NumberIn(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line) || in.eof()) return 0;
  return std::stol(line);
}

// Whether process `pid` has ended (gone, or a zombie no one has reaped yet).
bool Ended(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const size_t state = text.rfind(')') + 2;
  return state < text.size() && (text[state] == 'Z' || text[state] == 'X');
}

TEST_F(ChildRun, AStopEndsTheProgramAndWhatItStartedAtOnce) {
  // The program starts a process of its own and waits for it, as in-wine-env
  // waits for Wine and Wine for the setup program; neither would end by itself
  // before a failing test gives up.
  const std::string pidFile = Path("grandchild.pid");
  const std::string script = "sleep 120 & echo $! > '" + pidFile + "'; wait; echo ran to its end";
  volatile sig_atomic_t stop = 0;
  std::thread stopper([&] {
    // Held until the process it started is there (30 s at most), then stopped.
    for (int i = 0; i < 3000 && !NumberIn(pidFile); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = 1;
  });
  const builder::Ran ran = builder::RunProgram({"/bin/sh", "-c", script}, true, &stop);
  stopper.join();
  EXPECT_EQ(ran.status, 128) << ran.out;
  EXPECT_EQ(ran.out.find("ran to its end"), std::string::npos) << ran.out;
  const long grandchild = NumberIn(pidFile);
  ASSERT_GT(grandchild, 0) << "the program's own process did not start within 30 s";
  // Sent its signal before RunProgram returned; the system may take a moment to end it.
  for (int i = 0; i < 500 && !Ended(grandchild); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(Ended(grandchild)) << "process " << grandchild << " of the stopped program still runs";
}

TEST_F(ChildRun, WithoutAStopTheProgramRunsToItsEnd) {
  volatile sig_atomic_t stop = 0;
  const struct {
    const char* name;
    const volatile sig_atomic_t* stop;
  } cases[] = {{"no stop to look at", nullptr}, {"a stop never set", &stop}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const builder::Ran ran = builder::RunProgram({"/bin/sh", "-c", "echo out; echo err >&2; exit 7"}, true, c.stop);
    EXPECT_EQ(ran.status, 7);
    EXPECT_EQ(ran.out, "out\nerr\n");
    const builder::Ran quiet = builder::RunProgram({"/bin/sh", "-c", "echo out; echo err >&2"}, false, c.stop);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "out\n");
  }
}

TEST_F(ChildRun, TheProgramGetsTheEnvironmentItIsGivenAndTheBuilderKeepsItsOwn) {
  setenv("TALVORN_CHILD_KEPT", "kept", 1);
  setenv("TALVORN_CHILD_OVER", "before", 1);
  unsetenv("TALVORN_CHILD_NEW");
  const builder::Ran ran =
      builder::RunProgram({"/bin/sh", "-c", "echo \"$TALVORN_CHILD_KEPT $TALVORN_CHILD_OVER $TALVORN_CHILD_NEW\""},
                          true, nullptr, {{"TALVORN_CHILD_OVER", "over"}, {"TALVORN_CHILD_NEW", "new"}});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out, "kept over new\n");
  EXPECT_STREQ(std::getenv("TALVORN_CHILD_OVER"), "before");
  EXPECT_EQ(std::getenv("TALVORN_CHILD_NEW"), nullptr);
  // Without names to set, the program has the builder's environment as it is.
  const builder::Ran plain = builder::RunProgram({"/bin/sh", "-c", "echo \"$TALVORN_CHILD_OVER\""}, true);
  EXPECT_EQ(plain.out, "before\n");
  unsetenv("TALVORN_CHILD_KEPT");
  unsetenv("TALVORN_CHILD_OVER");
}

}  // namespace
