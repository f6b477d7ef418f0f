// The C++ side of the MRZ character model's training: it turns rendered
// character cells into feature vectors through the project's own recogniser
// (so training sees exactly what the engine feeds the network), writes the
// trained weights as a pb::Recognizer, and reads cells back through the
// finished model.
//
//   zv_mrz_charset_tool features <cells.bin> <features.bin>
//   zv_mrz_charset_tool export <weights.bin> <model.pb> [--half]
//   zv_mrz_charset_tool eval <model.pb> <cells.bin>
//   zv_mrz_charset_tool weights <model.pb> <weights.bin>
//
// cells.bin: "ZVC1", uint32 count, then per cell uint16 width, uint16
// height, uint8 class (index into kAlphabet), width x height grey bytes.
// features.bin: "ZVF1", uint32 count, uint32 size, count x size float32,
// then count class bytes.
// weights.bin: "ZVW1", uint32 layers, then per dense layer uint32 rows
// (outputs), uint32 cols (inputs), rows x cols float32 row by row, rows
// float32 biases. Every layer but the last is followed by a ReLU, the last
// by a softmax. `weights` writes a model's dense layers back in that form
// (16-bit weights as the recogniser reads them), so that training can start
// from a shipped model.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "charrec/rax_char_recog.h"
#include "charrec/recognizer.pb.h"
#include "image/convert/half.h"
#include "image/core/rax_image.h"
#include "image/warp/image_utils.h"
#include "mrz/engine/zone_line_recognition.h"

