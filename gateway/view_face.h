// The line shown on a LineView (the web view's model): machines, tags and
// figures as they change. The web view's face adds its server to it.
#pragma once

#include <optional>

#include "gateway/core/face.h"
#include "gateway/line_view.h"

namespace gateway {

class ViewFace : public Face {
 public:
  explicit ViewFace(LineView& view) : view_(view) {}

  void Attach(const FaceContext& context) override;
  void MachineChanged(const MachineState& machine) override { view_.SetMachine(machine); }
  void TagRead(std::size_t tag) override { view_.SetTag(tag, context_->state.tags[tag]); }
  void MetricsChanged(const FaceFigures& figures) override;

 protected:
  LineView& view() { return view_; }

 private:
  LineView& view_;
  std::optional<FaceContext> context_;
};

}  // namespace gateway
