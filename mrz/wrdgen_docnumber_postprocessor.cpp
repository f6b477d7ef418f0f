#include <stdexcept>

#include "mrz/wrdgen_correctors.h"

namespace zorvekmrz {

namespace {

const char kType[] = "wrdgen_docnumber";
const uint16_t kFiller = '<';

// The rest of a number too long for its field, as TD1 and TD2 carry it at
// the start of the optional data: the remaining characters, their check
// digit over the whole number, then a filler.
struct LongNumberTail {
  bool present = false;
  std::vector<uint16_t> rest;
  uint16_t check_digit = 0;
};

LongNumberTail ReadLongNumberTail(const vl::ocr::OcrFieldCollection& fields,
                                  const std::string& type) {
  LongNumberTail tail;
  const char* optional = type == "TD1" ? "optional_data1" : type == "TD2" ? "optional_data2" : "";
  const auto it = fields.GetFields().find(optional);
  if (it == fields.GetFields().end()) return tail;
  const std::vector<uint16_t> codes = it->second.GetOcrString().ToUtf16();
  size_t filler = 0;
  while (filler < codes.size() && codes[filler] != kFiller) ++filler;
  // At least one further character and the check digit before the filler.
  if (filler >= codes.size() || filler < 2) return tail;
  tail.present = true;
  tail.rest.assign(codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(filler - 1));
  tail.check_digit = codes[filler - 1];
  return tail;
}

struct NumberRule {
  size_t length = 0;  // L
  const std::vector<detail::MrzPattern>* type_wide = nullptr;
  const std::vector<detail::MrzPattern>* country = nullptr;  // null: no entry
  LongNumberTail tail;
};

bool IsValidNumber(const uint16_t* c, int length, void* user_data) {
  const NumberRule& rule = *static_cast<const NumberRule*>(user_data);
  if (static_cast<size_t>(length) != rule.length + 1) return false;
  const size_t n = rule.length;
  const uint16_t k = c[n];
  // An unused number: fillers (or what the type-wide pattern allows) and a
  // check character of '<' or '0'.
  if ((k == kFiller || k == '0') && detail::TypeWideMatches(rule.type_wide, c, n)) return true;
  if (k == kFiller) {
    if (!rule.tail.present) return false;
    // Issuers compute a long number's digit either over the number alone or
    // over the number with the '<' that stands in its field's check position;
    // documents of both kinds are in circulation.
    std::vector<uint16_t> whole(c, c + n);
    whole.insert(whole.end(), rule.tail.rest.begin(), rule.tail.rest.end());
    std::vector<uint16_t> with_filler(c, c + n + 1);
    with_filler.insert(with_filler.end(), rule.tail.rest.begin(), rule.tail.rest.end());
    if (ComputeMrzCheckDigit(whole.data(), whole.size()) != rule.tail.check_digit &&
        ComputeMrzCheckDigit(with_filler.data(), with_filler.size()) != rule.tail.check_digit)
      return false;
  } else if (k != ComputeMrzCheckDigit(c, n)) {
    return false;
  }
  return rule.country == nullptr || detail::AnyPatternMatches(*rule.country, c, n);
}

const vl::ocr::Registrar<vl::ocr::PostprocessorRegistry, WrdgenDocNumPostprocessor>
    kRegisterWrdgenDocNum;

}  // namespace

WrdgenDocNumPostprocessor::WrdgenDocNumPostprocessor(const vl::yajl::Node& settings)
    : data_field_name_(settings["data_field_name"].GetString()),
      cd_field_name_(settings["cd_field_name"].GetString()),
      type_field_name_(settings["type_field_name"].GetString()),
      country_field_name_(settings["country_field_name"].GetString()) {
  depth_ = settings["wrdgen_depth"].GetInt();
  substitution_weight_ = settings["substitution_weight"].GetDouble();
  rare_substitution_weight_ = settings["rare_substitution_weight"].GetDouble();
  tables_ = detail::PatternTables(settings["dictionary_sets"]);
}

std::unique_ptr<vl::ocr::Postprocessor> WrdgenDocNumPostprocessor::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath&) const {
  return std::make_unique<WrdgenDocNumPostprocessor>(settings);
}

void WrdgenDocNumPostprocessor::Postprocess(vl::ocr::OcrFieldCollection& fields) {
  for (const std::string* name : {&data_field_name_, &cd_field_name_, &type_field_name_})
    if (!fields.HasField(*name)) throw std::invalid_argument("Missing field: " + *name);
  const std::string type = detail::FieldText(fields.GetField(type_field_name_).GetOcrString());
  std::string country = "RUS";  // the Russian visa has no issuing state
  if (type != "VISARUS") {
    if (!fields.HasField(country_field_name_))
      throw std::invalid_argument("Missing field: " + country_field_name_);
    country = detail::FieldText(fields.GetField(country_field_name_).GetOcrString());
  }
  const int64_t length = tables_.Length(type);
  if (length < 0)
    throw std::runtime_error("Length of the field is not defined for pair: type " + type +
                             " , country " + country);

  vl::ocr::OcrField& data = fields.GetField(data_field_name_);
  vl::ocr::OcrField& cd = fields.GetField(cd_field_name_);
  const bool data_rejected = static_cast<int64_t>(data.GetOcrString().cells.size()) != length;
  if (data_rejected) detail::AddRejectionEntry(data.GetConfidenceInfo(), kType);
  if (cd.GetOcrString().cells.size() != 1) {
    detail::AddRejectionEntry(cd.GetConfidenceInfo(), kType);
    return;
  }
  if (data_rejected) return;

  NumberRule rule;
  rule.length = static_cast<size_t>(length);
  rule.type_wide = tables_.Find(type, "");
  rule.country = tables_.Find(type, country);
  rule.tail = ReadLongNumberTail(fields, type);

  const vl::ocr::OcrString row = data.GetOcrString() + cd.GetOcrString();
  const detail::WrdgenReading reading = detail::RunWrdgenOverRow(row, IsValidNumber, &rule, depth_);
  detail::ThrowIfWrdgenFailed(reading);
  if (!reading.Accepted()) {
    detail::AddRejectionEntry({&data, &cd}, kType);
    return;
  }
  detail::ApplyReading({&data, &cd}, row, reading, substitution_weight_, kType);
  detail::StoreDisplayField(fields, data_field_name_);
}

}  // namespace zorvekmrz
