// The word-generator correctors of MRZ fields: each lets the best-first
// word-candidate generator propose readings of one field (or of fields that
// belong together) in order of decreasing probability, keeps the first that
// passes a format rule of its own, writes it back into the cells and records
// its verdict in the fields' confidence histories. Most also store a display
// form of the field under "formatted_" + the field name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ocr/ocr_types.h"

namespace zorvekmrz {

// The ICAO check digit of the first n codes, as the ASCII digit '0'-'9':
// weights 7, 3, 1 repeating from the first code, values as MrzCharValue with
// every code outside the MRZ alphabet counting 0. No codes give '0'.
uint16_t ComputeMrzCheckDigit(const uint16_t* codes, size_t n);

// The display form of a field: the leading and trailing runs of '<' dropped,
// every inner '<' turned into one space cell (rect 0, confidence 1.0), other
// cells copied with their variants and rectangle. A cell's character is its
// best variant's code; a cell without variants is copied as it is.
vl::ocr::OcrString MakeMrzDisplayString(const vl::ocr::OcrString& text);

}  // namespace zorvekmrz
