// The web view in a real browser (Debian's chromium, headless): the page
// shows the line, follows a change in the simulator, carries out a write through its form and shows the answer, and
// turns a silenced machine's tile to disabled, and plots a day of stored
// history. Screenshots of the page go to the build's screenshots folder.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "gateway/store/store.h"
#include "gateway/temp_folder.h"
#include "hostlib/demo/simulated_line.h"
#include "web/browser.h"
#include "web/web_line.h"

namespace {

using namespace std::chrono_literals;

constexpr int kPollIntervalMs = 1000;
constexpr auto kPatience = 15s;  // for what has no bound of its own: a page load, a silent machine's attempts

std::string ScreenshotPath(const std::string& name) { return std::string(TORVA_SCREENSHOTS) + "/" + name; }

std::string TagCell(const std::string& tag, const std::string& cell) {
  return "document.querySelector('#tags tr[data-tag=\"" + tag + "\"] td." + cell + "')";
}

class WebViewInABrowser : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    line_ = new WebLine(kPollIntervalMs);
    browser_ = new Browser();
  }
  static void TearDownTestSuite() {
    delete browser_;
    delete line_;
  }
  void SetUp() override {
    ASSERT_TRUE(browser_->started());
    browser_->Navigate(line_->Url());
    ASSERT_TRUE(browser_->WaitUntil("(" + TagCell("speed", "value") + "?.textContent ?? '–') !== '–'", kPatience));
  }

  static WebLine* line_;
  static Browser* browser_;
};

WebLine* WebViewInABrowser::line_ = nullptr;
Browser* WebViewInABrowser::browser_ = nullptr;

TEST_F(WebViewInABrowser, ShowsTheLineItsMachinesTagsMetricsAndTrace) {
  Browser& page = *browser_;
  EXPECT_EQ(page.Evaluate("document.getElementById('line-name').textContent"), "cell7");
  EXPECT_EQ(page.Evaluate(TagCell("speed", "value") + ".textContent"), std::to_string(hostside::DemoRegisterValue(1, 120)));
  EXPECT_EQ(page.Evaluate(TagCell("speed", "quality") + ".textContent"), "good");
  for (const char* machine : {"01", "02", "03", "04"}) {
    EXPECT_TRUE(page.WaitUntil(std::string("document.querySelector('#machine-") + machine + ".answering')", kPatience))
        << machine;
  }
  EXPECT_EQ(page.Evaluate("document.querySelector('#machine-02 dd').textContent"), "0x0102");
  EXPECT_TRUE(page.WaitUntil("document.getElementById('metric-exchanges').textContent > 0", kPatience));
  EXPECT_EQ(page.Evaluate("document.getElementById('metric-broker').textContent"), "connected");
  EXPECT_TRUE(page.WaitUntil("[...document.querySelectorAll('#trace .frame')].some("
                             "(frame) => frame.textContent.includes('checksum right'))",
                             kPatience));
  EXPECT_TRUE(page.WaitUntil("document.getElementById('connection').textContent === 'live'", kPatience));
  page.Screenshot(ScreenshotPath("web-view.png"));
}

// How soon is the benchmarks' to measure; here only that it comes.
// Why no machine can answer (a port gone, a device server away) shows among
// the line's figures while it lasts.
TEST_F(WebViewInABrowser, ALineProblemShowsWhileItLasts) {
  Browser& page = *browser_;
  const std::string line = "document.getElementById('metric-line')";
  EXPECT_TRUE(page.WaitUntil(line + ".textContent === 'reached'", kPatience));
  line_->SetLineProblem("port /dev/ttyUSB0 is gone (its adapter unplugged, or the program that provides it stopped)");
  EXPECT_TRUE(page.WaitUntil(line + ".textContent.startsWith('port /dev/ttyUSB0 is gone') && " + line +
                                 ".classList.contains('problem')",
                             kPatience));
  line_->SetLineProblem("");
  EXPECT_TRUE(page.WaitUntil(line + ".textContent === 'reached' && !" + line + ".classList.contains('problem')",
                             kPatience));
}

