// The character recogniser's interface: opaque handles, plain records and
// RaxErr statuses, with C linkage. A caller creates a recogniser from a
// serialised pb::Recognizer model, opens sessions on it, binds a TYP_REAL32
// image to a session and then recognises rectangles of it, either at once
// (RaxCharRecogSessionRecognizeRect) or step by step: features of a
// rectangle, any range of network layers, and the conversion of an output
// vector into a cell.
//
// Contract shared by every function: nothing is thrown and nothing printed;
// create functions write the handle through an out pointer; destroy
// functions take the handle's address and clear it; filling functions
// refuse (BAD_ARGS) a record whose pointer field is already set, so records
// are zero-initialised and released (usually by the guards below) before
// reuse. Arrays inside records are allocated here and released only by
// RaxRecogFreeFeaturesVector and FreeRaxOcrCell.
//
// Threads: a recogniser is read-only after creation and may be shared by
// any number of sessions on any threads. Binding needs the session to
// itself; after it, every other call may run concurrently on one session.
// A recogniser must outlive its sessions.
#pragma once

#include <cstdint>

#include "charrec/rax_ocr_cell.h"
#include "foundation/rax_err.h"
#include "image/core/rax_image.h"

extern "C" {

struct RaxRect {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

// Values of a feature vector or of a network output.
struct RaxRecogFeaturesVector {
  float* data;
  int32_t size;
};

// One network layer as the layers-info call reports it.
struct RaxRecogMLPLayerInfo {
  int32_t kind;  // 1 fully connected, 2 neuron, 3 response normalisation,
                 // 4 convolution, 5 pooling, 6 LSTM, 7 bidirectional LSTM
  int32_t input_size;
  int32_t output_size;
  int32_t input_width;
  int32_t input_height;
  int32_t output_width;
  int32_t output_height;
  int32_t padding_x;
  int32_t padding_y;
  int32_t filter_width;
  int32_t filter_height;
  int32_t stride_x;
  int32_t stride_y;
  int32_t input_maps;
  int32_t output_maps;
};

struct RaxRecogMLPLayersInfo {
  RaxRecogMLPLayerInfo* layers;
  int32_t layers_count;
};

struct RaxCharRecognizer;
struct RaxCharRecogSession;

// Parses `size` bytes as one pb::Recognizer and builds a recogniser; on
// success stores its handle (a handle already there is overwritten, not
// destroyed). BAD_ARGS for null pointers, a negative size, data that does
// not parse or a model that does not fit together; the build's status
// otherwise. Nothing is stored, and nothing half-built is left, on failure.
RaxErr RaxCharRecogCreateFromProtobuf(RaxCharRecognizer** recognizer, const char* data,
                                      int32_t size);
// Destroys the recogniser and clears the handle. BAD_ARGS when the pointer
// or the handle is null.
RaxErr RaxCharRecogDestroy(RaxCharRecognizer** recognizer);

// BAD_ARGS for null pointers; NO_MEMORY when the session cannot be made.
RaxErr RaxCharRecogCreateSession(const RaxCharRecognizer* recognizer,
                                 RaxCharRecogSession** session);
// Destroys the session (not its recogniser) and clears the handle. BAD_ARGS
// when the pointer or the handle is null.
RaxErr RaxCharRecogDestroySession(RaxCharRecogSession** session);

// Binds a TYP_REAL32 image; the session keeps working images prepared from
// it, not the image itself. A later bind replaces the earlier one.
// BAD_ARGS: null pointers, an image without pixels (or of another type);
// BAD_STATE: a session without feature session; else the feature
// session's status.
RaxErr RaxCharRecogSessionBindImage(RaxCharRecogSession* session, const RaxImg* image);

// The features of a rectangle of the bound image, in the model's layout.
// BAD_ARGS: null session or record, a filled record; BAD_STATE: no feature
// session; NO_MEMORY (data null); the feature session's status, record
// untouched.
RaxErr RaxCharRecogSessionExtractAndVectorizeFeatures(RaxRecogFeaturesVector* features,
                                                      const RaxRect* rect,
                                                      RaxCharRecogSession* session);

// One entry per network layer. BAD_ARGS: null session or record, a filled
// record; INTERNAL_ERROR: both networks; BAD_STATE: none; NO_MEMORY.
RaxErr RaxCharRecogSessionGetLayersInfo(RaxRecogMLPLayersInfo* info, RaxCharRecogSession* session);

// Runs layers first..last (both included, 0 <= first <= last < layer
// count) over `input` into a new output array of layer last's output size.
// `scale` multiplies the model's softmax coefficient when positive.
// BAD_ARGS: null session, null or filled output, null input or data, layer
// indices outside the network, an input size other than layer first's;
// INTERNAL_ERROR: both networks; BAD_STATE: none; NO_MEMORY; the network's
// status, in which case the output keeps its allocated array for the caller
// to release.
RaxErr RaxCharRecogSessionApplyLayersToFeaturesVector(RaxRecogFeaturesVector* output,
                                                      const RaxRecogFeaturesVector* input,
                                                      int32_t first, int32_t last,
                                                      RaxCharRecogSession* session, double scale);

// The number of variant slots every cell given to the two conversion
// functions must have (distinct UTF-16 units of the alphabet); -1 for a
// null session.
int32_t RaxCharRecogSessionGetClassCount(const RaxCharRecogSession* session);

// Fills the cell from a network output: every probability set to 0, then for
// each output i the slot of class i gets the class's code and the larger of
// its probability and output i. BAD_ARGS: null pointers, a vector without
// data, a cell count other than the class count, a vector size other than
// the number of network classes.
RaxErr RaxCharRecogSessionFeaturesVectorToOcrCell(RaxOcrCell* cell,
                                                  const RaxRecogFeaturesVector* vector,
                                                  RaxCharRecogSession* session);

// Features of the rectangle, the whole network with `scale`, then the cell
// as above; the cell is written only when every step succeeded.
// BAD_ARGS: null cell or session, a cell count other than the class count;
// INTERNAL_ERROR: both networks; BAD_STATE: none; the feature session's or
// the network's status.
RaxErr RaxCharRecogSessionRecognizeRect(RaxOcrCell* cell, RaxRect rect,
                                        RaxCharRecogSession* session, double scale);

// Releases the array of a features vector and clears the record (pointer
// null, size 0). BAD_ARGS for a null record.
RaxErr RaxRecogFreeFeaturesVector(RaxRecogFeaturesVector* vector);

}  // extern "C"

// The same release for a layers-info record (also a pointer followed by a
// 32-bit count).
RaxErr RaxRecogFreeFeaturesVector(RaxRecogMLPLayersInfo* info);

// Scope guards: each releases its record through RaxRecogFreeFeaturesVector
// when it leaves scope. Declare a zero-filled record, then the guard.
class RaxRecogFeaturesVectorGuard {
 public:
  explicit RaxRecogFeaturesVectorGuard(RaxRecogFeaturesVector* vector) : vector_(vector) {}
  virtual ~RaxRecogFeaturesVectorGuard();
  RaxRecogFeaturesVectorGuard(const RaxRecogFeaturesVectorGuard&) = delete;
  RaxRecogFeaturesVectorGuard& operator=(const RaxRecogFeaturesVectorGuard&) = delete;

 private:
  RaxRecogFeaturesVector* vector_;
};

class RaxRecogMLPLayersInfoGuard {
 public:
  explicit RaxRecogMLPLayersInfoGuard(RaxRecogMLPLayersInfo* layers_info)
      : layers_info_(layers_info) {}
  virtual ~RaxRecogMLPLayersInfoGuard();
  RaxRecogMLPLayersInfoGuard(const RaxRecogMLPLayersInfoGuard&) = delete;
  RaxRecogMLPLayersInfoGuard& operator=(const RaxRecogMLPLayersInfoGuard&) = delete;

 private:
  RaxRecogMLPLayersInfo* layers_info_;
};
