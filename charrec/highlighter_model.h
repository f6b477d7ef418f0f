// The highlighter model: a linear score over features of a recognised
// character's confidence distribution, read from a serialised pb::Highlight
// message. A character whose score falls below the threshold is flagged as
// doubtful.
//
// Score and IsHighlighted only read the model and may run on several threads
// at once; Configure and Clear need the model to themselves.
#pragma once

#include <cstdint>

#include "charrec/rax_ocr_cell.h"

class HighlighterModel {
 public:
  // Stored feature codes (not the message's wire values).
  enum Feature : int32_t {
    kBest = 0,           // c0, the largest confidence
    kSecond = 1,         // c1, the second largest (0.0 with one variant)
    kDifference = 2,     // c0 - c1
    kEntropy = 3,        // of all confidences
    kProduct = 4,        // c1 * c0
    kTopFiveEntropy = 5, // of the five largest confidences
  };

  HighlighterModel() = default;
  ~HighlighterModel() { Clear(); }
  HighlighterModel(const HighlighterModel&) = delete;
  HighlighterModel& operator=(const HighlighterModel&) = delete;

  // Parses the bytes as one whole pb::Highlight message. 0 on success; -1
  // for bytes that do not parse (model unchanged), or for no terms or term
  // lists of unequal length (the model then holds the message's bias and
  // threshold and keeps its former terms).
  int32_t Configure(const void* data, int32_t size);
  // bias + sum over the terms of coefficient * pow(feature, exponent), the
  // features computed on the cell's confidences sorted in descending order.
  // The cell is not changed; an empty cell reads its confidences as 0.0.
  double Score(const RaxOcrCell& cell) const;
  // true exactly when score < threshold (a NaN score is never flagged).
  bool IsHighlighted(double score) const { return score < threshold; }
  // Releases the terms and returns the model to all zero.
  void Clear();

  int32_t term_count = 0;
  double* coefficients = nullptr;
  double* exponents = nullptr;
  int32_t* kinds = nullptr;
  double bias = 0.0;
  double threshold = 0.0;
};
