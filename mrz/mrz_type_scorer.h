// Type scoring: which MRZ type a set of recognised lines is, where the MRZ
// characters of each line begin, and how probable each enabled type is.
//
// Every line is compared cell by cell with the type's masks (mrz_formats.h):
// a class grades the cell by its scorer, a literal by the confidence of that
// very character. A type's score at a placement (one start offset per line)
// is the sum of the natural logarithms of its cell scores, minus infinity
// when one cell has no fitting variant.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mrz/mrz_session_settings.h"
#include "ocr/ocr_types.h"

namespace zorvekmrz {

// One scored placement of one type: the sum of logarithms (possibly minus
// infinity) and the start offset of every line.
struct MrzTypeCandidate {
  std::string type;
  double score = 0.0;
  std::vector<uint32_t> offsets;
};

class MrzTypeScorer {
 public:
  // The standard line lengths: the first line's length of every layout,
  // {30, 36, 44}.
  MrzTypeScorer();

  // The probability of each enabled type, or {"NOT_MRZ": 1.0} when none
  // fits: when the line lengths spread by more than 2, when no standard
  // length L has every line at L, L + 1 or L + 2 cells, when no enabled type
  // has as many masks as there are lines, when the best enabled score is at
  // or below -500, or when a disabled type fits more than a thousand times
  // better. Every type with one mask per line and a first mask of L
  // characters is scored at every placement, enabled or not.
  //
  // When a type is reported, every line is cut in place to its L cells from
  // the best placement (cells and flag bytes kept, attributes 0), and the
  // result holds the enabled types scored at exactly that placement,
  // normalised to add up to 1 (a type at minus infinity there holds 0).
  // Among equal scores the later candidate wins: the type later in name
  // order, and within a type the larger offsets. After "NOT_MRZ" the lines
  // are as they came.
  std::map<std::string, double> ScoreMrzTypes(std::vector<vl::ocr::OcrString>& lines,
                                              const MrzSessionSettings& settings) const;

  const std::set<uint32_t>& StandardLengths() const { return standard_lengths_; }

 private:
  std::set<uint32_t> standard_lengths_;
};

// The natural logarithm of the cell's score under one mask character: the
// class scorer's value for a class, else the highest confidence among the
// variants with exactly that code (0 without one). ln 0 is minus infinity.
double ScoreMrzCell(vl::ocr::OcrCell cell, wchar_t mask_char);

// The sum of ScoreMrzCell over the mask's positions, in order; cells beyond
// the mask's length are not scored. The caller gives at least as many cells
// as the mask has characters.
double ScoreMrzLine(const vl::ocr::OcrString& line, const std::wstring& mask);

}  // namespace zorvekmrz
