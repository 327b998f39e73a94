// torva-gateway: one line's gateway as the service runs it, from its job file.
#include <CLI/CLI.hpp>

#include <iostream>
#include <optional>
#include <string>

#include "gateway/service/gateway_service.h"
#include "helpers/stop_signals.h"

namespace {

// 1 comes only from --check when a group's plan does not fit; 2 means a job or option to mend; 3
// means a restart may cure it.
enum ExitStatus : int { kExitOk = 0, kExitPlanDoesNotFit = 1, kExitRefused = 2, kExitUnavailable = 3 };

int ExitStatusOf(const gateway::StartError& error) {
  // Any failure not marked refused counts as one a restart may cure.
  return error.failure() == gateway::StartFailure::kRefused ? kExitRefused : kExitUnavailable;
}

int Serve(const gateway::ServiceArguments& arguments, bool check) {
  gateway::ServiceSettings settings = gateway::SettingsOf(arguments, TORVA_VERSION);
  // --check reads and describes the job and returns before any line, broker or web view is opened.
  if (check) return gateway::DescribeJob(settings.job, std::cout) ? kExitOk : kExitPlanDoesNotFit;
  gateway::GatewayService service(std::move(settings), std::cerr);
  // Run blocks until SIGINT or SIGTERM is caught; Stop then logs which one.
  service.Run(helpers::CatchStopSignals());
  service.Stop(helpers::StopSignalName());
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("Publishes one line's machines to an MQTT broker as the job file says, until SIGINT or SIGTERM; "
               "exit status 2 for a job or option to mend, 3 for what may come right on a restart",
               "torva-gateway");
  gateway::ServiceArguments arguments;
  std::string driver;
  bool check = false;
  app.add_option("JOB", arguments.jobFile, "the job file (gateway.md describes it)")->required()->type_name("FILE");
  app.add_flag("--check", check, "check the job file and print the plan; poll nothing");
  app.add_option("--state", arguments.state, "keep the store in FOLDER rather than the job's [store] folder")
      ->type_name("FOLDER");
  app.add_option("--http", arguments.http, "serve the web view on HOST:PORT rather than the job's [http] listen")
      ->type_name("HOST:PORT");
  app.add_option("--http-token", arguments.httpToken, "writes through the web view must carry it")->type_name("TOKEN");
  app.add_option("--driver", arguments.driverPath, "the driver library (default: the one beside the program)")
      ->type_name("FILE");
  app.add_flag("--verbose", arguments.verbose, "show the driver's log lines");
  app.set_version_flag("--version", std::string("torva-gateway ") + TORVA_VERSION);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error);
    // app.exit prints help, the version or the parse error; --help and --version keep status 0,
    // and every parse error becomes 2.
    return status == 0 ? kExitOk : kExitRefused;
  }
  try {
    // StartError can come from reading the settings or from building the service; any other
    // exception is not caught here.
    return Serve(arguments, check);
  } catch (const gateway::StartError& error) {
    std::cerr << "torva-gateway: " << error.what() << '\n';
    return ExitStatusOf(error);
  }
}
