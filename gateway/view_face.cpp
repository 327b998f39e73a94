/*
 * Copies the context on Attach, and TagRead and MetricsChanged read its state, so they must follow
 * Attach.
 */
#include "gateway/view_face.h"

namespace gateway {

void ViewFace::Attach(const FaceContext& context) {
  context_.emplace(context);
  view_.Attach(context.job, context.facts, context.state, context.writes);
}

void ViewFace::MetricsChanged(const FaceFigures& figures) {
  view_.SetMetrics(context_->state.metrics, figures.busLoad, figures.broker);
}

}  // namespace gateway
