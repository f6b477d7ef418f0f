// Cutting the recognised lines of an MRZ of known type into named fields,
// and rebuilding the lines from the fields. Both directions walk the type's
// layout strings (mrz_formats.h) run by run: a run of one field code is one
// field, named through MrzFieldNames.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "ocr/ocr_types.h"

namespace zorvekmrz {

// Returned by the per-line walkers when the run reached the end of the line.
constexpr size_t kMrzLineEnd = static_cast<size_t>(-1);

// Replaces the collection's content with the fields of the lines under the
// type, each holding its cells (rectangles, variants and flag bytes as
// recognised, attributes 0) and the single history entry ("decomposer",
// "default", x, x), x the run's MeanBestConfidence; and adds "mrz_type", one
// cell per character of the type (rect 0, one variant of confidence 1.0) with
// the entry ("decomposer", "default", 1.0, 1.0).
// Throws std::invalid_argument, checked in this order:
//   "Bad mrz type: " + type + "."  the type has no layout ("NOT_MRZ" too);
//                                  the collection is untouched
//   "Wrong number of mrz lines."   not one line per layout string; untouched
//   "Wrong length of mrz line."    a line's length differs from its layout's;
//                                  the collection holds the fields of the
//                                  lines above it, nothing older
void DecomposeMrzLines(vl::ocr::OcrFieldCollection& fields,
                       const std::vector<vl::ocr::OcrString>& lines, const std::string& type);

// Resizes the vector to the type's number of lines, then rebuilds every line
// from the fields of its layout: cells and flag bytes, attributes 0. Fields
// that no run names ("mrz_type", those post-processors add) play no part.
// Throws std::invalid_argument "Bad mrz type: " + type + "." (lines
// untouched), std::runtime_error "Field is missing: " + name + "." or
// "Wrong field size: " + name + "." (the lines above are rebuilt, the
// current one in part).
void ComposeMrzLines(std::vector<vl::ocr::OcrString>& lines,
                     const vl::ocr::OcrFieldCollection& fields, const std::string& type);

// The walkers of one line. Each handles the run that begins at start and
// returns where the next run begins, or kMrzLineEnd. A start at or beyond
// the layout's end throws std::invalid_argument "Bad position index.".
//
// Stores the run's field of the line; the line must have the layout's
// length, else std::invalid_argument "Wrong length of mrz line.".
size_t DecomposeMrzLine(std::map<std::string, vl::ocr::OcrField>& fields,
                        const vl::ocr::OcrString& line, const std::string& layout, size_t start);
// Appends the run's field (cells and flag bytes) to the line; throws as
// ComposeMrzLines does for a missing field or one of the wrong size.
size_t ComposeMrzLine(vl::ocr::OcrString& line, const std::string& layout,
                      const vl::ocr::OcrFieldCollection& fields, size_t start);

// The mean over the cells of each cell's highest confidence, a cell without
// variants counting 1.0; 0 for a string without cells.
double MeanBestConfidence(vl::ocr::OcrString text);

}  // namespace zorvekmrz
