// qvXevApp: one upload run per process, started by the offload supervisor.
#include <memory>

#include "XevCloudLinkSession.h"
#include "XevCloudSession.h"
#include "XevEntry.h"
#include "XevMediaSource.h"
#include "XevShareServiceLink.h"
#include "XevStationController.h"
#include "YvoEvent.h"

int main() {
  // The supervisor hands the upload lock over on a descriptor of its own;
  // nothing this program starts may take it along.
  xev_app_keep_inherited_descriptors();
  // Before any thread exists, so every thread inherits the blocked mask and
  // the signals reach only the entry's wait.
  xev_app_block_signals();
  // The process-wide set-ups before the first link starts a thread; a
  // failure is logged there and left to the requests to retry.
  XevGlobalSetUp();
  XevCloudConfig config;
  XevLoadCloudConfig(kXevCloudConfigPath, &config);
  // Signals that came before the controller exists are only logged; a
  // terminating one ends the run right after its start.
  const bool done = xev_app_take_early_signals();
  auto* controller =
      new XevStationController(MakeXevShareServiceLink(), MakeXevMediaListSource(),
                               MakeXevCloudLink(std::make_unique<XevCloudSession>(config)), OpenYvoQueue());
  return XevRunEntry(controller, done);
}
