// The character recogniser behind the C interface: its parts, how a parsed
// model becomes one, and the class map of its alphabet. Callers outside the
// module use charrec/rax_char_recog.h; this header is for the interface's
// implementation and for tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "charrec/features.h"
#include "charrec/fixed_network.h"
#include "charrec/network.h"
#include "charrec/rax_char_recog.h"
#include "charrec/recognizer.pb.h"

// The alphabet of a model and its class map. Class i (network output i)
// carries UTF-16 unit text[i]; units that occur several times share one
// variant slot, slots numbered in the order units first occur.
class RecognizerAlphabet {
 public:
  // Decodes strict UTF-8 (no overlong forms, surrogates, values above
  // U+10FFFF, truncated sequences or stray continuation bytes; a character
  // above U+FFFF becomes two units, two classes) and builds the class map.
  // BAD_ARGS for text that does not decode (the alphabet is then unusable).
  RaxErr SetAlphabet(const std::string& utf8);

  std::vector<uint16_t> text;
  std::vector<int32_t> class_slots;  // the variant slot of each class
  int32_t slot_count = -1;           // distinct units; -1 before SetAlphabet
};

// A recogniser: built once, never changed afterwards. Exactly one of the
// two networks exists after a successful build.
struct RaxCharRecognizer {
  RaxCharRecognizer() = default;
  // Destroys the alphabet, the fixed-point network, the floating-point
  // network and the feature engine, in that order.
  ~RaxCharRecognizer();
  RaxCharRecognizer(const RaxCharRecognizer&) = delete;
  RaxCharRecognizer& operator=(const RaxCharRecognizer&) = delete;

  // Fills a new recogniser from a parsed model: the feature engine, the
  // network chosen by use_fixed_point, the alphabet, the features layout,
  // then the checks that tie them together (features length = network
  // input size, alphabet length = network output size). `aux` is handed to
  // the network build unchanged. BAD_ARGS for a model that does not fit;
  // INTERNAL_ERROR when no network exists; the network build's status. On
  // failure what was built stays for the destructor.
  RaxErr Build(const pb::Recognizer& model, const std::string& aux);

  std::unique_ptr<FeatureComputingEngineInterface> feature_engine;
  std::unique_ptr<Perceptron::Network> float_network;
  std::unique_ptr<PerceptronFixed16::Network> fixed_network;
  std::unique_ptr<RecognizerAlphabet> alphabet;
  int32_t planar_features = 0;  // the layout flag of every feature computation
};

// A session: its recogniser (not owned) and one feature session (owned).
struct RaxCharRecogSession {
  const RaxCharRecognizer* recognizer = nullptr;
  std::unique_ptr<FeatureComputingSessionInterface> feature_session;
};
