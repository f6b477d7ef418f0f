/*
 * Builds LSTM layers from weights stored as JSON text and runs them over a sequence.
 * ReadMatrixText, ReadActivationName and ReadLstmGate turn string nodes into matrices, activations
 * and gates. LayerLSTM::InitFromJson reads one direction, checks every matrix against num_inputs
 * and num_units, and packs the four gates side by side into w_in_all, w_hid_all and b_all, which
 * Forward uses for all its products. LayerBidirectionalLSTM parses the JSON held in its message's
 * name into two such LSTMs, runs both on the same input and joins their outputs step by step.
 */
#include "charrec/lstm.h"

#include <limits>
#include <sstream>
#include <stdexcept>

#include "charrec/detail/layer_checks.h"
#include "foundation/yajl_node.h"

namespace Perceptron {
namespace {

bool HasShape(const Matrix& m, int64_t rows, int64_t cols) {
  return m.rows() == rows && m.cols() == cols;
}

// A gate fits when its input weights are inputs x units, its recurrent weights units x units, and
// its bias and any peephole weights one row of units.
bool GateFits(const LstmGate& g, int64_t inputs, int64_t units) {
  return HasShape(g.w_in, inputs, units) && HasShape(g.w_hid, units, units) &&
         HasShape(g.b, 1, units) && (!g.has_w_cell || HasShape(g.w_cell, 1, units));
}

}  // namespace

int ReadMatrixText(const vl::yajl::Node& node, Matrix* matrix, bool vector_form) {
  std::istringstream in(node.GetString());
  // rows stays 1 in vector form, where the text gives only the column count.
  int64_t rows = 1;
  int64_t cols = 0;
  if (!vector_form) in >> rows;
  in >> cols;
  // A shape that does not read, or is negative, is bad text: without the
  // check an empty text would silently give an empty matrix.
  if (in.fail() || rows < 0 || cols < 0) return -7;
  // Caps the element count at INT32_MAX / 4, so an oversized declared shape fails before resize
  // allocates anything.
  if (rows * cols > std::numeric_limits<int32_t>::max() / 4) return -7;
  // The matrix is resized before any number is read, so after a failure it keeps the new shape
  // with partly read values.
  matrix->resize(rows, cols);
  float* out = matrix->data();
  // Values fill the row-major storage in order, so the text 2 3 a b c d e f gives the rows a b c
  // and d e f.
  for (int64_t k = 0; k < rows * cols; ++k) {
    // Too few numbers fail here instead of leaving weights uninitialised.
    if (!(in >> out[k])) return -7;
  }
  // Nothing may follow the last number, not even white space: reading it
  // must have reached the end of the text.
  return in.eof() ? 0 : -7;
}

int ReadActivationName(const vl::yajl::Node& node, Activation* activation) {
  const std::string text = node.GetString();
  if (text == "tanh") {
    activation->kind = kActTanh;
  } else if (text == "identity") {
    activation->kind = kActIdentity;
  } else if (text == "sigmoid") {
    activation->kind = kActSigmoid;
  } else {
    return -1;
  }
  return 0;
}

int ReadLstmGate(const vl::yajl::Node& node, LstmGate* gate) {
  // Fields are read in a fixed order and the first failing status is returned, which leaves the
  // gate partly filled.
  int status = ReadMatrixText(node["w_in"], &gate->w_in, false);
  if (status < 0) return status;
  status = ReadMatrixText(node["w_hid"], &gate->w_hid, false);
  if (status < 0) return status;
  status = ReadMatrixText(node["b"], &gate->b, true);
  if (status < 0) return status;
  // has_w_cell is set only once the peephole matrix has read, so a gate without w_cell keeps false
  // and an empty matrix.
  if (node.HasChild("w_cell")) {
    status = ReadMatrixText(node["w_cell"], &gate->w_cell, true);
    if (status < 0) return status;
    gate->has_w_cell = true;
  }
  return ReadActivationName(node["nonlinearity"], &gate->nonlinearity);
}

int LayerLSTM::Init(const LayerMessage& layer, const std::string& /*aux*/) {
  if (!layer.has_name()) return -1;
  name = layer.name();
  return -3;
}

int LayerLSTM::InitFromJson(const vl::yajl::Node& node) {
  name = node["name"].GetString();
  // sequence_length sets both heights: each step is one row of num_inputs values in and one row of
  // num_units values out.
  input_height = node["sequence_length"].GetInt();
  input_width = node["num_inputs"].GetInt();
  output_height = node["sequence_length"].GetInt();
  output_width = num_units = node["num_units"].GetInt();
  backwards = node["backwards"].GetBool();
  input_maps = output_maps = 1;
  int status = ReadLstmGate(node["in_gate"], &in_gate);
  if (status < 0) return status;
  status = ReadLstmGate(node["forget_gate"], &forget_gate);
  if (status < 0) return status;
  status = ReadLstmGate(node["cell_gate"], &cell_gate);
  if (status < 0) return status;
  status = ReadLstmGate(node["out_gate"], &out_gate);
  if (status < 0) return status;
  status = ReadMatrixText(node["cell_init"], &cell_init, false);
  if (status < 0) return status;
  status = ReadMatrixText(node["hid_init"], &hid_init, false);
  if (status < 0) return status;
  status = ReadActivationName(node["nonlinearity_out"], &nonlinearity_out);
  if (status < 0) return status;

  // The forward pass indexes every matrix by these sizes, so a model whose
  // matrices do not have them is refused here.
  const int64_t units = num_units;
  const int64_t inputs = input_width;
  if (units < 0 || inputs < 0 || input_height < 0) return -7;
  // Both the input (T x N values) and the gate pre-activations (T x 4U) must fit in int32; for
  // example, T 100 and U 256 need 102400.
  if (static_cast<int64_t>(input_height) * inputs > INT32_MAX ||
      static_cast<int64_t>(input_height) * units * 4 > INT32_MAX)
    return -7;
  for (const LstmGate* g : {&in_gate, &forget_gate, &cell_gate, &out_gate})
    if (!GateFits(*g, inputs, units)) return -7;
  if (!HasShape(cell_init, 1, units) || !HasShape(hid_init, 1, units)) return -7;

  w_in_all.resize(inputs, 4 * units);
  w_hid_all.resize(units, 4 * units);
  b_all.resize(1, 4 * units);
  // Eigen's comma initialiser places the blocks from left to right. For U 2, columns 0-1 hold the
  // in gate, 2-3 forget, 4-5 cell and 6-7 out, which is the order Forward's segments expect.
  w_in_all << in_gate.w_in, forget_gate.w_in, cell_gate.w_in, out_gate.w_in;
  w_hid_all << in_gate.w_hid, forget_gate.w_hid, cell_gate.w_hid, out_gate.w_hid;
  b_all << in_gate.b, forget_gate.b, cell_gate.b, out_gate.b;
  return 0;
}

int32_t LayerLSTM::InputSize() const { return input_height * input_width; }

int32_t LayerLSTM::OutputSize() const { return output_height * output_width; }

int LayerLSTM::Forward(Vector* vector, double /*scale*/) const {
  if (!vector || vector->size() != InputSize()) return -1;
  const int64_t T = input_height;
  const int64_t N = input_width;
  const int64_t U = num_units;
  using RowVector = Eigen::Matrix<float, 1, Eigen::Dynamic>;

  // Because Matrix is row-major, row t of this view holds step t's N input values.
  const Eigen::Map<const Matrix> x(vector->data(), T, N);
  // The input part of every gate for every step, plus the bias on each row, is computed at once;
  // only the recurrent part stays inside the loop.
  Matrix z = x * w_in_all;
  z.rowwise() += b_all.row(0);

  // The peephole terms follow the input gate's flag, as the models were
  // trained; a gate that has no peephole weights of its own gets none.
  const bool peephole = in_gate.has_w_cell;
  const bool peep_forget = peephole && forget_gate.has_w_cell;
  const bool peep_out = peephole && out_gate.has_w_cell;

  RowVector h = hid_init.row(0);
  RowVector c = cell_init.row(0);
  RowVector g(4 * U);
  RowVector n(U);
  Matrix out(T, U);
  for (int64_t s = 0; s < T; ++s) {
    // A backward LSTM visits steps from last to first but stores each result at its own step t, so
    // the output keeps the input's time order.
    const int64_t t = backwards ? T - 1 - s : s;
    g.noalias() = h * w_hid_all;
    g += z.row(t);
    // The four segments are views into g, so the activations below change g in place.
    auto i = g.segment(0, U);
    auto f = g.segment(U, U);
    auto k = g.segment(2 * U, U);
    auto o = g.segment(3 * U, U);
    // The in and forget peepholes use the previous cell state, while the out peephole below uses
    // the updated one.
    if (peephole) i += c.cwiseProduct(in_gate.w_cell.row(0));
    if (peep_forget) f += c.cwiseProduct(forget_gate.w_cell.row(0));
    in_gate.nonlinearity.Apply(i.data(), U, 0.0);
    forget_gate.nonlinearity.Apply(f.data(), U, 0.0);
    cell_gate.nonlinearity.Apply(k.data(), U, 0.0);
    c = f.cwiseProduct(c) + i.cwiseProduct(k);
    if (peep_out) o += c.cwiseProduct(out_gate.w_cell.row(0));
    out_gate.nonlinearity.Apply(o.data(), U, 0.0);
    // The output activation works on a copy, so c carries its unactivated value into the next
    // step.
    n = c;
    nonlinearity_out.Apply(n.data(), U, 0.0);
    h = o.cwiseProduct(n);
    out.row(t) = h;
  }
  *vector = Eigen::Map<const Vector>(out.data(), out.size());
  return 0;
}

int LayerBidirectionalLSTM::Init(const LayerMessage& layer, const std::string& /*aux*/) {
  if (!layer.has_name()) return -1;
  // The name is fixed after its check because the message's name field holds the JSON text, not a
  // layer name.
  name = "blstm";
  // The reader reports bad JSON by exceptions; they stop here so that a bad
  // model is a failed build, never an exception through the recogniser's
  // C interface.
  int status = 0;
  try {
    vl::yajl::Document doc;
    doc.Parse(layer.name());
    const vl::yajl::Node root = doc.GetRoot();
    status = forward_lstm.InitFromJson(root["lstm_forward"]);
    if (status < 0) return status;
    status = backward_lstm.InitFromJson(root["lstm_backward"]);
    if (status < 0) return status;
  } catch (const std::invalid_argument&) {
    return -7;
  }
  // Both LSTMs must read the same input and give the same number of steps; their unit counts may
  // differ.
  if (forward_lstm.input_height != backward_lstm.input_height ||
      forward_lstm.input_width != backward_lstm.input_width ||
      forward_lstm.output_height != backward_lstm.output_height)
    return -7;
  input_height = output_height = forward_lstm.input_height;
  // input_width reports both LSTMs' input counts added together, while InputSize uses only the
  // forward one's size.
  const int64_t in_w = int64_t{forward_lstm.input_width} + backward_lstm.input_width;
  const int64_t out_w = int64_t{forward_lstm.output_width} + backward_lstm.output_width;
  if (in_w > INT32_MAX || out_w > INT32_MAX) return -7;
  input_width = static_cast<int32_t>(in_w);
  output_width = static_cast<int32_t>(out_w);
  input_maps = output_maps = 1;
  if (!detail::SizesFit(*this)) return -7;
  return 0;
}

int32_t LayerBidirectionalLSTM::InputSize() const { return forward_lstm.InputSize(); }

int32_t LayerBidirectionalLSTM::OutputSize() const {
  return forward_lstm.OutputSize() + backward_lstm.OutputSize();
}

int LayerBidirectionalLSTM::Forward(Vector* vector, double scale) const {
  if (!vector) return -1;
  // Each LSTM replaces the vector it is given, so each one gets its own copy of the input.
  Vector fwd = *vector;
  Vector bwd = *vector;
  int status = forward_lstm.Forward(&fwd, scale);
  if (status < 0) return status;
  status = backward_lstm.Forward(&bwd, scale);
  if (status < 0) return status;
  const int64_t T = input_height;
  const int64_t uf = forward_lstm.num_units;
  const int64_t ub = backward_lstm.num_units;
  Vector out(T * (uf + ub));
  for (int64_t t = 0; t < T; ++t) {
    // Each step holds uf + ub values. With uf 2 and ub 3, step 1's forward units sit at 5-6 and
    // its backward units at 7-9.
    out.segment(t * (uf + ub), uf) = fwd.segment(t * uf, uf);
    out.segment(t * (uf + ub) + uf, ub) = bwd.segment(t * ub, ub);
  }
  vector->swap(out);
  return 0;
}

}  // namespace Perceptron
