// Post-processors of decomposed MRZ fields that are not word generators: the
// name splitter, the filler writer, the composite check digit and the
// per-position alphabet. Each is registered in the "Postprocessor" registry
// under its Type() and configured from the instance's "settings" object; the
// folder is never used.
//
// Every verdict is an entry of family "Postprocessor" and type Type(); a
// rejected field gets value 0.0 and confidence 0.0 (the failure entry).
// Objects only read their configuration after Create, so one object may
// serve several collections, one call at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "mrz/mrz_postprocessor_helpers.h"
#include "ocr/postprocessor.h"

namespace zorvekmrz {

// "name": splits the MRZ name field (surname << given names) into
// "second_name" and "first_name", and their display forms
// "formatted_second_name" and "formatted_first_name" (fillers as spaces,
// Cyrillic letters for the type "M3Z").
//
// Settings: "data_field_name", the name field (required string).
//
// Before splitting it repairs the fillers of the name field in place from
// each cell's alternatives: a filler where the name must begin with a
// letter (the issuing state decides how many leading fillers may stay),
// noise between two filler runs or before the trailing fillers, separators
// longer than two fillers, and, among several separators, which one is the
// surname's double filler. Each output record is the name field's record
// plus (validity, the name field's confidence): validity 1.0 when every
// character of the display form other than a space has a Cyrillic
// counterpart, else 0.0.
//
// Throws std::invalid_argument "Missing field: " + name when the name field
// or "mrz_type" is absent (nothing changed). When a repair needs an
// alternative a cell lacks, and for an empty name field or a cell without
// variants, the name field gets the failure entry, no output is written, and
// repairs made before that stay.
class NamePostprocessor : public CollectionPostprocessor {
 public:
  using CollectionPostprocessor::Postprocess;
  std::string Type() const override { return "name"; }
  void Postprocess(vl::ocr::OcrFieldCollection& fields) override;
  std::unique_ptr<vl::ocr::Postprocessor> Create(const vl::yajl::Node& settings,
                                                 const vl::utils::FilePath& base) const override;

 private:
  // A name that begins with a filler: for "BTN", "IDN", "IND" and "PAK" the
  // cells from the fourth leading filler on, for any other issuing state the
  // first cell, read as their second alternative. False, with nothing
  // changed, when such a cell has a single variant.
  bool FixLeadingFillers(vl::ocr::OcrFieldCollection& fields, vl::ocr::OcrString& text) const;

  std::string data_field_name_;
};

// "filler": overwrites fields that hold only fillers by their layout.
//
// Settings: "fields_list", an object of field name -> expected number of
// cells. A name listed twice throws std::runtime_error
// "Field: " + name + " is already exists".
//
// Walks the fields in name order. A field of the expected length gets '<'
// (confidence 1.0, zero rectangle) in every cell and the entry (1.0, 1.0);
// flag bytes and attributes stay. A field of another length gets the failure
// entry and ends the call: later fields stay as they are. A listed field that
// is absent throws std::invalid_argument "Missing field: " + name, fields
// handled before it keeping their changes.
class FillerPostprocessor : public CollectionPostprocessor {
 public:
  using CollectionPostprocessor::Postprocess;
  std::string Type() const override { return "filler"; }
  void Postprocess(vl::ocr::OcrFieldCollection& fields) override;
  std::unique_ptr<vl::ocr::Postprocessor> Create(const vl::yajl::Node& settings,
                                                 const vl::utils::FilePath& base) const override;

 private:
  std::map<std::string, int32_t> lengths_;
};

// "composite_cd": checks a composite check digit against the fields it
// covers, which depend on the MRZ type.
//
// Settings: "data_field_name" (the one-cell check-digit field),
// "type_field_name" (the field holding the type name), "substitution_weight"
// w, and "fields_list": type name -> {"fields": [covered field names in the
// order their characters enter the digit]}. A type listed twice throws
// std::runtime_error "Mrz_type: " + type + " is already exists", one without
// "fields" "No list of fields for " + type.
//
// Throws std::invalid_argument, before changing anything: "Missing field: "
// + name for the check-digit field, the type field or a covered field;
// "Undefine type: " + type for a type not configured. Otherwise the verdict
// goes on the check-digit field:
//   - failure entry: the field is not one cell, it or a covered field has a
//     cell without variants, it reads '<', or no alternative of it carries
//     the expected digit;
//   - (1.0, unchanged confidence): it reads the expected digit;
//   - when its confidence v exceeds the product P of the covered fields'
//     confidences and it reads a digit, it is trusted over them: covered
//     fields below v and their "formatted_" twins get the failure entry, and
//     so does the check digit;
//   - otherwise the expected digit's alternative moves towards 1 by w (all
//     others shrink by 1 - w), the cell is re-sorted, and the entry is
//     (M, confidence * M), M that alternative's former confidence.
class CompositeCDPostprocessor : public CollectionPostprocessor {
 public:
  using CollectionPostprocessor::Postprocess;
  std::string Type() const override { return "composite_cd"; }
  void Postprocess(vl::ocr::OcrFieldCollection& fields) override;
  std::unique_ptr<vl::ocr::Postprocessor> Create(const vl::yajl::Node& settings,
                                                 const vl::utils::FilePath& base) const override;

 private:
  bool MendByShapeTwin(vl::ocr::OcrFieldCollection& fields, const std::vector<std::string>& names,
                       uint16_t digit) const;

  std::string data_field_name_;
  std::string type_field_name_;
  double substitution_weight_ = 0.0;
  std::map<std::string, std::vector<std::string>> covered_fields_;
};

// "new_alphabet": restricts every position of a field to an alphabet, moving
// confidence from characters outside it to those a substitution map names.
//
// Settings: "type_app" "const_alph" ("mask_str" one alphabet for every
// position) or "univ_alph" ("mask_str" an array of "str_size" alphabets, one
// per position, for fields of exactly that many cells);
// "sum_alph_confidence" c, the least share an alphabet must hold in a cell
// and the share it gets when rescaled; "matchs", an object mapping one
// character outside the alphabet to the one it stands for. Alphabets are
// plain character sets, counted in UTF-16 units.
//
// The verdict's value is the smallest alphabet mass of the cells (capped at
// 1.0), its confidence the previous one times that value; variants end sorted
// best first. An empty field, a cell without variants, or a "univ_alph" field
// of another length gets the failure entry (in the last case the variants are
// left sorted by code). The collection slot treats every field in name order.
class NewAlphabetPostprocessor : public vl::ocr::Postprocessor {
 public:
  using vl::ocr::Postprocessor::Postprocess;
  std::string Type() const override { return "new_alphabet"; }
  void Postprocess(vl::ocr::OcrString& string, vl::ocr::ConfidenceInfo& info) override;
  std::unique_ptr<vl::ocr::Postprocessor> Create(const vl::yajl::Node& settings,
                                                 const vl::utils::FilePath& base) const override;

 private:
  // Re-scores one cell, its variants in ascending code order, against the
  // alphabet and returns the cell's alphabet mass.
  double ScoreCellAlphabet(vl::ocr::OcrCell& cell, const std::wstring& alphabet) const;

  std::string application_type_;
  uint32_t string_size_ = 0;
  std::vector<std::wstring> alphabets_;  // UTF-16 units
  std::map<uint16_t, uint16_t> matches_;
  double alphabet_share_ = 0.0;
};

}  // namespace zorvekmrz
