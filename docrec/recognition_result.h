// The values the generic document recogniser hands out: the result a session
// accumulates over a stream, its string and image fields, the matches and
// zone quadrangles of a snapshot, the keeper of the best picture of a source,
// and the callbacks through which a session reports its stages.
//
// The engine adapter includes this header alone, so it depends on nothing of
// the data recogniser or the session.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "foundation/geo/geometry.h"
#include "image/core/simple_image.h"
#include "ocr/ocr_types.h"

namespace zorvek_internal {

// One recognised text field.
struct StringField {
  StringField() = default;
  // Flags false, confidence 0.0; name and value copied.
  StringField(const std::string& field_name, const vl::ocr::OcrString& field_value)
      : name(field_name), value(field_value) {}

  bool accepted = false;  // the reading is accepted
  bool terminal = false;  // the reading is final; a result is terminal only
                          // when all its string fields are
  double confidence = 0.0;
  std::string name;
  vl::ocr::OcrString value;
};

// One picture field. Copies are deep.
struct ImageField {
  ImageField() = default;
  // Flags false, confidence 0.0; the name and a deep copy of the image.
  ImageField(const std::string& field_name, const vl::utils::SimpleImage& field_image)
      : name(field_name), image(field_image) {}

  bool accepted = false;
  bool terminal = false;
  double confidence = 0.0;
  std::string name;
  vl::utils::SimpleImage image;
};

// One template matched in a snapshot.
struct MatchResult {
  double score = 0.0;         // the finder's type score times its quadrangle score
  std::string template_type;  // the template's name as the finder reports it
  vl::quad2<double> quadrangle;  // the document's corners in snapshot pixels:
                                 // top-left, top-right, bottom-right, bottom-left
};

// Field (zone) name -> its quadrangle in snapshot pixels; one per match.
using SegmentationResult = std::map<std::string, vl::quad2<double>>;

// The result of a session: fields by name, the matches and quadrangles of the
// last matched snapshot, the document type and the terminal flag. Copies are
// deep (images included). A default result is empty and not terminal.
class RecognitionResult {
 public:
  using StringFieldMap = std::map<std::string, StringField>;
  using ImageFieldMap = std::map<std::string, ImageField>;

  // String field names in key order.
  std::vector<std::string> StringFieldNames() const;
  bool HasStringField(const std::string& name) const { return string_fields_.count(name) != 0; }
  bool HasImageField(const std::string& name) const { return image_fields_.count(name) != 0; }
  // By name; std::out_of_range "invalid map<K, T> key" when absent.
  const StringField& GetStringField(const std::string& name) const;
  const ImageField& GetImageField(const std::string& name) const;

  // Creates the entry under `name` when absent and copies the whole record
  // into it (the record's own name is copied as it is, not checked).
  void SetStringField(const std::string& name, const StringField& field);
  // As SetStringField. A record without pixels empties the entry's image.
  void SetImageField(const std::string& name, const ImageField& field);
  // Removes every image field, then every string field; matches,
  // segmentation, document type and terminal flag stay.
  void ClearFields();

  void SetMatchResults(const std::vector<MatchResult>& matches) { match_results_ = matches; }
  void SetSegmentationResults(const std::vector<SegmentationResult>& results) {
    segmentation_results_ = results;
  }
  void SetDocumentType(const std::string& type) { document_type_ = type; }
  const std::string& GetDocumentType() const { return document_type_; }
  void SetIsTerminal(bool terminal) { terminal_ = terminal; }
  bool IsTerminal() const { return terminal_; }

  // The whole maps and lists, for the adapter that converts the result.
  const StringFieldMap& GetStringFields() const { return string_fields_; }
  const ImageFieldMap& GetImageFields() const { return image_fields_; }
  const std::vector<MatchResult>& GetMatchResults() const { return match_results_; }
  const std::vector<SegmentationResult>& GetSegmentationResults() const {
    return segmentation_results_;
  }

 private:
  StringFieldMap string_fields_;
  ImageFieldMap image_fields_;
  std::vector<MatchResult> match_results_;
  std::vector<SegmentationResult> segmentation_results_;
  std::string document_type_;
  bool terminal_ = false;
};

// The best picture of one source over a stream.
class BestImageHolder {
 public:
  // Takes the record when score >= the best score so far (which starts at
  // 0.0), so equal scores replace and a NaN score never does; counts every
  // call.
  void Update(const ImageField& record, double score);
  // A copy of the best record; a default record before the first Update.
  ImageField Get() const;

  double GetBestScore() const { return best_score_; }
  double GetUpdateCount() const { return update_count_; }

 private:
  ImageField record_;
  double best_score_ = 0.0;
  double update_count_ = 0.0;
};

// The stage callbacks of a session. They run on the session's thread while
// it holds its lock, with arguments valid only during the call; an
// implementation must not call back into the session.
class ResultReporterInterface {
 public:
  // The template finder found no document in the snapshot.
  virtual void SnapshotRejected() {}
  // The matches of the snapshot.
  virtual void DocumentMatched(const std::vector<MatchResult>& matches) { (void)matches; }
  // The zone quadrangles of the snapshot, one map per match.
  virtual void DocumentSegmented(const std::vector<SegmentationResult>& results) {
    (void)results;
  }
  // The accumulated result; both flags carry its terminal flag.
  virtual void SnapshotProcessed(const RecognitionResult& result, bool terminal,
                                 bool final_result) = 0;
  virtual ~ResultReporterInterface() = default;
};

}  // namespace zorvek_internal