TEST_F(WebViewInABrowser, AValueChangedInTheSimulatorAppearsOnThePage) {
  line_->simulator().SetRegister(1, 120, 2468);
  EXPECT_TRUE(browser_->WaitUntil(TagCell("speed", "value") + ".textContent === '2468'", kPatience));
}

TEST_F(WebViewInABrowser, AWriteThroughTheFormReachesTheMachineAndItsAnswerShows) {
  Browser& page = *browser_;
  ASSERT_TRUE(page.WaitUntil("document.querySelector('#write-tag option[value=\"setpoint\"]')", kPatience));
  page.Evaluate("document.getElementById('write-tag').value = 'setpoint'");
  page.Type("#write-value", "-12.5");
  page.Click("#write-send");
  ASSERT_TRUE(page.WaitUntil("document.getElementById('write-result').dataset.ok === 'true'", kPatience))
      << page.Evaluate("document.getElementById('write-result').textContent").dump();
  const std::string answer = page.Evaluate("document.getElementById('write-result').textContent").get<std::string>();
  EXPECT_NE(answer.find("written: setpoint = -12.5"), std::string::npos) << answer;
  EXPECT_NE(answer.find("read back: -12.5"), std::string::npos) << answer;
  EXPECT_EQ(line_->simulator().Register(2, 0), static_cast<std::uint16_t>(-125));
  EXPECT_TRUE(page.WaitUntil(TagCell("setpoint", "value") + ".textContent === '-12.5'", kPatience));
  page.Screenshot(ScreenshotPath("web-view-write.png"));

  page.Evaluate("document.getElementById('write-tag').value = 'speed'");
  page.Type("#write-value", "70000");
  page.Click("#write-send");
  ASSERT_TRUE(page.WaitUntil("document.getElementById('write-result').dataset.ok === 'false'", kPatience));
  EXPECT_NE(page.Evaluate("document.getElementById('write-result').textContent").get<std::string>().find("out-of-range"),
            std::string::npos);
}

TEST_F(WebViewInABrowser, ASilencedMachinesTileTurnsDisabled) {
  Browser& page = *browser_;
  ASSERT_TRUE(page.WaitUntil("document.querySelector('#machine-04.answering')", kPatience));
  line_->simulator().SetPresent(4, false);
  EXPECT_TRUE(page.WaitUntil("document.querySelector('#machine-04.disabled')", kPatience));
  EXPECT_TRUE(page.WaitUntil(TagCell("door", "quality") + ".textContent === 'no-answer'", kPatience));
  EXPECT_TRUE(page.WaitUntil("[...document.querySelectorAll('#trace .note')].some("
                             "(note) => note.textContent.includes('retry'))",
                             kPatience));
  EXPECT_TRUE(page.Evaluate("document.querySelector('#machine-01.answering') !== null").get<bool>());
  page.Screenshot(ScreenshotPath("web-view-disabled.png"));
  line_->simulator().SetPresent(4, true);
}

// Machine 03 slowed until its paced reply comes near the time-out of 100 ms
// (or after it, taken on a retry: near all the same): its tile says so and
// names a time-out that would serve. Which machines stay prompt is the API
// tests' to say, at a time-out roomy enough for a loaded test machine.
TEST_F(WebViewInABrowser, AMachineAnsweringNearTheTimeoutIsMarkedOnItsTile) {
  Browser& page = *browser_;
  ASSERT_TRUE(page.WaitUntil("document.querySelector('#machine-03.answering')", kPatience));
  sim::MachineFaults slow;
  slow.replyDelayMs = 60;
  line_->simulator().SetFaults(3, slow);
  const bool marked = page.WaitUntil("document.querySelector('#machine-03.near-timeout .advice')", kPatience);
  line_->simulator().SetFaults(3, sim::MachineFaults{});
  ASSERT_TRUE(marked);
  const std::string advice = page.Evaluate("document.querySelector('#machine-03 .advice').textContent").get<std::string>();
  EXPECT_NE(advice.find("replies come near the time-out:"), std::string::npos) << advice;
  EXPECT_NE(advice.find(" ms would serve"), std::string::npos) << advice;
  EXPECT_EQ(page.Evaluate("document.getElementById('metric-timeout').textContent"), "100 ms");
}

