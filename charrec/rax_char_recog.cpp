// The C-linkage interface of the character recogniser. Every entry catches
// whatever the parts below may throw: no exception crosses this boundary.
#include "charrec/rax_char_recog.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "charrec/rax_char_recog_batch.h"
#include "charrec/recognizer.h"
#include "foundation/protobuf_message.h"

namespace {

// The resource path every network build receives; models are
// self-contained and nothing reads it.
const char kAuxText[] = "/dev/null";

// Runs fn and turns any escaping exception into a status: std::bad_alloc becomes NO_MEMORY and
// anything else becomes INTERNAL_ERROR.
template <class Fn>
RaxErr NoThrow(Fn&& fn) {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return NO_MEMORY;
  } catch (...) {
    return INTERNAL_ERROR;
  }
}

// INTERNAL_ERROR with both networks, BAD_STATE with none.
RaxErr CheckNetworks(const RaxCharRecognizer& r) {
  // A recogniser must hold exactly one of the floating-point and fixed-point networks.
  if (r.float_network && r.fixed_network) return INTERNAL_ERROR;
  if (!r.float_network && !r.fixed_network) return BAD_STATE;
  return NO_ERRORS;
}

// Runs fn on whichever network the recogniser holds (after CheckNetworks).
template <class Fn>
auto WithNetwork(const RaxCharRecognizer& r, Fn&& fn) {
  // fn is called with either network type, so it must be a generic lambda whose two instantiations
  // return the same type.
  if (r.float_network) return fn(*r.float_network);
  return fn(*r.fixed_network);
}

int32_t ClassCount(const RaxCharRecognizer* r) {
  // -1 for a null recogniser or one without an alphabet.
  return r != nullptr && r->alphabet ? r->alphabet->slot_count : -1;
}

// Every probability to 0, then each class raises its slot to its output.
void FillCell(RaxOcrCell* cell, const float* outputs, size_t n, const RecognizerAlphabet& a) {
  // Slots that no class maps to keep their old code and get probability 0.
  for (int32_t i = 0; i < cell->count; ++i) cell->variants[i].probability = 0.0;
  for (size_t i = 0; i < n; ++i) {
    // Several classes may share a slot. The slot keeps the largest output among them, floored at
    // 0, while its code is that of the last class written to it.
    RaxOcrCellVariant& v = cell->variants[a.class_slots[i]];
    v.code = a.text[i];
    const double p = outputs[i];
    if (p > v.probability) v.probability = p;
  }
}

// A new array holding `values`; null when memory runs out.
float* CopyOut(const float* values, size_t n) {
  // At least one float is allocated, so an empty result still gives a non-null pointer, which
  // callers take as success.
  float* data = new (std::nothrow) float[n > 0 ? n : 1];
  if (data != nullptr && n > 0) std::memcpy(data, values, n * sizeof(float));
  return data;
}

}  // namespace

