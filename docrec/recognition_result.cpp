/*
 * Holds the recognized string and image fields in two maps keyed by name. Setting a field adds it
 * or overwrites it, and the lookups go through MapLookup. BestImageHolder keeps a copy of the
 * image record with the highest score seen so far, and it also counts how many times Update was
 * called.
 */
#include "docrec/recognition_result.h"

#include "docrec/detail/map_lookup.h"

namespace zorvek_internal {

// Names come out in the map's iteration order.
std::vector<std::string> RecognitionResult::StringFieldNames() const {
  std::vector<std::string> names;
  names.reserve(string_fields_.size());
  for (const auto& entry : string_fields_) names.push_back(entry.first);
  return names;
}

const StringField& RecognitionResult::GetStringField(const std::string& name) const {
  return detail::MapLookup(string_fields_, name);
}

const ImageField& RecognitionResult::GetImageField(const std::string& name) const {
  return detail::MapLookup(image_fields_, name);
}

void RecognitionResult::SetStringField(const std::string& name, const StringField& field) {
  string_fields_[name] = field;
}

// An existing entry is updated member by member, so any of its members not copied here keep their
// values.
void RecognitionResult::SetImageField(const std::string& name, const ImageField& field) {
  ImageField& entry = image_fields_[name];
  entry.accepted = field.accepted;
  entry.terminal = field.terminal;
  entry.confidence = field.confidence;
  entry.name = field.name;
  entry.image = field.image;
}

void RecognitionResult::ClearFields() {
  image_fields_.clear();
  string_fields_.clear();
}

void BestImageHolder::Update(const ImageField& record, double score) {
  // With >=, a later record of equal score replaces the earlier one.
  if (score >= best_score_) {
    record_.accepted = record.accepted;
    record_.terminal = record.terminal;
    record_.confidence = record.confidence;
    record_.name = record.name;
    record_.image = record.image;
    best_score_ = score;
  }
  // Every call is counted, including calls whose record was not kept.
  update_count_ += 1.0;
}

ImageField BestImageHolder::Get() const {
  // Until the first Update, a default ImageField is returned.
  return update_count_ != 0.0 ? record_ : ImageField();
}

}  // namespace zorvek_internal
