// Builds a recogniser from arbitrary model bytes. When the model is
// accepted, opens a session, reads the layer descriptions and runs the
// whole network over a zero vector, so the sizes the build accepted are
// also the sizes the forward pass can live with.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "charrec/rax_char_recog.h"
#include "fuzz/quiet_stderr.h"

namespace {

// Networks whose layers claim more values than this are not run: the
// harness looks for faults, not for models that are merely large.
constexpr int32_t kMaxValues = 1 << 16;

void Exercise(RaxCharRecogSession* session) {
  RaxCharRecogSessionGetClassCount(session);
  RaxRecogMLPLayersInfo info{};
  RaxRecogMLPLayersInfoGuard info_guard(&info);
  if (RaxCharRecogSessionGetLayersInfo(&info, session) != NO_ERRORS || info.layers_count <= 0)
    return;
  for (int32_t i = 0; i < info.layers_count; ++i) {
    const RaxRecogMLPLayerInfo& l = info.layers[i];
    if (l.input_size > kMaxValues || l.output_size > kMaxValues) return;
  }
  const int32_t n = info.layers[0].input_size;
  if (n < 0) return;
  std::vector<float> zeros(static_cast<size_t>(n) + 1, 0.0f);
  RaxRecogFeaturesVector input{zeros.data(), n};
  RaxRecogFeaturesVector output{};
  RaxRecogFeaturesVectorGuard output_guard(&output);
  RaxCharRecogSessionApplyLayersToFeaturesVector(&output, &input, 0, info.layers_count - 1, session,
                                                 -1.0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  RaxCharRecognizer* recognizer = nullptr;
  RaxErr created = NO_ERRORS;
  {
    // The loader prints a line for every parameter it saturates and every
    // layer it refuses, and arbitrary bytes give thousands of those.
    const zv_fuzz::QuietStderr quiet;
    created = RaxCharRecogCreateFromProtobuf(&recognizer, reinterpret_cast<const char*>(data),
                                             static_cast<int32_t>(size));
  }
  if (created != NO_ERRORS) return 0;
  RaxCharRecogSession* session = nullptr;
  if (RaxCharRecogCreateSession(recognizer, &session) == NO_ERRORS) {
    Exercise(session);
    RaxCharRecogDestroySession(&session);
  }
  RaxCharRecogDestroy(&recognizer);
  return 0;
}