extern "C" {

RaxErr RaxCharRecogCreateFromProtobuf(RaxCharRecognizer** recognizer, const char* data,
                                      int32_t size) {
  if (recognizer == nullptr || data == nullptr || size < 0) return BAD_ARGS;
  return NoThrow([&]() -> RaxErr {
    pb::Recognizer model;
    // The whole buffer must parse as one model; otherwise the call returns BAD_ARGS.
    if (!vl::utils::ParseWholeProtobufMessage(data, static_cast<size_t>(size), &model))
      return BAD_ARGS;
    // built owns the recogniser until everything succeeds; only then is it handed to the caller,
    // who frees it with RaxCharRecogDestroy.
    std::unique_ptr<RaxCharRecognizer> built(new (std::nothrow) RaxCharRecognizer);
    if (!built) return NO_MEMORY;
    // A failed build leaves its parts to the recogniser's destructor here.
    const RaxErr rc = built->Build(model, kAuxText);
    if (rc < 0) return rc;
    *recognizer = built.release();
    return NO_ERRORS;
  });
}

RaxErr RaxCharRecogDestroy(RaxCharRecognizer** recognizer) {
  if (recognizer == nullptr || *recognizer == nullptr) return BAD_ARGS;
  // The caller's pointer is cleared, so a second destroy through it returns BAD_ARGS instead of
  // deleting twice.
  delete *recognizer;
  *recognizer = nullptr;
  return NO_ERRORS;
}

RaxErr RaxCharRecogCreateSession(const RaxCharRecognizer* recognizer,
                                 RaxCharRecogSession** session) {
  if (recognizer == nullptr || session == nullptr) return BAD_ARGS;
  const RaxErr rc = NoThrow([&]() -> RaxErr {
    std::unique_ptr<RaxCharRecogSession> made(new (std::nothrow) RaxCharRecogSession);
    if (!made) return NO_MEMORY;
    made->recognizer = recognizer;
    // A recogniser without a feature engine leaves feature_session empty, which is also reported
    // as NO_MEMORY.
    if (recognizer->feature_engine)
      made->feature_session = recognizer->feature_engine->CreateSession();
    if (!made->feature_session) return NO_MEMORY;
    *session = made.release();
    return NO_ERRORS;
  });
  // Any failure means no session was made.
  return rc < 0 ? NO_MEMORY : rc;
}

RaxErr RaxCharRecogDestroySession(RaxCharRecogSession** session) {
  if (session == nullptr || *session == nullptr) return BAD_ARGS;
  delete *session;
  *session = nullptr;
  return NO_ERRORS;
}

RaxErr RaxCharRecogSessionBindImage(RaxCharRecogSession* session, const RaxImg* image) {
  if (image == nullptr || session == nullptr) return BAD_ARGS;
  if (!session->feature_session) return BAD_STATE;
  if (image->pScan0 == nullptr) return BAD_ARGS;
  return NoThrow([&] { return session->feature_session->BindImage(image); });
}

RaxErr RaxCharRecogSessionExtractAndVectorizeFeatures(RaxRecogFeaturesVector* features,
                                                      const RaxRect* rect,
                                                      RaxCharRecogSession* session) {
  // features->data must be null on entry, so a vector that still holds data is never overwritten;
  // it must first be freed with RaxRecogFreeFeaturesVector.
  if (session == nullptr || features == nullptr || features->data != nullptr || rect == nullptr)
    return BAD_ARGS;
  if (!session->feature_session || session->recognizer == nullptr) return BAD_STATE;
  return NoThrow([&]() -> RaxErr {
    std::vector<float> values;
    const RaxErr rc = session->feature_session->ComputeFeatures(
        rect, &values, session->recognizer->planar_features);
    if (rc < 0) return rc;
    // The size field is int32, so a longer result is refused.
    if (values.size() > static_cast<size_t>(INT32_MAX)) return INTERNAL_ERROR;
    features->data = CopyOut(values.data(), values.size());
    if (features->data == nullptr) return NO_MEMORY;
    features->size = static_cast<int32_t>(values.size());
    return NO_ERRORS;
  });
}

RaxErr RaxCharRecogSessionGetLayersInfo(RaxRecogMLPLayersInfo* info, RaxCharRecogSession* session) {
  if (session == nullptr || session->recognizer == nullptr) return BAD_ARGS;
  // As with feature vectors, info->layers must be null on entry so that an earlier result is not
  // overwritten.
  if (info == nullptr || info->layers != nullptr) return BAD_ARGS;
  const RaxCharRecognizer& r = *session->recognizer;
  RaxErr rc = CheckNetworks(r);
  if (rc < 0) return rc;
  return WithNetwork(r, [&](const auto& net) -> RaxErr {
    const int32_t count = net.LayersCount();
    // At least one entry is allocated, so a network without layers still yields a non-null array
    // with layers_count 0.
    RaxRecogMLPLayerInfo* layers = new (std::nothrow) RaxRecogMLPLayerInfo[count > 0 ? count : 1];
    if (layers == nullptr) return NO_MEMORY;
    for (int32_t i = 0; i < count; ++i) {
      RaxRecogMLPLayerInfo& e = layers[i];
      e.kind = net.LayerKind(i);
      e.input_size = net.LayerInputSize(i);
      e.output_size = net.LayerOutputSize(i);
      int32_t words[Perceptron::kDescriptionWords] = {};
      net.DescribeLayer(words, i);
      // Pointers listed in Describe's word order map each description word to its field.
      int32_t* fields[Perceptron::kDescriptionWords] = {
          &e.input_width, &e.input_height, &e.output_width, &e.output_height,
          &e.padding_x,   &e.padding_y,    &e.filter_width, &e.filter_height,
          &e.stride_x,    &e.stride_y,     &e.input_maps,   &e.output_maps};
      for (int k = 0; k < Perceptron::kDescriptionWords; ++k) *fields[k] = words[k];
    }
    info->layers = layers;
    info->layers_count = count;
    return NO_ERRORS;
  });
}

RaxErr RaxCharRecogSessionApplyLayersToFeaturesVector(RaxRecogFeaturesVector* output,
                                                      const RaxRecogFeaturesVector* input,
                                                      int32_t first, int32_t last,
                                                      RaxCharRecogSession* session, double scale) {
  if (session == nullptr || session->recognizer == nullptr) return BAD_ARGS;
  if (output == nullptr || output->data != nullptr || input == nullptr || input->data == nullptr)
    return BAD_ARGS;
  const RaxCharRecognizer& r = *session->recognizer;
  RaxErr rc = CheckNetworks(r);
  if (rc < 0) return rc;
  return NoThrow([&]() -> RaxErr {
    return WithNetwork(r, [&](const auto& net) -> RaxErr {
      // Callers pass 0 <= first <= last < layer count; anything else would
      // index past the layer list.
      if (first < 0 || last < first || last >= net.LayersCount()) return BAD_ARGS;
      // The input must hold exactly the input size of layer first.
      if (input->size != net.LayerInputSize(first)) return BAD_ARGS;
      const int32_t out_size = net.LayerOutputSize(last);
      // A negative size cannot be allocated, so it is reported as INTERNAL_ERROR.
      if (out_size < 0) return INTERNAL_ERROR;
      // output->data and size are set before the layers run, so after a later failure the caller
      // still owns this array and must free it.
      output->data = new (std::nothrow) float[out_size > 0 ? out_size : 1];
      if (output->data == nullptr) return NO_MEMORY;
      output->size = out_size;
      Eigen::VectorXf in(input->size);
      // An empty vector's data may be null, which memcpy must never see.
      if (input->size > 0)
        std::memcpy(in.data(), input->data, static_cast<size_t>(input->size) * sizeof(float));
      Eigen::VectorXf out;
      const int status = net.ApplyLayers(first, last, in, &out, scale);
      if (status < 0) return status;
      // The result must have the size that was allocated for it.
      if (out.size() != out_size) return INTERNAL_ERROR;
      if (out_size > 0)
        std::memcpy(output->data, out.data(), static_cast<size_t>(out_size) * sizeof(float));
      return NO_ERRORS;
    });
  });
}

int32_t RaxCharRecogSessionGetClassCount(const RaxCharRecogSession* session) {
  if (session == nullptr) return -1;
  return ClassCount(session->recognizer);
}

RaxErr RaxCharRecogSessionFeaturesVectorToOcrCell(RaxOcrCell* cell,
                                                  const RaxRecogFeaturesVector* vector,
                                                  RaxCharRecogSession* session) {
  if (session == nullptr || session->recognizer == nullptr) return BAD_ARGS;
  if (vector == nullptr || vector->data == nullptr || cell == nullptr) return BAD_ARGS;
  const RaxCharRecognizer& r = *session->recognizer;
  // The cell must have been allocated with the class count, and the vector must hold one value per
  // alphabet entry.
  if (!r.alphabet || cell->count != ClassCount(&r) || cell->variants == nullptr) return BAD_ARGS;
  if (vector->size < 0 || static_cast<size_t>(vector->size) != r.alphabet->text.size())
    return BAD_ARGS;
  FillCell(cell, vector->data, r.alphabet->text.size(), *r.alphabet);
  return NO_ERRORS;
}

RaxErr RaxCharRecogSessionRecognizeRect(RaxOcrCell* cell, RaxRect rect,
                                        RaxCharRecogSession* session, double scale) {
  if (cell == nullptr || session == nullptr || session->recognizer == nullptr) return BAD_ARGS;
  const RaxCharRecognizer& r = *session->recognizer;
  if (!r.alphabet || cell->count != ClassCount(&r) || cell->variants == nullptr) return BAD_ARGS;
  RaxErr rc = CheckNetworks(r);
  if (rc < 0) return rc;
  if (!session->feature_session) return BAD_STATE;
  return NoThrow([&]() -> RaxErr {
    std::vector<float> values;
    RaxErr status = session->feature_session->ComputeFeatures(&rect, &values, r.planar_features);
    if (status < 0) return status;
    // The features are copied into an Eigen vector; ApplyNetwork reads as many of them as the
    // first layer takes.
    Eigen::VectorXf in(static_cast<Eigen::Index>(values.size()));
    std::copy(values.begin(), values.end(), in.data());
    Eigen::VectorXf out;
    status = WithNetwork(r, [&](const auto& net) { return net.ApplyNetwork(in, &out, scale); });
    if (status < 0) return status;
    // The network must give one output per alphabet entry before FillCell indexes the class slots.
    if (static_cast<size_t>(out.size()) != r.alphabet->text.size()) return INTERNAL_ERROR;
    FillCell(cell, out.data(), r.alphabet->text.size(), *r.alphabet);
    return NO_ERRORS;
  });
}

}  // extern "C"

