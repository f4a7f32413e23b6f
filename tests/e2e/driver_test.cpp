// The driver itself, checked against a probe program whose exit code tells
// which buttons of its message boxes were pressed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "driver_run.h"

namespace e2e {
namespace {

const char kProbe[] = "{probe}";  // stands for the probe program's path in a row

// MessageBoxA styles and results the rows use.
const char kOk[] = "0";
const char kYesNo[] = "4";
const char kYesNoSecondDefault[] = "260";  // MB_YESNO | MB_DEFBUTTON2
const char kErrorIcon[] = "16";            // MB_OK | MB_ICONERROR

struct DriverCase {
  const char* name;
  std::vector<std::string> args;  // the driver's arguments; kProbe is replaced
  int driverStatus;
  std::optional<long long> exitCode;
  std::vector<Box> boxes;
  bool timeout = false;
};

const DriverCase kCases[] = {
    {"box_caption_and_text_are_reported_with_breaks_and_tabs_escaped",
     {kProbe, "box", "Probe caption", "first line\nsecond\tpart \\ end", kErrorIcon, "exit", "answers"},
     0, 1, {{"Probe caption", "first line\nsecond\tpart \\ end"}}},
    {"an_unanswered_box_gets_its_default_button",
     {kProbe, "box", "Q", "Remove it?", kYesNoSecondDefault, "exit", "answers"},
     0, 7, {{"Q", "Remove it?"}}},
    {"answers_press_buttons_by_text_in_order",
     {"--answer", "No", "--answer", "yes", kProbe, "box", "A", "one", kYesNo, "box", "B", "two", kYesNo,
      "exit", "answers"},
     0, 76, {{"A", "one"}, {"B", "two"}}},
    {"answers_run_out_and_the_default_takes_over",
     {"--answer", "No", kProbe, "box", "A", "one", kYesNo, "box", "B", "two", kYesNo, "exit", "answers"},
     0, 76, {{"A", "one"}, {"B", "two"}}},
    {"the_programs_exit_code_is_passed_on", {kProbe, "exit", "1234"}, 0, 1234, {}},
    {"an_answer_without_its_button_fails_and_ends_the_program",
     {"--answer", "Retry", kProbe, "box", "A", "one", kOk, "exit", "answers"},
     5, std::nullopt, {{"A", "one"}}},
    {"an_answer_never_asked_for_fails_the_run", {"--answer", "Yes", kProbe, "exit", "0"}, 5, 0, {}},
    {"a_program_past_its_time_limit_is_ended",
     {"--timeout", "3000", kProbe, "sleep", "120000", "exit", "0"}, 3, std::nullopt, {}, true},
    {"a_missing_program_is_reported", {"/nonexistent/missing.exe"}, 4, std::nullopt, {}},
};

class DriverTest : public ::testing::TestWithParam<DriverCase> {};

TEST_P(DriverTest, Run) {
  const DriverCase& c = GetParam();
  std::string driver = RequiredFile("DRIVER_EXE");
  ASSERT_FALSE(driver.empty());
  std::string probe = (std::filesystem::path(driver).parent_path() / "msgbox_probe.exe").string();
  std::vector<std::string> args = c.args;
  for (std::string& a : args)
    if (a == kProbe) a = probe;

  DriverRun run = RunDriver(args);
  SCOPED_TRACE(Transcript(run));
  EXPECT_EQ(run.driverStatus, c.driverStatus);
  EXPECT_EQ(run.exitCode, c.exitCode);
  ASSERT_EQ(run.boxes.size(), c.boxes.size());
  for (size_t i = 0; i < c.boxes.size(); ++i) {
    EXPECT_EQ(run.boxes[i].caption, c.boxes[i].caption) << "box " << i;
    EXPECT_EQ(run.boxes[i].text, c.boxes[i].text) << "box " << i;
  }
  bool timedOut = std::find(run.lines.begin(), run.lines.end(), "timeout") != run.lines.end();
  EXPECT_EQ(timedOut, c.timeout);
}

INSTANTIATE_TEST_SUITE_P(Driver, DriverTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
