// LSTM layers. A bidirectional layer (message type 5) carries both of its
// LSTMs as a JSON document in the message's `name`:
//   {"lstm_forward": LSTM, "lstm_backward": LSTM}
//   LSTM = {"name", "sequence_length", "num_inputs", "num_units",
//           "backwards", "in_gate", "forget_gate", "cell_gate", "out_gate",
//           "cell_init", "hid_init", "nonlinearity_out"}
//   gate = {"w_in", "w_hid", "b", optional "w_cell", "nonlinearity"}
// Matrices are texts of whitespace-separated numbers: "R C v..." (full form)
// or "C v..." (vector form, one row). Activation names: "tanh", "identity",
// "sigmoid".
#pragma once

#include <cstdint>
#include <string>

#include "charrec/activation.h"
#include "charrec/network.h"

namespace vl {
namespace yajl {
class Node;
}  // namespace yajl
}  // namespace vl

namespace Perceptron {

struct LstmGate {
  Matrix w_in;    // num_inputs x num_units
  Matrix w_hid;   // num_units x num_units
  Matrix w_cell;  // 1 x num_units peephole weights; empty unless given
  Matrix b;       // 1 x num_units
  Activation nonlinearity;
  bool has_w_cell = false;
};

// One direction over a sequence: sequence_length steps of num_inputs values
// in, sequence_length steps of num_units values out. Gate order: in, forget,
// cell, out.
class LayerLSTM : public AbstractLayer {
 public:
  // An LSTM alone is never made from a layer message: copies the name and
  // returns -3 (-1 without a name).
  int Init(const LayerMessage& layer, const std::string& aux) override;
  // Reads one LSTM object. -7 for a matrix text that does not read or whose
  // shape does not fit the LSTM, or for negative sizes; -1 for an unknown
  // activation name. A missing member or one of the wrong JSON type throws
  // std::invalid_argument from the node accessor.
  int InitFromJson(const vl::yajl::Node& node);
  int Forward(Vector* vector, double scale) const override;
  int32_t InputSize() const override;
  int32_t OutputSize() const override;
  int32_t Kind() const override { return kKindLSTM; }

  int32_t num_units = 0;
  LstmGate in_gate;
  LstmGate forget_gate;
  LstmGate cell_gate;
  LstmGate out_gate;
  Matrix cell_init;  // 1 x num_units
  Matrix hid_init;   // 1 x num_units
  Activation nonlinearity_out;
  bool backwards = false;

  // The four gates side by side, made once after reading.
  Matrix w_in_all;   // num_inputs x 4 num_units
  Matrix w_hid_all;  // num_units x 4 num_units
  Matrix b_all;      // 1 x 4 num_units
};

// A forward and a backward LSTM over the same input; per step the output
// holds the forward LSTM's units, then the backward LSTM's.
class LayerBidirectionalLSTM : public AbstractLayer {
 public:
  // Sets the name to "blstm" and reads both LSTMs from the JSON in the
  // message's name. -1 without a name or for an unknown activation name,
  // -7 for JSON that does not parse or lacks a member (the reader's
  // exceptions are caught here), for bad matrix text, or when the two
  // LSTMs differ in sequence length or input count.
  int Init(const LayerMessage& layer, const std::string& aux) override;
  int Forward(Vector* vector, double scale) const override;
  // The forward LSTM's input size (input_width reports both LSTMs' inputs).
  int32_t InputSize() const override;
  int32_t OutputSize() const override;
  int32_t Kind() const override { return kKindBidirectionalLSTM; }

  LayerLSTM forward_lstm;
  LayerLSTM backward_lstm;
};

// Matrix text of a string node into `matrix`. 0 when the text holds exactly
// the numbers its shape asks for and nothing after the last one; -7 for
// missing, extra or unreadable numbers or a negative shape. Throws
// std::invalid_argument "node not a string" for a node that is not a string.
int ReadMatrixText(const vl::yajl::Node& node, Matrix* matrix, bool vector_form);
// "tanh", "identity" or "sigmoid" (exact) set the kind to 0, 2 or 5; -1 for
// any other text.
int ReadActivationName(const vl::yajl::Node& node, Activation* activation);
int ReadLstmGate(const vl::yajl::Node& node, LstmGate* gate);

}  // namespace Perceptron
