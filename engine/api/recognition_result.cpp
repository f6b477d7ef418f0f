/*
 * Implements the public result records. A variant holds one UTF-16 unit with its confidence, an
 * OcrChar a best-first list of variants, and a StringField a run of OcrChars. RecognitionResult
 * maps field names to string and image fields, beside the document type and the match outlines.
 * Constructors that take a confidence check it against [0, 1] and throw std::invalid_argument;
 * reading text as UTF-8 takes each character's first variant.
 */
#include "engine/api/recognition_result.h"

#include <algorithm>
#include <stdexcept>

#include "foundation/text_encoding.h"

namespace vl {
namespace zorvek {
namespace {

// Written so that NaN fails too: it compares false with everything and
// would otherwise slip through a "below 0 or above 1" test.
bool ConfidenceInRange(double confidence) { return confidence >= 0.0 && confidence <= 1.0; }

}  // namespace

OcrCharVariant::OcrCharVariant() : character(0), confidence(0.0) {}

OcrCharVariant::OcrCharVariant(uint16_t character, double confidence)
    : character(character), confidence(confidence) {
  if (!ConfidenceInRange(confidence))
    throw std::invalid_argument("OcrCharVariant ctor: confidence not in [0..1]");
}

std::string OcrCharVariant::GetUtf8Character() const { return Utf16CharToUtf8(character); }

OcrChar::OcrChar() : is_highlighted(false), engine_mark(false) {}

OcrChar::OcrChar(const std::vector<OcrCharVariant>& variants, bool is_highlighted,
                 bool engine_mark)
    : variants(variants), is_highlighted(is_highlighted), engine_mark(engine_mark) {
  // stable_sort keeps equal confidences in the order given, so 0.2, 0.7 (a), 0.7 (b) becomes 0.7
  // (a), 0.7 (b), 0.2, and GetUtf8Character then reports (a).
  std::stable_sort(this->variants.begin(), this->variants.end(),
                   [](const OcrCharVariant& a, const OcrCharVariant& b) {
                     return a.confidence > b.confidence;
                   });
}

std::string OcrChar::GetUtf8Character() const {
  if (variants.empty())
    throw std::out_of_range("OcrChar::GetUtf8Character: variants vector is empty");
  return variants.front().GetUtf8Character();
}

StringField::StringField() : accepted(false), confidence(0.0) {}

StringField::StringField(const std::string& name, const std::string& value, bool accepted,
                         double confidence)
    : name(name), accepted(accepted), confidence(confidence) {
  // Each UTF-16 unit becomes one OcrChar with a single variant of confidence 1.0, so a character
  // outside the basic plane takes two OcrChars.
  const std::vector<uint16_t> units = Utf8ToUtf16(value);
  chars.reserve(units.size());
  for (uint16_t unit : units) {
    OcrChar c;
    c.variants.push_back(OcrCharVariant(unit, 1.0));
    chars.push_back(c);
  }
  if (!ConfidenceInRange(confidence))
    throw std::invalid_argument("StringField ctor: confidence is not in range [0..1]");
}

StringField::StringField(const std::string& name, const std::vector<OcrChar>& chars,
                         bool accepted, double confidence)
    : name(name), chars(chars), accepted(accepted), confidence(confidence) {
  if (!ConfidenceInRange(confidence))
    throw std::invalid_argument("StringField ctor: confidence is not in range [0..1]");
}

std::string StringField::GetUtf8Value() const {
  std::string value;
  // Throws std::out_of_range when any character has no variants, for example a default OcrChar;
  // the partial text is not returned.
  for (const OcrChar& c : chars) value += c.GetUtf8Character();
  return value;
}

ImageField::ImageField() : accepted(false), confidence(0.0) {}

// Image's copy constructor copies the image before the confidence is checked, so an owning picture
// is duplicated first and may throw std::runtime_error before the range error.
ImageField::ImageField(const std::string& name, const Image& image, bool accepted,
                       double confidence)
    : name(name), image(image), accepted(accepted), confidence(confidence) {
  if (!ConfidenceInRange(confidence))
    throw std::invalid_argument("ImageField ctor: confidence is not in range [0..1]");
}

RecognitionResult::RecognitionResult() : is_terminal(false) {}

// Every part is taken as given; the fields are not checked against their map keys.
RecognitionResult::RecognitionResult(const std::map<std::string, StringField>& string_fields,
                                     const std::map<std::string, ImageField>& image_fields,
                                     const std::string& document_type,
                                     const std::vector<MatchResult>& match_results,
                                     const std::vector<SegmentationResult>& segmentation_results,
                                     bool is_terminal)
    : string_fields(string_fields),
      image_fields(image_fields),
      document_type(document_type),
      match_results(match_results),
      segmentation_results(segmentation_results),
      is_terminal(is_terminal) {}

const StringField& RecognitionResult::GetStringField(const std::string& name) const {
  const auto it = string_fields.find(name);
  // A missing name throws std::invalid_argument, and nothing is inserted.
  if (it == string_fields.end())
    throw std::invalid_argument("RecognitionResult: no such string field '" + name + "'");
  return it->second;
}

std::vector<std::string> RecognitionResult::StringFieldNames() const {
  std::vector<std::string> names;
  names.reserve(string_fields.size());
  // The names come in std::map order, so they are sorted by byte value.
  for (const auto& entry : string_fields) names.push_back(entry.first);
  return names;
}

// Only the string characters are zeroed in place. Image pixels and names are released by the
// assignment below without being overwritten.
void RecognitionResult::Wipe() {
  for (auto& entry : string_fields)
    for (OcrChar& c : entry.second.chars)
      for (OcrCharVariant& variant : c.variants) {
        // Through a volatile view, so the stores are not dropped as dead
        // before the release below.
        *static_cast<volatile uint16_t*>(&variant.character) = 0;
        *static_cast<volatile double*>(&variant.confidence) = 0.0;
      }
  *this = RecognitionResult();
}

}  // namespace zorvek
}  // namespace vl
