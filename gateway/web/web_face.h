// The web view as a face of the gateway: the line shown on its LineView and
// served from there (the page, the API, the event stream, /metrics).
#pragma once

#include "gateway/view_face.h"
#include "gateway/web/web_server.h"

namespace gateway::web {

class WebFace final : public ViewFace {
 public:
  WebFace(LineView& view, WebSettings settings) : ViewFace(view), server_(view, std::move(settings)) {}

  FaceTrouble Start() override { return server_.Start(); }
  // Clients told the view is closed; writes still waiting refused.
  void Stop() override { server_.Stop(); }

  const WebServer& server() const { return server_; }

 private:
  WebServer server_;
};

}  // namespace gateway::web
