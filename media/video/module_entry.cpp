// The video module's one export: the table the engines call it through.
#include "video_module.h"

extern "C" __attribute__((visibility("default"))) const kestrix::media::video::ModuleCalls* kestrix_video_module() {
  using namespace kestrix::media::video;
  static const ModuleCalls calls = {kModuleVersion, &kSourceCalls, &kWriterCalls};
  return &calls;
}
