// The interface's defaults, creation by type name from JSON and from
// messages, the two file loaders and destruction.
#include <exception>
#include <memory>

#include "foundation/protobuf_message.h"
#include "objdetect/detail/classifier_support.h"
#include "objdetect/detail/classifiers.h"

namespace objed {

bool Classifier::CanScale(double) const { return false; }
bool Classifier::Scale(double) { return false; }
bool Classifier::EvaluateBatch(Candidate*, Candidate*, int) { return false; }
bool Classifier::EvaluateBatchFast(Candidate* begin, Candidate* end, int mode) {
  return EvaluateBatch(begin, end, mode);
}
bool Classifier::EvaluateBlocks(CandidateBlock*, CandidateBlock*&, Candidate*, Candidate*&, int) {
  return false;
}

namespace {

using FromJsonFn = Classifier* (*)(const Json::Value&, const JsonOrigin&);
using FromProtobufFn = Classifier* (*)(const pb::objed::Classifier&);

// Leaves need no origin: they name no files.
template <Classifier* (*Make)(const Json::Value&)>
Classifier* LeafFromJson(const Json::Value& node, const JsonOrigin&) {
  return Make(node);
}

struct TypeEntry {
  const char* name;
  FromJsonFn fromJson;
  FromProtobufFn fromProtobuf;
};

// The fourteen names, in the order both factories test them.
const TypeEntry kTypes[] = {
    {"maxClassifier", &MaxClassifier::FromJson, &MaxClassifier::FromProtobuf},
    {"linearClassifier", &LinearClassifier::FromJson, &LinearClassifier::FromProtobuf},
    {"additiveClassifier", &AdditiveClassifier::FromJson, &AdditiveClassifier::FromProtobuf},
    {"cascadeClassifier", &CascadeClassifier::FromJson, &CascadeClassifier::FromProtobuf},
    {"parallelClassifier", &ParallelClassifier::FromJson, &ParallelClassifier::FromProtobuf},
    {"treeClassifier", &TreeClassifier::CreateFromJson, &TreeClassifier::CreateFromProtobuf},
    {"haar1StumpClassifier", LeafFromJson<&Haar1StumpClassifier::FromJson>,
     &Haar1StumpClassifier::FromProtobuf},
    {"haar2StumpClassifier", LeafFromJson<&Haar2StumpClassifier::FromJson>,
     &Haar2StumpClassifier::FromProtobuf},
    {"haar3StumpClassifier", LeafFromJson<&Haar3StumpClassifier::FromJson>,
     &Haar3StumpClassifier::FromProtobuf},
    {"haar1PwClassifier", LeafFromJson<&Haar1PwClassifier::FromJson>,
     &Haar1PwClassifier::FromProtobuf},
    {"haar2PwClassifier", LeafFromJson<&Haar2PwClassifier::FromJson>,
     &Haar2PwClassifier::FromProtobuf},
    {"haar3PwClassifier", LeafFromJson<&Haar3PwClassifier::FromJson>,
     &Haar3PwClassifier::FromProtobuf},
    {"meanClassifier", LeafFromJson<&MeanClassifier::FromJson>, &MeanClassifier::FromProtobuf},
    {"roiClassifier", LeafFromJson<&RoiClassifier::FromJson>, &RoiClassifier::FromProtobuf},
};

const TypeEntry* FindType(const std::string& type) {
  for (const TypeEntry& entry : kTypes)
    if (type == entry.name) return &entry;
  return nullptr;
}

}  // namespace

bool IsClassifierTypeName(const std::string& type) { return FindType(type) != nullptr; }

JsonOrigin::JsonOrigin(const vl::utils::FilePath& folder)
    : folder(folder), depth(0), files_left(std::make_shared<int>(kMaxChildFiles)) {}

void ParseJsonText(const std::string& text, Json::Value* root) {
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  builder["collectComments"] = false;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  *root = Json::Value();
  // The status is not consulted: a document that stops parsing part way
  // still gives the tree read up to that point.
  reader->parse(text.data(), text.data() + text.size(), root, &errors);
}

bool ParseClassifierMessage(const std::string& bytes, pb::objed::Classifier* message) {
  return vl::utils::ParseWholeProtobufMessage(bytes.data(), bytes.size(), message);
}

Classifier* CreateClassifierFromJson(const Json::Value& node, const JsonOrigin& origin) {
  if (node.empty() || !node.isObject()) return nullptr;
  const TypeEntry* entry = FindType(node["type"].asString());
  if (entry == nullptr) return nullptr;
  return entry->fromJson(node, origin);
}

Classifier* CreateClassifierFromJsonOrPath(const Json::Value& node, const JsonOrigin& origin) {
  if (node.isString()) return LoadClassifierFromJsonFile(node.asString(), origin);
  return CreateClassifierFromJson(node, origin);
}

Classifier* LoadClassifierFromJsonFile(const std::string& name, const JsonOrigin& origin) {
  if (origin.depth >= kMaxChildFileDepth || *origin.files_left <= 0) return nullptr;
  --*origin.files_left;
  // The name resolves against the folder of the file that holds it, through
  // the same loader, whether that is a folder on disk or a bundle archive;
  // never against the working directory.
  const vl::utils::FilePath path = JoinFilePath(origin.folder, name);
  Json::Value root;
  try {
    ParseJsonText(path.GetTextFileContent(), &root);
  } catch (const std::exception&) {
    return nullptr;
  }
  return CreateClassifierFromJsonOrPath(
      root, JsonOrigin(path.GetParent(), origin.depth + 1, origin.files_left));
}

Classifier* CreateClassifierFromProtobuf(const pb::objed::Classifier& message) {
  const TypeEntry* entry = FindType(message.type());
  if (entry == nullptr) return nullptr;
  return entry->fromProtobuf(message);
}

Classifier* LoadClassifierFromJson(const vl::utils::FilePath& path) {
  Json::Value root;
  try {
    ParseJsonText(path.GetTextFileContent(), &root);
  } catch (const std::exception&) {
    return nullptr;
  }
  // The root must be a classifier itself; a string root is not followed.
  // Errors of building the tree (wrongly typed keys) are the caller's to see.
  return CreateClassifierFromJson(root, JsonOrigin(path.GetParent()));
}

Classifier* LoadClassifierFromProtobuf(const vl::utils::FilePath& path) {
  pb::objed::Classifier message;
  try {
    if (!ParseClassifierMessage(path.GetBinaryFileContent(), &message)) return nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
  return CreateClassifierFromProtobuf(message);
}

void DestroyClassifier(Classifier*& classifier) {
  if (classifier == nullptr) return;
  if (!IsClassifierTypeName(classifier->GetType())) return;
  delete classifier;
  classifier = nullptr;
}

}  // namespace objed
