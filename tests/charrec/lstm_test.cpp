/*
 * Checks the LSTM layers against a double-precision reference. Lstm holds random gate matrices and
 * writes them out as the JSON the layers read, with each matrix as text, and Reference works
 * through the equations one unit at a time. The bidirectional layer is built through
 * Network::Build, with the JSON for both directions placed in the layer's name. Other tests cover
 * which gates get peephole terms, bad models that must yield status codes rather than exceptions,
 * and the text forms ReadMatrixText accepts.
 */
#include "charrec/lstm.h"

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "charrec/network.h"
#include "foundation/yajl_node.h"
#include "model_builders.h"

namespace {

using Perceptron::Matrix;
using Perceptron::Vector;

// Writes "rows cols values", or only "cols values" in vector form, following m.data() storage
// order. %.9g prints enough digits for each float to read back exactly.
std::string Text(const Matrix& m, bool vector_form) {
  std::string s = vector_form ? "" : std::to_string(m.rows()) + " ";
  s += std::to_string(m.cols());
  char buf[32];
  for (Eigen::Index k = 0; k < m.size(); ++k) {
    std::snprintf(buf, sizeof buf, " %.9g", m.data()[k]);
    s += buf;
  }
  return s;
}

Matrix RandomMatrix(int rows, int cols, std::mt19937& rng) {
  std::uniform_real_distribution<float> d(-0.8f, 0.8f);
  Matrix m(rows, cols);
  for (Eigen::Index k = 0; k < m.size(); ++k) m.data()[k] = d(rng);
  return m;
}

struct Gate {
  // w_in is N x U, w_hid U x U, and b and w_cell are 1 x U.
  Matrix w_in, w_hid, b, w_cell;
  // Decides whether Json writes w_cell for the gate; false leaves it out.
  bool has_cell = false;
  std::string nl;
};

struct Lstm {
  // T is sequence_length, N is num_inputs and U is num_units in the JSON.
  int T, N, U;
  bool backwards;
  Gate gates[4];  // in, forget, cell, out
  Matrix cell_init, hid_init;

  Lstm(int t, int n, int u, bool back, std::mt19937& rng) : T(t), N(n), U(u), backwards(back) {
    for (int g = 0; g < 4; ++g) {
      gates[g].w_in = RandomMatrix(N, U, rng);
      gates[g].w_hid = RandomMatrix(U, U, rng);
      gates[g].b = RandomMatrix(1, U, rng);
      gates[g].w_cell = RandomMatrix(1, U, rng);
      // The cell gate uses tanh and the other three use sigmoid. A w_cell is drawn for every gate
      // so the random sequence does not depend on has_cell.
      gates[g].nl = g == 2 ? "tanh" : "sigmoid";
    }
    cell_init = RandomMatrix(1, U, rng);
    hid_init = RandomMatrix(1, U, rng);
  }

  std::string Json(const char* name) const {
    static const char* kGate[4] = {"in_gate", "forget_gate", "cell_gate", "out_gate"};
    std::string s = std::string("{\"name\":\"") + name + "\",\"sequence_length\":" + std::to_string(T) +
                    ",\"num_inputs\":" + std::to_string(N) + ",\"num_units\":" + std::to_string(U) +
                    ",\"backwards\":" + (backwards ? "true" : "false");
    for (int g = 0; g < 4; ++g) {
      const Gate& q = gates[g];
      s += std::string(",\"") + kGate[g] + "\":{\"w_in\":\"" + Text(q.w_in, false) + "\",\"w_hid\":\"" +
           Text(q.w_hid, false) + "\",\"b\":\"" + Text(q.b, true) + "\"";
      if (q.has_cell) s += ",\"w_cell\":\"" + Text(q.w_cell, true) + "\"";
      s += ",\"nonlinearity\":\"" + q.nl + "\"}";
    }
    s += ",\"cell_init\":\"" + Text(cell_init, false) + "\",\"hid_init\":\"" + Text(hid_init, false) +
         "\",\"nonlinearity_out\":\"tanh\"}";
    return s;
  }