RaxErr RaxCharRecogSessionRunNetworkBatch(RaxCharRecogSession* session,
                                          const std::vector<float>& features,
                                          const std::vector<double>& scales,
                                          std::vector<float>* outputs) {
  if (session == nullptr || session->recognizer == nullptr || outputs == nullptr) return BAD_ARGS;
  const RaxCharRecognizer& r = *session->recognizer;
  RaxErr rc = CheckNetworks(r);
  if (rc < 0) return rc;
  // outputs is cleared before anything runs; after a failure it may still hold the results of
  // earlier inputs.
  outputs->clear();
  // The number of inputs is the number of scales, and features must split into that many equal
  // lengths. For example, 12 features and 3 scales give length 4, while 13 features and 3 scales
  // fail.
  const size_t count = scales.size();
  if (count == 0) return features.empty() ? NO_ERRORS : BAD_ARGS;
  const size_t length = features.size() / count;
  if (length * count != features.size()) return BAD_ARGS;
  return NoThrow([&]() -> RaxErr {
    // The floating-point network runs all inputs in one batch call.
    if (r.float_network) {
      const Perceptron::Network& net = *r.float_network;
      const int status =
          net.ApplyNetworkBatch(features.data(), static_cast<int64_t>(count),
                                static_cast<int64_t>(length), scales.data(), outputs);
      if (status < 0) return status;
      if (outputs->size() != count * r.alphabet->text.size()) return INTERNAL_ERROR;
      return NO_ERRORS;
    }
    // The fixed-point network reads one vector at a time.
    const PerceptronFixed16::Network& net = *r.fixed_network;
    // in is reused for every input; length was fixed above, so each copy fills it exactly.
    Eigen::VectorXf in(static_cast<Eigen::Index>(length)), out;
    for (size_t i = 0; i < count; ++i) {
      std::copy(features.begin() + i * length, features.begin() + (i + 1) * length, in.data());
      const int status = net.ApplyNetwork(in, &out, scales[i]);
      if (status < 0) return status;
      if (static_cast<size_t>(out.size()) != r.alphabet->text.size()) return INTERNAL_ERROR;
      // Each output is appended, so outputs ends with count results of alphabet size each, in
      // input order.
      outputs->insert(outputs->end(), out.data(), out.data() + out.size());
    }
    return NO_ERRORS;
  });
}

