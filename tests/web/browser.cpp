/*
 * Runs a headless browser as a child process and drives one page of it over the DevTools pipe. The
 * constructor makes a temporary profile folder, starts the browser with commands on descriptor 3
 * and replies on 4, and attaches to the first page target. Any failing step records a test failure
 * and leaves the session id empty, which is what started() reports. Each command goes through
 * Call, which numbers it, sends it and has Receive read until the reply with that number comes.
 * The destructor closes the pipes, waits for the browser to end and removes the folder.
 */
#include "web/browser.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/child_process.h"
#include "support/eventually.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kReplyPatience = 30s;  // a loaded machine's browser start included

std::string BrowserPath() {
  const char* given = std::getenv("TORVA_CHROMIUM");
  return given != nullptr ? given : "/usr/bin/chromium";
}

std::string Base64Decoded(const std::string& text) {
  // Characters outside the alphabet map to -1 and are skipped, so line breaks in the text do no
  // harm.
  std::array<int, 256> values{};
  values.fill(-1);
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) values[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  std::string bytes;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int value = values[static_cast<unsigned char>(c)];
    if (value < 0) continue;  // padding
    // Each character adds six bits, and once eight or more are pending, the top eight of them make
    // a byte. For "TWE=", T (19) and W (22) give twelve bits, whose top eight are 0x4D; E (4)
    // brings the four left to ten, whose top eight are 0x61; = is skipped. Bits shifted past the
    // top of the unsigned buffer do not matter, since only the pending ones are masked out.
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return bytes;
}

// Writes every byte, or fails the test.
void WriteAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  // write may take fewer bytes than asked, so each pass starts where the last one stopped. A
  // result of zero or an error ends the loop with a failure, and the rest stays unsent.
  while (sent < bytes.size()) {
    const ssize_t written = write(fd, bytes.data() + sent, bytes.size() - sent);
    if (written <= 0) {
      ADD_FAILURE() << "the browser stopped reading its pipe";
      return;
    }
    sent += static_cast<std::size_t>(written);
  }
}

}  // namespace

Browser::Browser(int width, int height) {
  // mkdtemp fills in the Xs in place, so directory then holds the name of the folder it made.
  char directory[] = "/tmp/torva-browser-XXXXXX";
  if (mkdtemp(directory) == nullptr) {
    ADD_FAILURE() << "cannot make a profile folder";
    return;
  }
  profile_ = directory;
  // The browser reads commands from commands[0] and writes replies to replies[1]; this process
  // keeps the other two ends.
  int commands[2];
  int replies[2];
  if (pipe(commands) != 0 || pipe(replies) != 0) {
    ADD_FAILURE() << "cannot make the browser's pipes";
    return;
  }
  const std::string path = BrowserPath();
  // The profile and the browser's log both go inside the temporary folder, so the destructor's
  // remove_all takes them away along with it.
  const std::string userData = "--user-data-dir=" + profile_ + "/profile";
  const std::string size = "--window-size=" + std::to_string(width) + "," + std::to_string(height);
  const std::string log = profile_ + "/browser.log";
  test_support::ChildCommand command{
      path,
      {"--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--disable-background-networking",
       "--disable-component-update", "--disable-sync", "--no-first-run", "--disable-extensions", "--mute-audio",
       "--hide-scrollbars", "--remote-debugging-pipe", userData, size, "about:blank"}};
  command.outPath = command.errPath = log;
  // The debugging pipe is descriptors 3 (commands) and 4 (replies); nothing else stays open.
  command.beforeExec = [&] {
    // This runs in the child before exec and returns false when either descriptor could not be
    // placed. Had the child kept the write end of the command pipe, closing toBrowser_ in the
    // destructor would not end the browser's input.
    const bool led = dup2(commands[0], 3) == 3 && dup2(replies[1], 4) == 4;
    for (int fd = 5; fd < 1024; ++fd) close(fd);
    return led;
  };
  pid_ = test_support::StartChild(command);
  // The child's ends are closed here whether or not the child started. The parent's ends are kept
  // in the members so that the destructor closes them in both cases.
  close(commands[0]);
  close(replies[1]);
  toBrowser_ = commands[1];
  fromBrowser_ = replies[0];
  if (pid_ < 0) {
    ADD_FAILURE() << "cannot start " << path;
    return;
  }
  // This call is sent without a session, since there is none yet. The first page target is
  // attached with flatten, so later page commands travel on this same pipe carrying the session
  // id. A failed call returns an empty object, which leaves sessionId_ empty.
  const json targets = Call("Target.getTargets", json::object(), false);
  for (const json& target : targets.value("targetInfos", json::array())) {
    if (target["type"] != "page") continue;
    const json attached = Call("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}}, false);
    sessionId_ = attached.value("sessionId", "");
    break;
  }
  if (sessionId_.empty()) {
    ADD_FAILURE() << "the browser " << path << " showed no page; its log is " << log;
    return;
  }
  // Sets the page's viewport to the requested size at one device pixel per CSS pixel, on top of
  // the window size given on the command line.
  Call("Emulation.setDeviceMetricsOverride",
       {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}});
}

Browser::~Browser() {
  if (toBrowser_ >= 0) close(toBrowser_);  // the browser ends when its pipe closes
  if (fromBrowser_ >= 0) close(fromBrowser_);
  // waitpid with WNOHANG returns nonzero once the child has ended and been reaped, or on an error.
  // If neither happens within five seconds, the child is sent SIGKILL.
  if (pid_ > 0 && !test_support::Eventually([this] { return waitpid(pid_, nullptr, WNOHANG) != 0; }, 5s)) {
    test_support::EndChild(pid_, SIGKILL);
  }
  if (!profile_.empty()) {
    // Passing an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(profile_, ignored);
  }
}

