// Debian's chromium, headless, driven through the DevTools protocol over the
// pipe it offers (--remote-debugging-pipe: JSON messages ended by a NUL byte
// on file descriptors 3 and 4), with a fresh profile of its own. Clicks and
// typing go through the browser's input events, as a person's would.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

class Browser {
 public:
  // Starts the browser on an empty page; a test failure when it cannot.
  Browser(int width = 1280, int height = 900);
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  bool started() const { return !sessionId_.empty(); }
  void Navigate(const std::string& url);
  // The value of a JavaScript expression (promises awaited); null on an exception.
  nlohmann::json Evaluate(const std::string& expression);
  // True once `expression` is truthy; false when `timeout` passes first.
  bool WaitUntil(const std::string& expression, std::chrono::milliseconds timeout);
  // A left click in the middle of the first element `selector` matches.
  void Click(const std::string& selector);
  // Clicks the field, empties it and types `text` into it.
  void Type(const std::string& selector, const std::string& text);
  // The whole page as a PNG file.
  void Screenshot(const std::string& path);

 private:
  nlohmann::json Call(const std::string& method, const nlohmann::json& params, bool inPage = true);
  void Send(const nlohmann::json& message);
  nlohmann::json Receive(int id);

  pid_t pid_ = -1;
  int toBrowser_ = -1;
  int fromBrowser_ = -1;
  std::string profile_;
  std::string received_;
  std::string sessionId_;
  int nextId_ = 0;
};
