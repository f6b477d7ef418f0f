#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "mrz/mrz_field_postprocessors.h"
#include "mrz/wrdgen_correctors.h"

namespace zorvekmrz {

using vl::ocr::ConfidenceEntry;
using vl::ocr::ConfidenceInfo;
using vl::ocr::OcrCell;
using vl::ocr::OcrCellVariant;
using vl::ocr::OcrField;
using vl::ocr::OcrFieldCollection;
using vl::ocr::OcrString;

namespace {

// The least share of a cell's readings that its shape twin must hold to be
// swapped in by the composite digit.
constexpr double kTwinShare = 0.1;

// Puts `code` first in the cell by substitution of weight w: its readings
// take (1 - w) of their confidence plus w, every other (1 - w) of its own.
// Returns the confidence `code` had (0 when the cell held none).
double Substitute(OcrCell& cell, uint16_t code, double w) {
  double former = 0.0;
  for (OcrCellVariant& v : cell.variants) {
    if (v.code == code) {
      former = v.confidence;
      v.confidence = (1.0 - w) * v.confidence + w;
    } else {
      v.confidence = (1.0 - w) * v.confidence;
    }
  }
  cell.SortVariants();
  return former;
}

}  // namespace

// A mismatch that one swap of shape twins in the covered fields mends (an O
// read for a 0, or the other way round) is taken for that misread when the
// twin is a reading of its cell with a share of kTwinShare or more, and no
// other such swap mends it: the digit then checks the fields as read but for
// that one cell. The twin goes first in its cell, as a substitution would
// put it; the field's confidence stays, its entry's value is the twin's
// share. A swap that breaks a covered field's own check digit, where that
// digit held, is no mend: an O read surely for a 0 in a field without a
// digit of its own can be cancelled in the composite sum by turning a
// checked 0 elsewhere into an O.
bool CompositeCDPostprocessor::MendByShapeTwin(OcrFieldCollection& fields,
                                               const std::vector<std::string>& names,
                                               uint16_t digit) const {
  // The fields as they read now: a corrector before this one may have
  // chosen a variant without sorting its cell.
  std::vector<uint16_t> codes;
  std::vector<size_t> begin, length;  // each field's place in `codes`
  for (const std::string& name : names) {
    begin.push_back(codes.size());
    const std::vector<uint16_t> read = fields.GetField(name).text.ToUtf16();
    codes.insert(codes.end(), read.begin(), read.end());
    length.push_back(read.size());
  }
  // The covered fields whose own check digit ("cd_" and their name) is
  // covered too, with whether it holds as read.
  struct OwnDigit {
    size_t field, digit;
    bool held;
  };
  std::vector<OwnDigit> own;
  auto holds = [&](const OwnDigit& d) {
    return ComputeMrzCheckDigit(codes.data() + begin[d.field], length[d.field]) ==
           codes[begin[d.digit]];
  };
  for (size_t f = 0; f < names.size(); ++f)
    for (size_t k = 0; k < names.size(); ++k)
      if (names[k] == "cd_" + names[f] && length[k] == 1) {
        own.push_back({f, k, false});
        own.back().held = holds(own.back());
      }
  auto breaks_own = [&] {
    for (const OwnDigit& d : own)
      if (d.held && !holds(d)) return true;
    return false;
  };
  OcrCell* mended = nullptr;
  uint16_t twin_code = 0;
  size_t field = 0, at = 0;
  int found = 0;
  for (size_t f = 0; f < names.size(); ++f) {
    for (OcrCell& cell : fields.GetField(names[f]).text.cells) {
      const uint16_t read = codes[at];
      for (const OcrCellVariant& twin : cell.variants) {
        if (twin.confidence < kTwinShare || !MrzShapeTwins(read, twin.code)) continue;
        codes[at] = twin.code;
        if (ComputeMrzCheckDigit(codes.data(), codes.size()) == digit && !breaks_own()) {
          ++found;
          mended = &cell, field = f, twin_code = twin.code;
        }
        codes[at] = read;
      }
      ++at;
    }
  }
  if (found != 1) return false;
  const double share = Substitute(*mended, twin_code, substitution_weight_);
  vl::ocr::ConfidenceInfo& info = fields.GetField(names[field]).info;
  info.AddEntry(ConfidenceEntry(vl::ocr::kPostprocessorRegistryName, Type(), share,
                                info.GetConfidence()));
  return true;
}

void CompositeCDPostprocessor::Postprocess(OcrFieldCollection& fields) {
  if (!fields.HasField(data_field_name_))
    throw std::invalid_argument("Missing field: " + data_field_name_);
  if (!fields.HasField(type_field_name_))
    throw std::invalid_argument("Missing field: " + type_field_name_);

  const ConfidenceEntry failure(vl::ocr::kPostprocessorRegistryName, Type(), 0.0, 0.0);
  OcrField& check = fields.GetField(data_field_name_);
  if (check.text.cells.size() != 1) {
    check.info.AddEntry(failure);
    return;
  }

  const std::string type = fields.GetField(type_field_name_).text.ToUtf8();
  const auto listed = covered_fields_.find(type);
  if (listed == covered_fields_.end()) throw std::invalid_argument("Undefine type: " + type);
  const std::vector<std::string>& names = listed->second;
  for (const std::string& name : names)
    if (!fields.HasField(name)) throw std::invalid_argument("Missing field: " + name);

  // A position without any reading cannot be checked, nor can it be
  // repaired from the digit: the digit fails, nothing else is judged.
  OcrString joined;
  for (const std::string& name : names) joined += fields.GetField(name).text;
  bool unread = check.text.cells.front().variants.empty();
  for (const OcrCell& cell : joined.cells) unread = unread || cell.variants.empty();
  if (unread) {
    check.info.AddEntry(failure);
    return;
  }

  const std::vector<uint16_t> codes = joined.ToUtf16();
  const uint16_t expected = ComputeMrzCheckDigit(codes.data(), codes.size());
  const uint16_t found = check.text.ToUtf16().front();
  if (found == '<') {
    check.info.AddEntry(failure);
    return;
  }
  if (found == expected) {
    check.info.AddEntry(ConfidenceEntry(vl::ocr::kPostprocessorRegistryName, Type(), 1.0,
                                        check.info.GetConfidence()));
    return;
  }

  if (MendByShapeTwin(fields, names, found)) {
    check.info.AddEntry(ConfidenceEntry(vl::ocr::kPostprocessorRegistryName, Type(), 1.0,
                                        check.info.GetConfidence()));
    return;
  }

  double covered = 1.0;
  for (const std::string& name : names) covered *= fields.GetField(name).info.GetConfidence();
  const double digit = check.info.GetConfidence();
  if (digit > covered && found >= '0' && found <= '9') {
    // The digit is surer than the fields it covers: the weaker ones are the
    // likelier misreadings, and the mismatch stands against the digit too.
    for (const std::string& name : names) {
      if (!(fields.GetField(name).info.GetConfidence() < digit)) continue;
      fields.GetField(name).info.AddEntry(failure);
      const std::string formatted = "formatted_" + name;
      if (fields.HasField(formatted)) fields.GetField(formatted).info.AddEntry(failure);
    }
    check.info.AddEntry(failure);
    return;
  }

  OcrCell& cell = check.text.cells.front();
  bool carried = false;
  for (const OcrCellVariant& v : cell.variants) carried = carried || v.code == expected;
  if (!carried) {
    // No reading of the cell agrees with the fields: a mismatch, not a
    // correction.
    check.info.AddEntry(failure);
    return;
  }
  const double former = Substitute(cell, expected, substitution_weight_);
  check.info.AddEntry(ConfidenceEntry(vl::ocr::kPostprocessorRegistryName, Type(), former,
                                      check.info.GetConfidence() * former));
}

std::unique_ptr<vl::ocr::Postprocessor> CompositeCDPostprocessor::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath&) const {
  auto made = std::make_unique<CompositeCDPostprocessor>();
  made->data_field_name_ = settings["data_field_name"].GetString();
  made->type_field_name_ = settings["type_field_name"].GetString();
  made->substitution_weight_ = settings["substitution_weight"].GetDouble();
  const vl::yajl::Node list = settings["fields_list"];
  std::vector<std::string> types;
  list.GetKeys(types);
  for (size_t i = 0; i < types.size(); ++i) {
    // By index: a repeated type must be seen, not read twice as its first.
    if (made->covered_fields_.count(types[i]) != 0)
      throw std::runtime_error("Mrz_type: " + types[i] + " is already exists");
    const vl::yajl::Node covered = list[static_cast<int>(i)]["fields"];
    if (!covered.IsValid()) throw std::runtime_error("No list of fields for " + types[i]);
    std::vector<std::string>& names = made->covered_fields_[types[i]];
    const int count = covered.GetLength();
    for (int k = 0; k < count; ++k) names.push_back(covered[k].GetString());
  }
  return made;
}

namespace {
const vl::ocr::Registrar<vl::ocr::PostprocessorRegistry, CompositeCDPostprocessor>
    kRegisterCompositeCDPostprocessor;
}  // namespace

}  // namespace zorvekmrz