void Browser::Navigate(const std::string& url) {
  // The wait checks both that loading is complete and that the address begins with the URL, so a
  // finished earlier page does not count. Checking a prefix allows, for example, the slash a
  // browser adds after a bare origin.
  Call("Page.navigate", {{"url", url}});
  EXPECT_TRUE(WaitUntil("document.readyState === 'complete' && location.href.startsWith('" + url + "')", 30s)) << url;
}

json Browser::Evaluate(const std::string& expression) {
  // returnByValue brings back the value itself as JSON, and awaitPromise waits for a promise's
  // result. A result with no value, such as undefined, also comes back as null.
  const json result =
      Call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
  if (result.contains("exceptionDetails")) return nullptr;
  return result.value("/result/value"_json_pointer, json());
}

bool Browser::WaitUntil(const std::string& expression, std::chrono::milliseconds timeout) {
  const auto holds = [&] {
    // !! turns any truthy value into true. An exception makes Evaluate return null, which counts
    // as not yet. Eventually checks again every 25 ms.
    const json value = Evaluate("!!(" + expression + ")");
    return value.is_boolean() && value.get<bool>();
  };
  return test_support::Eventually(holds, timeout, 25ms);
}

void Browser::Click(const std::string& selector) {
  // The selector goes through json's dump to become a quoted JavaScript string, so quotes in it
  // cannot end the literal. The element is first scrolled to the middle of the view, so its
  // centre, in the viewport coordinates that mouse events use, lies inside the view.
  const json centre = Evaluate("(() => { const found = document.querySelector(" + json(selector).dump() +
                               "); if (!found) return null; found.scrollIntoView({block: 'center'});"
                               " const box = found.getBoundingClientRect();"
                               " return [box.x + box.width / 2, box.y + box.height / 2]; })()");
  // A failed ASSERT returns from Click, so no mouse event is sent for a missing element.
  ASSERT_TRUE(centre.is_array()) << "nothing on the page matches " << selector;
  const double x = centre[0].get<double>();
  const double y = centre[1].get<double>();
  // The pointer moves to the spot before the press and the release.
  Call("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", x}, {"y", y}});
  for (const char* type : {"mousePressed", "mouseReleased"}) {
    Call("Input.dispatchMouseEvent", {{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}});
  }
}

void Browser::Type(const std::string& selector, const std::string& text) {
  // The click focuses the field and select() marks its old text, so the inserted text replaces it.
  Click(selector);
  Evaluate("document.querySelector(" + json(selector).dump() + ").select()");
  Call("Input.insertText", {{"text", text}});
}

void Browser::Screenshot(const std::string& path) {
  const json height = Evaluate("document.documentElement.scrollHeight");
  // captureBeyondViewport with a clip of the full scroll width and height takes in the parts of
  // the page outside the view too. The PNG arrives as base64 in the data field.
  const json shot = Call("Page.captureScreenshot",
                         {{"format", "png"},
                          {"captureBeyondViewport", true},
                          {"clip", {{"x", 0}, {"y", 0}, {"width", Evaluate("document.documentElement.scrollWidth")},
                                    {"height", height}, {"scale", 1}}}});
  // The folders on the way to path are made first.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << Base64Decoded(shot.value("data", ""));
}

json Browser::Call(const std::string& method, const json& params, bool inPage) {
  // Ids start at 1 and rise by one per call; only page commands carry the session id.
  json message{{"id", ++nextId_}, {"method", method}, {"params", params}};
  if (inPage) message["sessionId"] = sessionId_;
  Send(message);
  const json reply = Receive(nextId_);
  // A protocol error fails the test, but the call still returns, with an empty result object, so
  // callers carry on with default values.
  if (reply.contains("error")) ADD_FAILURE() << method << ": " << reply["error"].dump();
  return reply.value("result", json::object());
}

void Browser::Send(const json& message) { WriteAll(toBrowser_, message.dump() + '\0'); }

// The reply to request `id`; events and other replies are passed over.
json Browser::Receive(int id) {
  const auto deadline = std::chrono::steady_clock::now() + kReplyPatience;
  while (true) {
    // Whole messages already buffered are taken first, so a reply that came in with an earlier
    // read is found without waiting. Parsing without exceptions turns broken text into a
    // non-object, which is dropped like events and replies to other ids. A partial message stays
    // buffered until its NUL arrives.
    for (std::size_t end; (end = received_.find('\0')) != std::string::npos;) {
      const json message = json::parse(received_.substr(0, end), nullptr, false);
      received_.erase(0, end + 1);
      if (message.is_object() && message.value("id", -1) == id) return message;
    }
    // The deadline is fixed before the loop, so each poll waits only for what is left of the whole
    // patience. A timeout or a poll error ends with an error reply.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{fromBrowser_, POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      ADD_FAILURE() << "the browser did not answer request " << id << " in time; its log is in " << profile_;
      return json{{"error", "no answer"}};
    }
    char chunk[65536];
    const ssize_t count = read(fromBrowser_, chunk, sizeof chunk);
    // A read of zero means the browser has closed its reply pipe.
    if (count <= 0) {
      ADD_FAILURE() << "the browser ended; its log is in " << profile_;
      return json{{"error", "ended"}};
    }
    received_.append(chunk, static_cast<std::size_t>(count));
  }
}
