#include "ffmpeg_log.h"

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <set>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace kestrix::media::video {

namespace {

std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

std::set<const DecoderErrors*>& Registry() {
  static std::set<const DecoderErrors*> registry;
  return registry;
}

// Called on any thread of the libraries, decoder threads among them; the registry tells
// our decoders' contexts (and their threads' copies, which share the opaque value) from
// anyone else's.
void Drop(void* context, int level, const char*, va_list) {
  if (level > AV_LOG_ERROR || context == nullptr) return;
  const AVClass* type = *static_cast<const AVClass**>(context);
  if (type == nullptr || type != avcodec_get_class()) return;
  auto* errors = static_cast<DecoderErrors*>(static_cast<AVCodecContext*>(context)->opaque);
  std::lock_guard<std::mutex> lock(RegistryMutex());
  if (Registry().count(errors) != 0) errors->Add();
}

}  // namespace

void KeepLogQuiet() {
  static std::once_flag installed;
  std::call_once(installed, [] { av_log_set_callback(Drop); });
}

DecoderErrors::DecoderErrors() {
  KeepLogQuiet();
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Registry().insert(this);
}

DecoderErrors::~DecoderErrors() {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Registry().erase(this);
}

}  // namespace kestrix::media::video
