// The acceptance rules of the result building (mrz_result_building.cpp):
// each refuses, or accepts, a field of the result record for one reason
// beyond its confidence against its threshold. field_acceptance.cpp lists
// them all in one table; the building has a field judged by the rules of
// its kind right after it built the field. Inside the module only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "mrz/engine/mrz_internal_result.h"
#include "ocr/ocr_types.h"

namespace MRZCORE {
namespace detail {

// Reads a collection without inserting into it: absent names are skipped,
// never created.
class Fields {
 public:
  explicit Fields(const vl::ocr::OcrFieldCollection& fields) : fields_(fields.GetFields()) {}

  bool Has(const std::string& name) const { return fields_.count(name) != 0; }
  const vl::ocr::OcrField& Get(const std::string& name) const { return fields_.at(name); }
  // The string of a check-digit field, empty when it is absent.
  vl::ocr::OcrString CheckDigit(const std::string& name) const {
    return Has(name) ? Get(name).GetOcrString() : vl::ocr::OcrString();
  }

 private:
  const std::map<std::string, vl::ocr::OcrField>& fields_;
};

// The kinds of field the rules judge. Each kind has rules of its own; the
// optional data share one verdict (unchecked_fields_sure).
enum class Judged { kName, kCountryCode, kDocumentNumber, kDate, kOptionalData, kCompositeDigit };

// What a rule sees of the field it judges.
struct RuleInput {
  RuleInput(const Fields& fields_now, const Fields& fields_read, const std::string& mrz_type,
            const std::map<std::string, double>& field_thresholds, std::string field_name)
      : fields(fields_now),
        read(fields_read),
        type(mrz_type),
        thresholds(field_thresholds),
        name(std::move(field_name)) {}

  const Fields& fields;  // the processor's, as the correctors left them
  const Fields& read;    // the same lines as the recogniser read them; may be empty
  const std::string& type;  // the MRZ type
  const std::map<std::string, double>& thresholds;  // the rejection settings' per field
  // The field's name in both collections ("first_name", "nationality",
  // "document_number", "date_of_birth", "optional_data1", "cd_composite").
  std::string name;
  // The name of its check digit; empty when it has none.
  std::string cd_name;
  // The field as built, for the rules that look at its confidence.
  const MrzInternalField* built = nullptr;
  // It stands as read: its corrector gave none (a name or a country code).
  bool as_read = false;
  // Check digits cover it (optional data under the composite digit or one
  // of its own).
  bool checked = false;
  // Its confidence is judged against its threshold (a date the zone may
  // leave unknown is not).
  bool confidence_judged = true;

  double Threshold(const std::string& key) const;
};

// Has the rules of `kind` judge `in`, in the order of the table, on its
// verdict `accepted` (0 or 1): a refusing rule is asked while the verdict
// is 1 and sets 0 when it holds, an accepting rule is asked while it is 0
// and sets 1.
void Judge(Judged kind, const RuleInput& in, int32_t& accepted);

// A rule of kCountryCode that the building asks too: when it holds, the
// code stands as read where what was read has a code's form.
bool CodeReplacesSureReading(const RuleInput& in);

// Whether the layout of `type` holds the field `name`. The processor's
// collection can keep fields of a type it tried before taking this one.
bool LayoutHolds(const std::string& type, const std::string& name);

}  // namespace detail
}  // namespace MRZCORE
