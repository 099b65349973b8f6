/*
 * Serves a FakeControlPlane through a ScriptedHttpFetcher. Each of the four service URLs named in
 * the control plane's options gets a handler that forwards the request to the matching Answer
 * method, and the forvik host name, when set, gets a scripted DNS answer.
 */
#include "testing/control_plane/scripted_control_plane.h"

namespace privacy::tundra::fakes {

void ServeOnScriptedFetcher(FakeControlPlane* control_plane,
                            ScriptedHttpFetcher* fetcher,
                            const std::string& forvik_address) {
  const FakeControlPlaneOptions& options = control_plane->options();
  // Each handler captures the raw control_plane pointer, so the control plane must outlive every
  // request the fetcher still answers.
  fetcher->SetHandler(options.public_key_url,
                      [control_plane](const HttpRequest& request) {
                        return control_plane->AnswerPublicKey(request);
                      });
  fetcher->SetHandler(options.initial_data_url,
                      [control_plane](const HttpRequest& request) {
                        return control_plane->AnswerInitialData(request);
                      });
  fetcher->SetHandler(options.auth_url,
                      [control_plane](const HttpRequest& request) {
                        return control_plane->AnswerAuthAndSign(request);
                      });
  fetcher->SetHandler(options.add_egress_url,
                      [control_plane](const HttpRequest& request) {
                        return control_plane->AnswerAddEgress(request);
                      });
  // With no host name in the options, no DNS answer is scripted and `forvik_address` goes unused.
  if (!options.forvik_controller_hostname.empty()) {
    fetcher->SetDnsAnswer(options.forvik_controller_hostname, forvik_address);
  }
}

}  // namespace privacy::tundra::fakes
