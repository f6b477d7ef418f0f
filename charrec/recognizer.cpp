// Assembly of a recogniser from a parsed model and the alphabet's class map.
#include "charrec/recognizer.h"

#include <map>
#include <new>
#include <stdexcept>

#include "foundation/text_encoding.h"

// Every field is reset before decoding, so a failed decode leaves text and class_slots empty and
// slot_count at -1. An allocation failure is rethrown, while any other exception from the decoder
// becomes BAD_ARGS.
RaxErr RecognizerAlphabet::SetAlphabet(const std::string& utf8) {
  text.clear();
  class_slots.clear();
  slot_count = -1;
  try {
    text = Utf8ToUtf16(utf8);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    text.clear();
    return BAD_ARGS;
  }
  // Slots are numbered by first occurrence. For the text "aba", class_slots is [0, 1, 0] and
  // slot_count is 2, so both classes for "a" map to slot 0.
  std::map<uint16_t, int32_t> slots;
  int32_t next = 0;
  class_slots.reserve(text.size());
  for (uint16_t unit : text) {
    auto found = slots.find(unit);
    if (found == slots.end()) found = slots.emplace(unit, next++).first;
    class_slots.push_back(found->second);
  }
  slot_count = next;
  return NO_ERRORS;
}

// The members are reset explicitly so they are destroyed in this order rather than in reverse
// declaration order.
RaxCharRecognizer::~RaxCharRecognizer() {
  alphabet.reset();
  fixed_network.reset();
  float_network.reset();
  feature_engine.reset();
}

RaxErr RaxCharRecognizer::Build(const pb::Recognizer& model, const std::string& aux) {
  if (!model.has_feature_extractor()) return BAD_ARGS;
  feature_engine = CreateFeatureComputingEngine(model.feature_extractor());
  if (!feature_engine) return BAD_ARGS;

  int64_t input_size = -1, output_size = -1;
  if (model.use_fixed_point()) {
    fixed_network = std::make_unique<PerceptronFixed16::Network>();
    const int rc = fixed_network->Build(model, aux);
    // A failed network build returns its status at once and leaves the partly built network for
    // the destructor.
    if (rc < 0) return rc;
  } else {
    float_network = std::make_unique<Perceptron::Network>();
    const int rc = float_network->Build(model, aux);
    if (rc < 0) return rc;
  }

  if (!model.has_alphabet()) return BAD_ARGS;
  alphabet = std::make_unique<RecognizerAlphabet>();
  RaxErr rc = alphabet->SetAlphabet(model.alphabet());
  if (rc < 0) return rc;

  planar_features = 0;
  // If the field is absent or 1, the layout is interleaved (0). If it is 0, the layout is planar
  // (1). Any other value is BAD_ARGS, so a layout of 2 makes the build fail.
  if (model.has_features_layout() && model.features_layout() != 1) {
    if (model.features_layout() != 0) return BAD_ARGS;
    planar_features = 1;
  }

  RaxImg proto{};
  feature_engine->GetFeaturesPrototype(&proto);
  // The product is taken in 64 bits so a large prototype cannot overflow before the comparison.
  // For example, a 16×16×1 prototype gives 256, which must equal the network's input size.
  const int64_t n = int64_t{proto.width} * proto.height * proto.channels;

  if (fixed_network) {
    input_size = fixed_network->input_size;
    output_size = fixed_network->output_size;
  } else if (float_network) {
    input_size = float_network->input_size;
    output_size = float_network->output_size;
  } else {
    // This is reached only if neither network pointer is set.
    return INTERNAL_ERROR;
  }
  if (n != input_size || static_cast<int64_t>(alphabet->text.size()) != output_size)
    return BAD_ARGS;
  return NO_ERRORS;
}
