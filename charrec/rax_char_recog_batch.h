// The character recogniser's entry for callers inside the project that read
// many rectangles at once: the network over a batch of feature vectors. It
// is C++ (vectors in, vectors out) and not part of the C interface of
// charrec/rax_char_recog.h, whose contract it otherwise shares.
#pragma once

#include <vector>

#include "charrec/rax_char_recog.h"

// The whole network as RaxCharRecogSessionRecognizeRect runs it, over
// scales.size() feature vectors of equal length laid one after another in
// `features` (each as RaxCharRecogSessionExtractAndVectorizeFeatures gives
// it), vector i with scales[i]. `outputs` receives the network outputs one
// after another, each bit for bit what RecognizeRect computes for the same
// features and scale; RaxCharRecogSessionFeaturesVectorToOcrCell turns one
// into a cell. BAD_ARGS: null session or outputs, features that are not
// scales.size() vectors of the network's input length (no vectors: nothing
// to do, outputs emptied); INTERNAL_ERROR: both networks; BAD_STATE: none;
// NO_MEMORY; the network's status, outputs then unspecified.
RaxErr RaxCharRecogSessionRunNetworkBatch(RaxCharRecogSession* session,
                                          const std::vector<float>& features,
                                          const std::vector<double>& scales,
                                          std::vector<float>* outputs);
