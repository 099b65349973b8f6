// Loaded and unloaded by the code-module cache's tests.
extern "C" __attribute__((visibility("default"))) const char*
CMCTestPluginText() {
  return "text of the test plugin";
}