namespace {

// Slot order of the model's outputs; "output_pins" of the bundle repeats it.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789<";
// A command-line tool with four modes, chosen in main. "features" runs grey character cells
// through the recogniser under a zero-weight probe model and writes one feature vector per cell.
// "export" builds a pb::Recognizer from a weights file and writes it only after the recogniser has
// loaded it. "weights" turns a model's dense layers back into that weights file. "eval" classifies
// cells and prints per-class accuracy, confusions and time per cell. Every file is read and
// written whole through ReadFile/WriteFile and the raw Take/Put helpers, and every pass through
// the network goes through the Recogniser class.
constexpr int kClasses = sizeof(kAlphabet) - 1;
constexpr int kGridX = 16;
constexpr int kGridY = 20;
// The engine's contrast stretch of every character image (bundle's
// "autocontrast_satur_black" / "autocontrast_satur_white").
constexpr double kSaturBlack = 0.02;
constexpr double kSaturWhite = 0.25;

// One character image: label indexes kAlphabet, and pixels holds width x height grey bytes, row by
// row with no padding.
struct Cell {
  int width = 0;
  int height = 0;
  int label = 0;
  std::vector<uint8_t> pixels;
};

// Reads the whole file into memory and throws if it cannot be opened.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates or truncates the file; the stream is checked only after the write, so a failed open also
// ends as "cannot write".
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Copies sizeof(T) raw bytes at *at in host byte order and advances *at; it throws before reading
// past the end, leaving *at unchanged.
template <typename T>
T Take(const std::string& bytes, size_t* at) {
  T v;
  if (*at + sizeof(T) > bytes.size()) throw std::runtime_error("truncated file");
  std::memcpy(&v, bytes.data() + *at, sizeof(T));
  *at += sizeof(T);
  return v;
}

// Appends the raw bytes of v in host byte order, the mirror of Take.
template <typename T>
void Put(std::string* bytes, T v) {
  bytes->append(reinterpret_cast<const char*>(&v), sizeof(T));
}

std::vector<Cell> ReadCells(const std::string& path) {
  const std::string bytes = ReadFile(path);
  // A file shorter than four bytes also fails this comparison and is rejected.
  if (bytes.compare(0, 4, "ZVC1") != 0) throw std::runtime_error("not a cells file: " + path);
  size_t at = 4;
  const uint32_t count = Take<uint32_t>(bytes, &at);
  std::vector<Cell> cells(count);
  for (Cell& c : cells) {
    c.width = Take<uint16_t>(bytes, &at);
    c.height = Take<uint16_t>(bytes, &at);
    c.label = Take<uint8_t>(bytes, &at);
    const size_t n = static_cast<size_t>(c.width) * c.height;
    // Checks that the cell's pixels lie inside the file before copying them.
    if (at + n > bytes.size()) throw std::runtime_error("truncated cells file");
    c.pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
  return cells;
}

// Used by both Features and Export, so the training features and the exported model share one
// extractor setup: a 16 x 20 grid, no presmoothing, scaled resize and two extra inputs.
void SetFeatureExtractor(pb::Recognizer* m) {
  auto* fe = m->mutable_feature_extractor();
  fe->set_type(pb::Recognizer_FeatureExtractor_Type_FeatureComputingEngine_GVPN);
  fe->set_grid_size_x(kGridX);
  fe->set_grid_size_y(kGridY);
  fe->set_presmoothing_sigma_x(0);
  fe->set_presmoothing_sigma_y(0);
  fe->set_resize_method(pb::Recognizer_FeatureExtractor_ResizeMethod_RM_SCALE);
  fe->set_additional_in(2);
  fe->set_layer_to_add(0);
  m->set_alphabet(kAlphabet);
}

// 16 x 20 = 320 grid values plus 2, that is 322; Features checks every extracted vector against
// this size.
constexpr int kFeatureSize = kGridX * kGridY + 2;

class Recogniser {
 public:
  // Loads the serialised model and opens one session on it, throwing if either step fails.
  explicit Recogniser(const std::string& model) {
    if (RaxCharRecogCreateFromProtobuf(&recogniser_, model.data(),
                                       static_cast<int32_t>(model.size())) < 0)
      throw std::runtime_error("the model does not load");
    if (RaxCharRecogCreateSession(recogniser_, &session_) < 0)
      throw std::runtime_error("no session");
  }
  // The session is destroyed before the recogniser it was created from.
  ~Recogniser() {
    RaxCharRecogDestroySession(&session_);
    RaxCharRecogDestroy(&recogniser_);
  }
  Recogniser(const Recogniser&) = delete;
  Recogniser& operator=(const Recogniser&) = delete;

  // Binds the cell as the engine reads a character rectangle: contrast
  // stretched (kept unstretched when it cannot be), then grey / 255.
  void Bind(const Cell& c) {
    RaxImg grey{}, stretched{}, real{};
    // The guards free all three images on every exit from Bind, thrown exceptions included.
    RaxImgGuard g1(&grey), g2(&stretched), g3(&real);
    if (NewRaxImagePrototype(&grey, c.width, c.height, 1, TYP_UINT8) < 0)
      throw std::runtime_error("allocation");
    // Copies row by row, because grey.stride may be larger than the packed width of the cell.
    for (int y = 0; y < c.height; ++y)
      std::memcpy(grey.pScan0 + static_cast<int64_t>(y) * grey.stride,
                  c.pixels.data() + static_cast<size_t>(y) * c.width, c.width);
    const RaxImg* current = &grey;
    if (CloneRaxImagePrototype(&stretched, &grey) < 0) throw std::runtime_error("allocation");
    // A result of 0 means the stretch worked, and only then does the stretched copy replace the
    // original grey image.
    if (MRZCORE::StretchContrast(&stretched, &grey, kSaturBlack, kSaturWhite) == 0)
      current = &stretched;
    if (vl::utils::ConvertImageToFloat(&real, current) < 0)
      throw std::runtime_error("conversion");
    if (RaxCharRecogSessionBindImage(session_, &real) < 0) throw std::runtime_error("bind");
  }

  // Binds the cell, extracts features over the whole cell rectangle and copies them out before the
  // guard frees the vector.
  std::vector<float> Features(const Cell& c) {
    Bind(c);
    RaxRecogFeaturesVector v{};
    RaxRecogFeaturesVectorGuard guard(&v);
    const RaxRect rect{0, 0, c.width, c.height};
    if (RaxCharRecogSessionExtractAndVectorizeFeatures(&v, &rect, session_) < 0)
      throw std::runtime_error("feature extraction");
    return std::vector<float>(v.data, v.data + v.size);
  }

  // The best class of the cell, through the whole model.
  int Classify(const Cell& c) {
    Bind(c);
    RaxOcrCell cell{};
    // The cell is given room for one variant per class of the session.
    if (AllocRaxOcrCell(&cell, RaxCharRecogSessionGetClassCount(session_)) < 0)
      throw std::runtime_error("allocation");
    const RaxErr rc = RaxCharRecogSessionRecognizeRect(&cell, RaxRect{0, 0, c.width, c.height},
                                                       session_, 1.0);
    // Keeps the most probable variant; on a tie the earlier one stays. When recognition failed,
    // the loop does not run.
    int best = -1;
    for (int i = 0; rc >= 0 && i < cell.count; ++i)
      if (best < 0 || cell.variants[i].probability > cell.variants[best].probability) best = i;
    const int code = best < 0 ? -1 : cell.variants[best].code;
    // The cell is freed before a recognition error is thrown, so nothing leaks on that path.
    FreeRaxOcrCell(&cell);
    if (rc < 0) throw std::runtime_error("recognition");
    // Maps the returned character code back to its kAlphabet index; a code outside the alphabet,
    // or no variant at all, gives -1.
    const char* p = code < 0 ? nullptr : std::strchr(kAlphabet, code);
    return p ? static_cast<int>(p - kAlphabet) : -1;
  }

 private:
  RaxCharRecognizer* recogniser_ = nullptr;
  RaxCharRecogSession* session_ = nullptr;
};

// Only extraction is used here, so the probe layer's weights and biases are all zero. The output
// holds a header, every vector in cell order, and then one label byte per cell.
int Features(const std::string& cells_path, const std::string& out_path) {
  // Features need a loadable model: the extractor and one dense layer.
  pb::Recognizer m;
  SetFeatureExtractor(&m);
  auto* l = m.add_layers();
  l->set_name("probe");
  l->set_type(pb::Recognizer_NeuralNetworkLayer_Type_FULLY_CONNECTED);
  l->mutable_weights_shape()->set_width(kFeatureSize);
  l->mutable_weights_shape()->set_height(kClasses);
  // 322 x 37 = 11914 zero weights, row by row for 37 outputs.
  for (int i = 0; i < kFeatureSize * kClasses; ++i) l->add_weights(0.0f);
  for (int i = 0; i < kClasses; ++i) l->add_biases(0.0f);
  Recogniser r(m.SerializeAsString());
  const std::vector<Cell> cells = ReadCells(cells_path);
  std::string out = "ZVF1";
  Put<uint32_t>(&out, static_cast<uint32_t>(cells.size()));
  Put<uint32_t>(&out, kFeatureSize);
  for (const Cell& c : cells) {
    const std::vector<float> f = r.Features(c);
    if (f.size() != static_cast<size_t>(kFeatureSize)) throw std::runtime_error("feature size");
    out.append(reinterpret_cast<const char*>(f.data()), f.size() * sizeof(float));
  }
  // Labels follow the whole block of vectors, in the same order as the cells.
  for (const Cell& c : cells) out.push_back(static_cast<char>(c.label));
  WriteFile(out_path, out);
  std::printf("%zu cells, %d features each\n", cells.size(), kFeatureSize);
  return 0;
}

// IEEE binary16 of a float, round to nearest even (the weights are small,
// normal numbers; subnormals and overflow are handled anyway).
uint16_t ToHalf(float f) {
  uint32_t x;
  std::memcpy(&x, &f, 4);
  const uint32_t sign = (x >> 16) & 0x8000u;
  // Rebiases the exponent from float's 127 to half's 15; for 1.0f, x = 0x3f800000 gives exp = 15
  // and mant = 0, so the result is 15 << 10 = 0x3c00.
  int32_t exp = static_cast<int32_t>((x >> 23) & 0xff) - 127 + 15;
  uint32_t mant = x & 0x7fffffu;
  // Exponents too large for half become signed infinity.
  if (exp >= 31) return static_cast<uint16_t>(sign | 0x7c00u);
  // Below the normal range the hidden bit is restored and the mantissa is shifted into a
  // subnormal. At exp = 0 the shift is 14, and values with exp < -10 flush to signed zero.
  if (exp <= 0) {
    if (exp < -10) return static_cast<uint16_t>(sign);
    mant |= 0x800000u;
    const uint32_t shift = static_cast<uint32_t>(14 - exp);
    uint32_t h = mant >> shift;
    const uint32_t rest = mant & ((1u << shift) - 1), half = 1u << (shift - 1);
    if (rest > half || (rest == half && (h & 1))) ++h;
    return static_cast<uint16_t>(sign | h);
  }
  // Keeps the top 10 mantissa bits. The 13 dropped bits are rounded at 0x1000, which is exactly
  // half. A carry from ++h may spill into the exponent, so 0x7bff rounds up to 0x7c00, which is
  // infinity.
  uint32_t h = (static_cast<uint32_t>(exp) << 10) | (mant >> 13);
  const uint32_t rest = mant & 0x1fffu;
  if (rest > 0x1000u || (rest == 0x1000u && (h & 1))) ++h;
  return static_cast<uint16_t>(sign | h);
}

// Each dense layer k is written as "dense<k>" and followed by a NEURON layer: "relu<k>" with a
// rectifier, or "softmax" for the last one.
int Export(const std::string& weights_path, const std::string& model_path, bool half) {
  const std::string bytes = ReadFile(weights_path);
  if (bytes.compare(0, 4, "ZVW1") != 0) throw std::runtime_error("not a weights file");
  size_t at = 4;
  const uint32_t layers = Take<uint32_t>(bytes, &at);
  pb::Recognizer m;
  SetFeatureExtractor(&m);
  for (uint32_t k = 0; k < layers; ++k) {
    const uint32_t rows = Take<uint32_t>(bytes, &at), cols = Take<uint32_t>(bytes, &at);
    auto* l = m.add_layers();
    l->set_name("dense" + std::to_string(k + 1));
    l->set_type(pb::Recognizer_NeuralNetworkLayer_Type_FULLY_CONNECTED);
    l->mutable_weights_shape()->set_width(static_cast<int32_t>(cols));
    l->mutable_weights_shape()->set_height(static_cast<int32_t>(rows));
    std::string halves;
    // The 64-bit product keeps rows x cols from overflowing 32 bits.
    for (uint64_t i = 0; i < uint64_t{rows} * cols; ++i) {
      const float w = Take<float>(bytes, &at);
      if (half)
        Put<uint16_t>(&halves, ToHalf(w));
      else
        l->add_weights(w);
    }
    // With --half, the float weight list stays empty and the weights go into weights_half as two
    // bytes each, in host order.
    if (half) l->set_weights_half(halves);
    for (uint32_t i = 0; i < rows; ++i) l->add_biases(Take<float>(bytes, &at));
    auto* a = m.add_layers();
    const bool last = k + 1 == layers;
    a->set_name(last ? "softmax" : "relu" + std::to_string(k + 1));
    a->set_type(pb::Recognizer_NeuralNetworkLayer_Type_NEURON);
    a->set_activation(last ? pb::Recognizer_NeuralNetworkLayer_Activation_ACTIVATION_SOFTMAX
                           : pb::Recognizer_NeuralNetworkLayer_Activation_ACTIVATION_RECTIFIER);
  }
  const std::string out = m.SerializeAsString();
  Recogniser check(out);  // refuse to write a model the recogniser rejects
  WriteFile(model_path, out);
  std::printf("model: %zu bytes, %u dense layers, %s weights\n", out.size(), layers,
              half ? "16-bit" : "32-bit");
  return 0;
}

// Skips every layer that is not fully connected, so activation layers are dropped and only dense
// layers are counted. A layer must hold at least rows x cols weights and exactly rows biases; any
// weights beyond the shape are ignored.
int Weights(const std::string& model_path, const std::string& weights_path) {
  pb::Recognizer m;
  if (!m.ParseFromString(ReadFile(model_path))) throw std::runtime_error("not a model");
  std::string out = "ZVW1";
  uint32_t layers = 0;
  std::string body;
  for (const auto& l : m.layers()) {
    if (l.type() != pb::Recognizer_NeuralNetworkLayer_Type_FULLY_CONNECTED) continue;
    const uint32_t rows = static_cast<uint32_t>(l.weights_shape().height());
    const uint32_t cols = static_cast<uint32_t>(l.weights_shape().width());
    const uint64_t count = uint64_t{rows} * cols;
    const bool halves = l.has_weights_half();
    if ((halves ? l.weights_half().size() / 2 : static_cast<size_t>(l.weights_size())) < count ||
        static_cast<uint32_t>(l.biases_size()) != rows)
      throw std::runtime_error("layer " + l.name() + " does not fill its shape");
    Put<uint32_t>(&body, rows);
    Put<uint32_t>(&body, cols);
    for (uint64_t i = 0; i < count; ++i) {
      rax::half_t h{0};
      // Each half weight is read from its two-byte slot at offset 2 x i.
      if (halves) std::memcpy(&h.bits, l.weights_half().data() + 2 * i, sizeof h.bits);
      Put<float>(&body, halves ? rax::HalfToFloat(h) : l.weights(static_cast<int>(i)));
    }
    for (const float b : l.biases()) Put<float>(&body, b);
    ++layers;
  }
  // The layer count is known only after the loop, so the body is built apart and written after the
  // header.
  Put<uint32_t>(&out, layers);
  WriteFile(weights_path, out + body);
  std::printf("weights: %u dense layers\n", layers);
  return 0;
}

// Each row of confused has one more column, kClasses, for results outside the alphabet, printed as
// '?'. The timing covers binding and classifying every cell but not loading the model or reading
// the cells.
int Eval(const std::string& model_path, const std::string& cells_path) {
  Recogniser r(ReadFile(model_path));
  const std::vector<Cell> cells = ReadCells(cells_path);
  std::vector<int> seen(kClasses, 0), right(kClasses, 0);
  std::vector<std::vector<int>> confused(kClasses, std::vector<int>(kClasses + 1, 0));
  const auto start = std::chrono::steady_clock::now();
  for (const Cell& c : cells) {
    const int got = r.Classify(c);
    ++seen[c.label];
    if (got == c.label) ++right[c.label];
    ++confused[c.label][got < 0 ? kClasses : got];
  }
  const double us = std::chrono::duration<double, std::micro>(
                        std::chrono::steady_clock::now() - start).count();
  int total = 0, correct = 0;
  for (int k = 0; k < kClasses; ++k) {
    total += seen[k];
    correct += right[k];
    // A class with no cells prints 0.00 % rather than dividing by zero.
    std::printf("%c %6.2f %%  (%d/%d)", kAlphabet[k], seen[k] ? 100.0 * right[k] / seen[k] : 0.0,
                right[k], seen[k]);
    for (int j = 0; j <= kClasses; ++j)
      if (j != k && confused[k][j] > 0)
        std::printf("  ->%c:%d", j < kClasses ? kAlphabet[j] : '?', confused[k][j]);
    std::printf("\n");
  }
  std::printf("all %.2f %% (%d/%d), %.1f us per cell\n", total ? 100.0 * correct / total : 0.0,
              correct, total, cells.empty() ? 0.0 : us / static_cast<double>(cells.size()));
  return 0;
}

}  // namespace

// Returns 0 when a mode succeeds, 2 for a usage error and 1 when any std::exception escapes. A
// fifth export argument other than "--half" leaves the weights at 32 bits.
int main(int argc, char** argv) {
  try {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "features" && argc == 4) return Features(argv[2], argv[3]);
    if (mode == "export" && (argc == 4 || argc == 5))
      return Export(argv[2], argv[3], argc == 5 && std::string(argv[4]) == "--half");
    if (mode == "eval" && argc == 4) return Eval(argv[2], argv[3]);
    if (mode == "weights" && argc == 4) return Weights(argv[2], argv[3]);
    std::fprintf(stderr,
                 "usage: %s features <cells.bin> <features.bin>\n"
                 "       %s export <weights.bin> <model.pb> [--half]\n"
                 "       %s eval <model.pb> <cells.bin>\n"
                 "       %s weights <model.pb> <weights.bin>\n",
                 argv[0], argv[0], argv[0], argv[0]);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