extern "C" {

RaxErr AllocRaxOcrCell(RaxOcrCell* cell, int32_t count) {
  if (cell == nullptr || count <= 0) return BAD_ARGS;
  // The trailing () value-initialises the variants, so codes and probabilities start at zero.
  cell->variants = new (std::nothrow) RaxOcrCellVariant[count]();
  if (cell->variants == nullptr) return NO_MEMORY;
  cell->count = count;
  return NO_ERRORS;
}

RaxErr FreeRaxOcrCell(const RaxOcrCell* cell) {
  if (cell == nullptr) return BAD_ARGS;
  // Only the array is freed; the cell's pointer and count are left unchanged, and the guard below
  // resets them.
  delete[] cell->variants;
  return NO_ERRORS;
}

RaxErr RaxRecogFreeFeaturesVector(RaxRecogFeaturesVector* vector) {
  if (vector == nullptr) return BAD_ARGS;
  // delete[] of null does nothing and the fields are reset, so freeing the same vector twice does
  // no harm.
  delete[] vector->data;
  vector->data = nullptr;
  vector->size = 0;
  return NO_ERRORS;
}

}  // extern "C"

// An overload under the features-vector name for layers info, chosen by argument type. It frees
// the array from RaxCharRecogSessionGetLayersInfo and resets the fields.
RaxErr RaxRecogFreeFeaturesVector(RaxRecogMLPLayersInfo* info) {
  if (info == nullptr) return BAD_ARGS;
  delete[] info->layers;
  info->layers = nullptr;
  info->layers_count = 0;
  return NO_ERRORS;
}

RaxOcrCellGuard::~RaxOcrCellGuard() {
  // A guard without a cell does nothing; otherwise the cell is reset after freeing so it cannot be
  // freed again.
  if (cell_ == nullptr) return;
  FreeRaxOcrCell(cell_);
  cell_->variants = nullptr;
  cell_->count = 0;
}

// Both guards rely on the free functions returning BAD_ARGS for a null pointer and resetting the
// fields they free.
RaxRecogFeaturesVectorGuard::~RaxRecogFeaturesVectorGuard() { RaxRecogFreeFeaturesVector(vector_); }

RaxRecogMLPLayersInfoGuard::~RaxRecogMLPLayersInfoGuard() {
  RaxRecogFreeFeaturesVector(layers_info_);
}
