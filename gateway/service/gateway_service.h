// The gateway of one line as a service runs it: the line brought up from the
// job (a port, a device server, or the demo line when the job names no port),
// kept up while it comes and goes, the broker connected, the web view served
// when asked, and all of it stopped in order. Programs wrap it in a thin main
// that reads their options and turns a stop signal into `stop`.
#pragma once

#include <atomic>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "gateway/gateway.h"
#include "gateway/gateway_log.h"
#include "gateway/job.h"
#include "gateway/line_view.h"
#include "gateway/web/web_face.h"
#include "hostlib/line_session.h"

namespace gateway {

struct ServiceSettings {
  Job job;
  std::optional<web::WebSettings> web;  // none: no web view
  std::string driverPath;               // empty: beside the program
  bool verbose = false;                 // the driver's log lines on the log
  std::string version;
};

enum class StartFailure {
  kRefused,      // the settings need a person (a bad device server URL, a web view off loopback without a token)
  kUnavailable,  // what it needs is not there yet (the driver, a port in use); a restart may find it
};

class StartError : public std::runtime_error {
 public:
  StartError(StartFailure failure, const std::string& message) : std::runtime_error(message), failure_(failure) {}
  StartFailure failure() const { return failure_; }

 private:
  StartFailure failure_;
};

// What a program's command line gives a gateway.
struct ServiceArguments {
  std::string jobFile;
  std::optional<std::string> state;      // the store's folder, over the job's [store] folder
  std::optional<std::string> http;       // HOST:PORT of the web view, over the job's [http] listen
  std::optional<std::string> httpToken;  // with `http`
  std::string driverPath;
  bool verbose = false;
};

// The settings the arguments and their job file give; StartError kRefused
// for a bad job file (file:line:column and what) or a bad web address.
ServiceSettings SettingsOf(const ServiceArguments& arguments, std::string version);

// The job's groups as planned, for --check; whether every group fits its interval.
bool DescribeJob(const Job& job, std::ostream& out);

class GatewayService {
 public:
  // Starts everything and says so on `log`; StartError when it cannot. A
  // line that is not there yet is no failure: the service starts and keeps
  // trying.
  GatewayService(ServiceSettings settings, std::ostream& log);
  ~GatewayService();
  GatewayService(const GatewayService&) = delete;
  GatewayService& operator=(const GatewayService&) = delete;

  // Serves until `stop` is set.
  void Run(const std::atomic<bool>& stop) { gateway_->Run(stop); }
  // Every face stopped (the web view closed, the broker told goodbye); said on the log as `why`.
  void Stop(const std::string& why);

 private:
  void AddWebView();
  void Start();
  void SayStarted();

  ServiceSettings settings_;
  std::ostream& out_;
  LineView view_;
  GatewayLog log_;
  std::unique_ptr<hostside::LineSession> line_;
  std::unique_ptr<Gateway> gateway_;
  std::unique_ptr<web::WebFace> web_;
  bool stopped_ = false;
};

}  // namespace gateway
