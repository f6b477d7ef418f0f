// Post-processing groups and the assembly of a data-recogniser session's
// result.
#include <algorithm>

#include "docrec/data_recognizer.h"
#include "docrec/detail/map_lookup.h"

namespace zorvek_internal {

namespace {

// Builds the result record of one field from an integration result: accepted when the text carries
// the accepted flag, terminal only when the reading is also final, confidence from the result's
// confidence info.
StringField RecordOf(const std::string& name, const vl::ocr::IntegrationResult& ir) {
  StringField record(name, ir.text);
  record.accepted = ir.text.TestFlags(vl::ocr::OcrString::accepted);
  record.terminal = ir.is_final && record.accepted;
  record.confidence = ir.info.GetConfidence();
  return record;
}

}  // namespace

// Runs the post-processing group named by the field's "postprocessing_group" argument and stores
// its output fields in group_fields_, replacing their previous values.
void DataRecognizerConcreteSession::ApplyPostprocessingGroup(const DocumentField& field,
                                                             const PostprocessingGroups& groups) {
  const PostprocessingGroup& group =
      *detail::MapLookup(groups, field.GetArgument("postprocessing_group"));
  // A group waits until every input has been read at least once.
  for (const std::string& input : group.GetInputFields())
    if (!integrators_.count(input) && !mrz_fields_.count(input)) return;

  vl::ocr::OcrFieldCollection collection;
  int count = 0;
  double sum = 0.0;
  // Starts below any count, so any input's count replaces it.
  int32_t highest_count = -1;
  bool all_final = true;
  // Starts above any stop confidence, so the first input replaces it; a group without inputs keeps
  // 1e100.
  double lowest_first = 1e100;
  for (const std::string& input : group.GetInputFields()) {
    const auto integrator = integrators_.find(input);
    // An integrator's reading wins over an MRZ reading of the same name.
    const vl::ocr::IntegrationResult ir = integrator != integrators_.end()
                                              ? integrator->second->GetResult()
                                              : mrz_fields_.at(input);
    // Example: inputs with mean weights 0.8 and 0.6 and stop confidences 0.9 and 0.4 give a mean
    // of 0.7 and a lowest stop confidence of 0.4.
    ++count;
    sum += ir.mean_weight;
    highest_count = std::max(highest_count, ir.count);
    all_final = all_final && ir.is_final;
    lowest_first = std::min(lowest_first, ir.stop_confidence);
    collection.GetField(input) = vl::ocr::OcrField(ir.text, ir.info);
  }
  // A group without inputs has no mean; its outputs carry 0.
  const double mean = count > 0 ? sum / count : 0.0;

  detail::MapLookup(recognizer_.field_postprocessors_, group.GetPostprocessor())
      ->Postprocess(collection);
  for (const auto& entry : collection.GetFields()) {
    // Fields the post-processor leaves in the collection but the group does not list as outputs,
    // inputs included, are dropped.
    if (!group.HasOutputField(entry.first)) continue;
    group_fields_[entry.first] = vl::ocr::IntegrationResult(
        entry.second.text, entry.second.info, all_final, lowest_first, mean, highest_count);
  }
}

RecognitionResult DataRecognizerConcreteSession::GetResult() {
  // Precedence for one name: a group output, then the integrator, then MRZ.
  std::map<std::string, StringField> fields;
  // Group outputs are skipped here so that they are not shadowed by emplace, which never
  // overwrites.
  for (const auto& entry : integrators_)
    if (!group_fields_.count(entry.first))
      fields.emplace(entry.first, RecordOf(entry.first, entry.second->GetResult()));
  for (const auto& entry : mrz_fields_)
    if (!group_fields_.count(entry.first))
      fields.emplace(entry.first, RecordOf(entry.first, entry.second));  // keeps an integrator's
  for (const auto& entry : group_fields_)
    fields[entry.first] = RecordOf(entry.first, entry.second);

  // The fields are rebuilt from the current readings on each call.
  result_.ClearFields();
  for (const auto& entry : fields) result_.SetStringField(entry.first, entry.second);
  if (settings_.IsOptionSet("extractFieldImages")) {
    for (const auto& entry : field_images_) {
      ImageField record = entry.second->Get();
      const auto string_field = fields.find(entry.first);
      // An image of a field that also has a text reading takes that reading's flags and
      // confidence; otherwise it keeps its holder's own.
      if (string_field != fields.end()) {
        record.accepted = string_field->second.accepted;
        record.terminal = string_field->second.terminal;
        record.confidence = string_field->second.confidence;
      }
      // The "_image" suffix keeps image fields apart from the string fields of the same name.
      result_.SetImageField(entry.first + "_image", record);
    }
  }
  result_.SetSegmentationResults({SegmentationResult(field_quads_)});
  return result_;
}

}  // namespace zorvek_internal