  // The equations, one unit at a time. peep[g] says whether gate g (in,
  // forget, out; the cell gate has none) gets its peephole term.
  std::vector<double> Reference(const std::vector<float>& x, const bool peep[4]) const {
    // The state starts from hid_init and cell_init, not from zero.
    std::vector<double> h(hid_init.data(), hid_init.data() + U), c(cell_init.data(), cell_init.data() + U);
    std::vector<double> out(size_t(T) * U);
    const auto sigmoid = [](double v) { return 1.0 / (1.0 + std::exp(-v)); };
    for (int s = 0; s < T; ++s) {
      // A backward pass reads the steps from last to first but stores each output at its own step
      // t, so the outputs stay in time order.
      const int t = backwards ? T - 1 - s : s;
      std::vector<double> a[4];
      for (int g = 0; g < 4; ++g) {
        a[g].resize(U);
        for (int u = 0; u < U; ++u) {
          double v = gates[g].b(0, u);
          // x holds N values per step, and w_in is read as (input, unit).
          for (int n = 0; n < N; ++n) v += double(x[size_t(t) * N + n]) * gates[g].w_in(n, u);
          for (int q = 0; q < U; ++q) v += h[q] * gates[g].w_hid(q, u);
          a[g][u] = v;
        }
      }
      for (int u = 0; u < U; ++u) {
        // The input and forget peepholes use the cell state from before this step's update.
        const double i = sigmoid(a[0][u] + (peep[0] ? c[u] * gates[0].w_cell(0, u) : 0.0));
        const double f = sigmoid(a[1][u] + (peep[1] ? c[u] * gates[1].w_cell(0, u) : 0.0));
        const double k = std::tanh(a[2][u]);
        c[u] = f * c[u] + i * k;
      }
      // The output gate runs after every cell is updated, so its peephole sees the new cell state.
      for (int u = 0; u < U; ++u) {
        const double o = sigmoid(a[3][u] + (peep[3] ? c[u] * gates[3].w_cell(0, u) : 0.0));
        h[u] = o * std::tanh(c[u]);
        out[size_t(t) * U + u] = h[u];
      }
    }
    return out;
  }
};

charrec_test::Layer BlstmMessage(const Lstm& f, const Lstm& b) {
  charrec_test::Layer l;
  // The whole JSON for both directions travels in the layer's name field.
  l.set_name("{\"lstm_forward\":" + f.Json("fwd") + ",\"lstm_backward\":" + b.Json("bwd") + "}");
  l.set_type(pb::Recognizer_NeuralNetworkLayer_Type_BIDIRECTIONAL_LSTM);
  return l;
}

TEST(LayerBidirectionalLSTM, TwoStepsMatchTheEquations) {
  std::mt19937 rng(21);
  Lstm f(2, 3, 2, false, rng);
  // Both directions read 3 inputs over 2 steps; forward has 2 units and backward 3.
  Lstm b(2, 3, 3, true, rng);
  for (Gate& g : f.gates) g.has_cell = true;  // forward with peepholes, backward without

  pb::Recognizer model = charrec_test::Model({BlstmMessage(f, b)});
  Perceptron::Network net;
  ASSERT_EQ(net.Build(model, ""), 0);
  const auto& layer = static_cast<const Perceptron::LayerBidirectionalLSTM&>(*net.layers[0]);
  EXPECT_EQ(layer.name, "blstm");
  EXPECT_EQ(layer.forward_lstm.name, "fwd");
  EXPECT_EQ(layer.Kind(), Perceptron::kKindBidirectionalLSTM);
  // Worked: input 6 = 2 steps * 3 inputs, and output 10 = 2 steps * (2 + 3) units, with 5 output
  // values per step.
  EXPECT_EQ(layer.InputSize(), 6);
  EXPECT_EQ(layer.OutputSize(), 10);
  EXPECT_EQ(layer.input_width, 6);  // both LSTMs' inputs
  EXPECT_EQ(layer.output_width, 5);
  EXPECT_EQ(net.input_size, 6);
  EXPECT_EQ(net.output_size, 10);

  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> x(6);
  for (float& v : x) v = d(rng);
  Vector out;
  ASSERT_EQ(net.ApplyNetwork(Eigen::Map<const Vector>(x.data(), 6), &out, -1), 0);
  ASSERT_EQ(out.size(), 10);

  // Entry 2 is false because Reference never gives the cell gate a peephole, whatever has_cell
  // says.
  const bool all[4] = {true, true, false, true};
  const bool none[4] = {false, false, false, false};
  const std::vector<double> rf = f.Reference(x, all);
  const std::vector<double> rb = b.Reference(x, none);
  for (int t = 0; t < 2; ++t) {
    // Each step's 5 outputs hold the forward 2 units followed by the backward 3. The tolerance
    // allows for float arithmetic against the double reference.
    for (int u = 0; u < 2; ++u) EXPECT_NEAR(out[t * 5 + u], rf[t * 2 + u], 2e-6) << t << " f" << u;
    for (int u = 0; u < 3; ++u) EXPECT_NEAR(out[t * 5 + 2 + u], rb[t * 3 + u], 2e-6) << t << " b" << u;
  }
}

TEST(LayerLSTM, PeepholesFollowTheInputGateAndOnlyGatesThatHaveThem) {
  std::mt19937 rng(4);
  struct Case { const char* name; bool has[4]; bool peep[4]; };
  // The expected flags show that without an input-gate w_cell no gate peeps, while a gate missing
  // only its own w_cell just skips its term.
  const Case cases[] = {
      {"input gate without, others with", {false, true, true, true}, {false, false, false, false}},
      {"forget gate without", {true, false, false, true}, {true, false, false, true}},
      {"all", {true, true, true, true}, {true, true, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // T = 3, N = 2 and U = 2, so 6 inputs and 6 outputs.
    Lstm spec(3, 2, 2, true, rng);
    for (int g = 0; g < 4; ++g) spec.gates[g].has_cell = c.has[g];
    vl::yajl::Document doc;
    doc.Parse(spec.Json("one"));
    Perceptron::LayerLSTM lstm;
    ASSERT_EQ(lstm.InitFromJson(doc.GetRoot()), 0);
    EXPECT_EQ(lstm.InputSize(), 6);
    EXPECT_EQ(lstm.OutputSize(), 6);
    std::vector<float> x = {0.3f, -0.7f, 0.9f, 0.1f, -0.4f, 0.6f};
    Vector v = Eigen::Map<const Vector>(x.data(), 6);
    // Forward replaces v in place with the layer's outputs.
    ASSERT_EQ(lstm.Forward(&v, -1), 0);
    const std::vector<double> r = spec.Reference(x, c.peep);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(v[k], r[k], 2e-6) << k;
  }
}

TEST(LayerBidirectionalLSTM, BadModelsGiveStatusesNotExceptions) {
  std::mt19937 rng(8);
  const Lstm f(3, 2, 2, false, rng);
  // b6 has 4 steps against f's 3, for the different-lengths case.
  const Lstm b6(4, 2, 2, true, rng);
  struct Case { const char* name; std::string json; int status; };
  std::string no_length = f.Json("f");
  // The 20 characters are exactly "sequence_length":3, with its quotes, colon and comma.
  no_length.replace(no_length.find("\"sequence_length\":3,"), 20, "");
  std::string upper = f.Json("f");
  // The first "tanh" in the text is the cell gate's nonlinearity; the capitalised name gives -1,
  // not -7.
  upper.replace(upper.find("\"tanh\""), 6, "\"Tanh\"");
  std::string short_matrix = f.Json("f");
  // The bias is in vector form, so "2 " is its column count; claiming 3 leaves the text one value
  // short.
  short_matrix.replace(short_matrix.find("\"b\":\"2 "), 7, "\"b\":\"3 ");
  const Case cases[] = {
      {"not JSON", "{\"lstm_forward\":", -7},
      {"no backward LSTM", "{\"lstm_forward\":" + f.Json("f") + "}", -7},
      {"no sequence_length", "{\"lstm_forward\":" + no_length + ",\"lstm_backward\":" + f.Json("b") + "}", -7},
      {"different lengths", "{\"lstm_forward\":" + f.Json("f") + ",\"lstm_backward\":" + b6.Json("b") + "}", -7},
      {"activation in other case", "{\"lstm_forward\":" + upper + ",\"lstm_backward\":" + f.Json("b") + "}", -1},
      {"matrix text too short", "{\"lstm_forward\":" + short_matrix + ",\"lstm_backward\":" + f.Json("b") + "}", -7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    charrec_test::Layer l;
    l.set_name(c.json);
    l.set_type(pb::Recognizer_NeuralNetworkLayer_Type_BIDIRECTIONAL_LSTM);
    Perceptron::Network net;
    int status = 0;
    // Each bad model must come back as a status from Build, never as a thrown exception.
    EXPECT_NO_THROW(status = net.Build(charrec_test::Model({l}), ""));
    EXPECT_EQ(status, c.status);
  }
}

TEST(ReadMatrixText, FormsAndRefusals) {
  vl::yajl::Document doc;
  doc.Parse(R"({"full":"2 3 1 2 3 4 5 6", "vec":"3 7 8 9", "space":"2 3 1 2 3 4 5 6 ",
                "newline":"2 3 1 2 3 4 5 6\n", "short":"2 3 1 2 3 4 5", "empty":"",
                "word":"2 2 1 x 3 4", "neg":"-1 2", "num":5})");
  const vl::yajl::Node root = doc.GetRoot();
  Matrix m;
  ASSERT_EQ(Perceptron::ReadMatrixText(root["full"], &m, false), 0);
  Matrix expect(2, 3);
  expect << 1, 2, 3, 4, 5, 6;
  EXPECT_EQ(m, expect);
  ASSERT_EQ(Perceptron::ReadMatrixText(root["vec"], &m, true), 0);
  EXPECT_EQ(m.rows(), 1);
  EXPECT_EQ(m.cols(), 3);
  EXPECT_EQ(m(0, 2), 9.0f);
  for (const char* key : {"space", "newline", "short", "empty", "word", "neg"})
    EXPECT_EQ(Perceptron::ReadMatrixText(root[key], &m, false), -7) << key;
  // A node that is a number rather than a string makes ReadMatrixText throw instead of returning a
  // status.
  EXPECT_THROW(Perceptron::ReadMatrixText(root["num"], &m, false), std::invalid_argument);

  Perceptron::LayerLSTM lstm;  // never made from a layer message on its own
  // Init from a layer message returns -3; a LayerLSTM is built only from JSON.
  EXPECT_EQ(lstm.Init(charrec_test::Neuron("x", 0), ""), -3);
}

}  // namespace
