#ifndef TESTING_CONTROL_PLANE_SCRIPTED_CONTROL_PLANE_H_
#define TESTING_CONTROL_PLANE_SCRIPTED_CONTROL_PLANE_H_

#include <string>

#include "testing/control_plane/fake_control_plane.h"
#include "testing/engine/scripted_http_fetcher.h"

namespace privacy::tundra::fakes {

// The numeric address the data-plane controller's host name resolves to.
inline constexpr char kFakeForvikAddress[] = "192.0.2.1";

// Serves `control_plane` behind `fetcher`: its four service URLs answer
// through it, and its forvik host name resolves to `forvik_address`. Both are
// borrowed and must outlive the fetcher's use. A test may replace any handler
// afterwards to script a failure.
void ServeOnScriptedFetcher(
    FakeControlPlane* control_plane, ScriptedHttpFetcher* fetcher,
    const std::string& forvik_address = kFakeForvikAddress);

}  // namespace privacy::tundra::fakes

#endif  // TESTING_CONTROL_PLANE_SCRIPTED_CONTROL_PLANE_H_
