// What a recognition session answers for each processed picture, and what it
// passes to the host's reporter: recognised text fields with per-character
// alternatives, cut-out images, matched templates with their outlines,
// segmented zones and whether the session is finished.
//
// Everything here is a plain value type copied member by member (image
// fields with the copy semantics of Image). The constructors that take a
// confidence refuse one outside [0, 1], NaN included, with
// std::invalid_argument; copies and assignments never check.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/api/image.h"
#include "engine/api/quadrangle.h"

namespace vl {
namespace zorvek {

// One alternative reading of a character: a UTF-16 code unit and its
// confidence.
struct OcrCharVariant {
  OcrCharVariant();
  // Throws std::invalid_argument "OcrCharVariant ctor: confidence not in
  // [0..1]".
  OcrCharVariant(uint16_t character, double confidence);

  // The UTF-8 encoding of `character`; throws utf8::invalid_utf16 for a lone
  // surrogate.
  std::string GetUtf8Character() const;

  uint16_t character;
  double confidence;
};

// One character position: its readings, best first.
struct OcrChar {
  OcrChar();
  // Sorts a copy of `variants` by descending confidence; variants of equal
  // confidence keep their given order.
  OcrChar(const std::vector<OcrCharVariant>& variants, bool is_highlighted, bool engine_mark);

  // The text of the best variant; throws std::out_of_range when there is
  // none.
  std::string GetUtf8Character() const;

  std::vector<OcrCharVariant> variants;
  bool is_highlighted;  // the engine marked the character as doubtful
  bool engine_mark;     // a second mark passed through from the MRZ engine
};

// A recognised text field.
struct StringField {
  StringField();
  // One single-variant character (confidence 1.0) per UTF-16 code unit of
  // the UTF-8 `value`. Malformed UTF-8 fails with the conversion's error;
  // then a confidence outside [0, 1] fails with std::invalid_argument
  // "StringField ctor: confidence is not in range [0..1]".
  StringField(const std::string& name, const std::string& value, bool accepted,
              double confidence);
  // Takes the characters in the given order; the same confidence check.
  StringField(const std::string& name, const std::vector<OcrChar>& chars, bool accepted,
              double confidence);

  // The best reading of every character, concatenated as UTF-8. Fails as a
  // whole when any character has no variant or holds a lone surrogate.
  std::string GetUtf8Value() const;
  bool IsAccepted() const { return accepted; }

  std::string name;
  std::vector<OcrChar> chars;
  bool accepted;
  double confidence;
};

// A cut-out picture: portrait, signature, page or field image.
struct ImageField {
  ImageField();
  // Copies `image` (deeply when it owns its pixels), then checks the
  // confidence: std::invalid_argument "ImageField ctor: confidence is not in
  // range [0..1]".
  ImageField(const std::string& name, const Image& image, bool accepted, double confidence);

  std::string name;
  Image image;
  bool accepted;
  double confidence;
};

// One matched template and where the document lies in the processed picture.
struct MatchResult {
  MatchResult(const std::string& template_type, const Quadrangle& quadrangle)
      : template_type(template_type), quadrangle(quadrangle) {}

  std::string template_type;  // e.g. "card.embossed:front", "mrz_2_lines"
  Quadrangle quadrangle;
};

// The zones of one matched template, by name.
using SegmentationResult = std::map<std::string, Quadrangle>;

// A session's result after one picture. Maps are ordered byte-wise by key.
class RecognitionResult {
 public:
  RecognitionResult();
  RecognitionResult(const std::map<std::string, StringField>& string_fields,
                    const std::map<std::string, ImageField>& image_fields,
                    const std::string& document_type,
                    const std::vector<MatchResult>& match_results,
                    const std::vector<SegmentationResult>& segmentation_results,
                    bool is_terminal);

  // Throws std::invalid_argument "RecognitionResult: no such string field
  // '<name>'" when there is no field of that name.
  const StringField& GetStringField(const std::string& name) const;
  // The names of all string fields, in map order.
  std::vector<std::string> StringFieldNames() const;
  const std::map<std::string, StringField>& GetStringFields() const { return string_fields; }

  // The adapters add image fields to a converted result through the mutable
  // form.
  const std::map<std::string, ImageField>& GetImageFields() const { return image_fields; }
  std::map<std::string, ImageField>& GetImageFields() { return image_fields; }

  // Empty when no document was recognised.
  const std::string& GetDocumentType() const { return document_type; }

  const std::vector<MatchResult>& GetMatchResults() const { return match_results; }
  void SetMatchResults(const std::vector<MatchResult>& results) { match_results = results; }

  const std::vector<SegmentationResult>& GetSegmentationResults() const {
    return segmentation_results;
  }
  void SetSegmentationResults(const std::vector<SegmentationResult>& results) {
    segmentation_results = results;
  }

  // True once the session is finished: the engine declared its reading final
  // or the session's time or frame limit ran out.
  bool IsTerminal() const { return is_terminal; }
  void SetIsTerminal(bool terminal) { is_terminal = terminal; }

  // Overwrites the code and confidence of every character variant of every
  // string field with 0, then leaves the empty result: what was read (a
  // card number, a name) does not stay in the memory the result releases.
  void Wipe();

 private:
  std::map<std::string, StringField> string_fields;
  std::map<std::string, ImageField> image_fields;
  std::string document_type;
  std::vector<MatchResult> match_results;
  std::vector<SegmentationResult> segmentation_results;
  bool is_terminal;
};

}  // namespace zorvek
}  // namespace vl