TEST_F(WebViewInABrowser, ThePausedTraceStandsStill) {
  Browser& page = *browser_;
  ASSERT_TRUE(page.WaitUntil("document.querySelectorAll('#trace li').length > 2", kPatience));
  page.Click("#trace-pause");
  ASSERT_EQ(page.Evaluate("document.getElementById('trace-pause').textContent"), "resume");
  const std::string lastShown = "document.querySelector('#trace li:last-child').textContent";
  const auto before = page.Evaluate(lastShown);
  // The line goes on: the page's metrics count two more exchanges, whose
  // bursts came on the same event stream before them.
  const std::string exchanges = "Number(document.getElementById('metric-exchanges').textContent)";
  const int shown = page.Evaluate(exchanges).get<int>();
  ASSERT_TRUE(page.WaitUntil(exchanges + " >= " + std::to_string(shown + 2), kPatience));
  EXPECT_EQ(page.Evaluate(lastShown), before);
  page.Click("#trace-pause");
  EXPECT_TRUE(page.WaitUntil(lastShown + " !== " + before.dump(), kPatience));
}

}  // namespace

namespace {

// A day of stored readings of speed, one a minute up to now: a slow swing
// around 1200 rpm, and an hour in the afternoon when the machine did not answer.
std::string DayOfHistory(const TempFolder& folder) {
  std::string problem;
  const std::unique_ptr<gateway::Store> store =
      gateway::Store::Open(folder.path(), gateway::Store::Access::kReadWrite, &problem);
  EXPECT_TRUE(store) << problem;
  const auto now = std::chrono::time_point_cast<std::chrono::minutes>(gateway::SystemClock::now());
  constexpr int kMinutes = 24 * 60;
  constexpr double kTurn = 2 * 3.14159265358979;
  for (int minute = kMinutes; minute > 0; --minute) {
    const gateway::HistoryPoint point{now - std::chrono::minutes(minute), std::nullopt, "no-answer"};
    if (minute > 8 * 60 && minute <= 9 * 60) {
      store->Record("speed", point);
      continue;
    }
    const double swing = 300 * std::sin(kTurn * minute / 360.0) + 80 * std::sin(kTurn * minute / 47.0);
    store->Record("speed", {point.at, std::round(1200 + swing), ""});
  }
  return folder.path();
}

TEST(WebViewOverADayOfHistory, PlotsTheStoredDayAndZoomsToTheLastMinutes) {
  const TempFolder folder;
  // A roomy time-out: a tile that grows a line for a reply near it would move the buttons between aim and click.
  WebLine line(kPollIntervalMs, "", 1000, DayOfHistory(folder));
  Browser page;
  ASSERT_TRUE(page.started());
  page.Navigate(line.Url());
  ASSERT_TRUE(page.WaitUntil("document.getElementById('plot').dataset.loaded === 'speed/0'", kPatience));
  const std::string plot = "document.getElementById('plot').dataset";
  struct Zoom {
    const char* button;
    const char* loaded;
    int fewestPoints;
    int mostPoints;
  };
  const Zoom zooms[] = {
      {"#plot-spans button[data-span=\"86400\"]", "speed/86400", 23 * 60 - 1, 24 * 60 + 100},
      {"#plot-spans button[data-span=\"3600\"]", "speed/3600", 59, 60 + 100},
      {"#plot-spans button[data-span=\"300\"]", "speed/300", 4, 5 + 100},
  };
  for (const Zoom& zoom : zooms) {
    page.Click(zoom.button);
    ASSERT_TRUE(page.WaitUntil(plot + ".loaded === '" + zoom.loaded + "'", kPatience)) << zoom.loaded;
    EXPECT_EQ(page.Evaluate(plot + ".problem"), "") << zoom.loaded;
    const int points = std::stoi(page.Evaluate(plot + ".points").get<std::string>());
    EXPECT_GE(points, zoom.fewestPoints) << zoom.loaded;
    EXPECT_LE(points, zoom.mostPoints) << zoom.loaded;
    if (std::string(zoom.loaded) == "speed/86400") page.Screenshot(ScreenshotPath("web-view-history.png"));
  }
}

}  // namespace
