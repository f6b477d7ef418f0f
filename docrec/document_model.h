// The document model of the generic recogniser: every document type that an
// engine can read, with its templates (page layouts), the zones of each
// template, the fields each zone yields, the fields a complete reading holds
// and the post-processing groups over those fields.
//
// The tree is read once from the documents file (LoadDocumentCollection) and
// then only read, by every session of the engine. It checks nothing beyond
// what the JSON node's typed getters demand: workflow names, field types and
// argument values are text that their users interpret.
//
// Documents file (a JSON object; unknown keys are ignored at every level):
//   root          document type name -> document object
//   document      "templates": {name: template}   absent: the document object
//                                                  itself is the one template,
//                                                  named like the document type
//                 "expected_fields": [string]     absent: none
//                 "postprocessing_groups": {name: group}   absent: none
//   template      "zones": {name: zone}           required
//                 "size": [width, height]         absent: (0, 0)
//   zone          "workflow": string              required
//                 "workflow_arguments": {key: string}
//                 "fields": {name: field}
//                 "band": [x1, y1, x2, y2, height]
//                 "rect": [x, y, width, height]
//                 "bands": [band...], "rects": [rect...]
//                 Only the first present of "band", "rect", "bands", "rects"
//                 is read; none of them gives a zone without bands.
//   field         "type": string (absent: "string"), "workflow_arguments"
//   group         "input_fields", "output_fields": [string]; "postprocessor":
//                 string; all required.
//
// Errors are those of the file loader and of the JSON node, passed unchanged
// (all std::invalid_argument but the loader's std::runtime_error):
//   "non-object nodes has no key-childs"  root, "templates", "zones", "fields",
//                                         "workflow_arguments" or
//                                         "postprocessing_groups" not an
//                                         object, or "zones" missing
//   "node not a string"                   "workflow", "postprocessor", "type"
//                                         or an argument value
//   "non-array nodes cannot fill vectors" a string list not an array or missing
//   "trash in array"                      a string list element not a string
//   "incorrect index"                     "size", a band or a rect too short
//   "scalar nodes has no length"          one of them, or "bands"/"rects", a
//                                         scalar
//   "node not an int"                     a coordinate or size not an integer
// and one refusal of our own: std::invalid_argument "Duplicate template name "
// + name when a template name is already held by a document of another type
// (a match of it could not tell which document it is).
//
// Lookups by name throw std::out_of_range "invalid map<K, T> key". Names come
// back in byte-wise ascending order; expected fields, string lists and bands
// keep the file order.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "tplfinder/tpl_matcher.h"

namespace zorvek_internal {

// A strip of `height` whose centre line runs from (x0, y0) to (x1, y1), in
// template pixels for a template with a size, in percent of the document's
// bounding box for a template of size (0, 0).
using ZoneBand = vl::tpl::ZoneBand;

// A width and a height.
struct ImageSize {
  int32_t width = 0;
  int32_t height = 0;

  bool operator==(const ImageSize& o) const { return width == o.width && height == o.height; }
  bool operator!=(const ImageSize& o) const { return !(*this == o); }
};

using ArgumentMap = std::map<std::string, std::string>;

// One post-processing step over several fields of a document.
struct PostprocessingGroup {
  std::vector<std::string> input_fields;   // handed to the post-processor, in file order
  std::vector<std::string> output_fields;  // the fields its result may set, in file order
  std::string postprocessor;               // a post-processor of the data recogniser

  const std::vector<std::string>& GetInputFields() const { return input_fields; }
  const std::vector<std::string>& GetOutputFields() const { return output_fields; }
  const std::string& GetPostprocessor() const { return postprocessor; }
  // Whether an output field equals the name.
  bool HasOutputField(const std::string& name) const;
};

// One field of a zone.
class DocumentField {
 public:
  DocumentField() = default;
  DocumentField(const DocumentField&) = delete;
  DocumentField& operator=(const DocumentField&) = delete;
  virtual ~DocumentField() = default;

  const std::string& GetName() const { return name_; }
  // "string" unless the file says otherwise.
  const std::string& GetType() const { return type_; }
  bool HasArgument(const std::string& key) const { return arguments_.count(key) != 0; }
  const std::string& GetArgument(const std::string& key) const;
  const ArgumentMap& GetArguments() const { return arguments_; }

 private:
  friend void LoadDocumentField(DocumentField&, const vl::yajl::Node&, const std::string&);

  std::string name_;
  std::string type_ = "string";
  ArgumentMap arguments_;
};

// One region of a template, read by the workflow it names.
class DocumentZone {
 public:
  using FieldMap = std::map<std::string, std::unique_ptr<DocumentField>>;

  DocumentZone() = default;
  DocumentZone(const DocumentZone&) = delete;
  DocumentZone& operator=(const DocumentZone&) = delete;
  virtual ~DocumentZone() = default;

  const std::string& GetWorkflow() const { return workflow_; }
  const std::vector<ZoneBand>& GetBands() const { return bands_; }
  const std::unique_ptr<DocumentField>& GetField(const std::string& name) const;
  std::vector<std::string> GetFieldNames() const;
  const FieldMap& GetFields() const { return fields_; }
  bool HasArgument(const std::string& key) const { return arguments_.count(key) != 0; }
  const std::string& GetArgument(const std::string& key) const;
  const ArgumentMap& GetArguments() const { return arguments_; }

 private:
  friend void LoadDocumentZone(DocumentZone&, const vl::yajl::Node&);

  std::vector<ZoneBand> bands_;
  std::string workflow_;
  ArgumentMap arguments_;
  FieldMap fields_;
};

// One page layout of a document type.
class DocumentTemplate {
 public:
  using ZoneMap = std::map<std::string, std::unique_ptr<DocumentZone>>;

  DocumentTemplate() = default;
  DocumentTemplate(const DocumentTemplate&) = delete;
  DocumentTemplate& operator=(const DocumentTemplate&) = delete;
  virtual ~DocumentTemplate() = default;

  // The template frame in template pixels; (0, 0) when the file gives none.
  const ImageSize& GetSize() const { return size_; }
  const std::unique_ptr<DocumentZone>& GetZone(const std::string& name) const;
  bool HasZone(const std::string& name) const { return zones_.count(name) != 0; }
  std::vector<std::string> GetZoneNames() const;
  const ZoneMap& GetZones() const { return zones_; }

 private:
  friend void LoadDocumentTemplate(DocumentTemplate&, const vl::yajl::Node&);

  ImageSize size_;
  ZoneMap zones_;
};

// One document type.
class Document {
 public:
  using TemplateMap = std::map<std::string, std::unique_ptr<DocumentTemplate>>;
  using GroupMap = std::map<std::string, std::unique_ptr<PostprocessingGroup>>;

  Document() = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  virtual ~Document() = default;

  // The owning pointer itself: a region extractor keeps a reference to it.
  const std::unique_ptr<DocumentTemplate>& GetTemplate(const std::string& name) const;
  std::vector<std::string> GetTemplateNames() const;
  const TemplateMap& GetTemplates() const { return templates_; }
  // The fields a complete result of this document holds, in file order.
  const std::vector<std::string>& GetExpectedFields() const { return expected_fields_; }
  const GroupMap& GetPostprocessingGroups() const { return groups_; }

 private:
  friend void LoadDocument(Document&, const std::string&, const vl::yajl::Node&);

  TemplateMap templates_;
  std::vector<std::string> expected_fields_;
  GroupMap groups_;
};

// The whole documents file.
class DocumentCollection {
 public:
  using DocumentMap = std::map<std::string, std::unique_ptr<Document>>;

  DocumentCollection() = default;
  DocumentCollection(const DocumentCollection&) = delete;
  DocumentCollection& operator=(const DocumentCollection&) = delete;
  virtual ~DocumentCollection() = default;

  const std::unique_ptr<Document>& GetDocument(const std::string& document_type) const;
  // The document type that holds the template.
  const std::string& GetDocumentType(const std::string& template_name) const;
  std::vector<std::string> GetDocumentTypes() const;
  const DocumentMap& GetDocuments() const { return documents_; }

 private:
  friend void LoadDocumentCollection(DocumentCollection&, const vl::utils::FilePath&);

  DocumentMap documents_;
  std::map<std::string, std::string> template_types_;
};

// Reads the documents file through its path's loader into `collection`, which
// is replaced only when the whole file loaded; on any error it is unchanged.
void LoadDocumentCollection(DocumentCollection& collection, const vl::utils::FilePath& path);

// The loaders of the levels below, each filling a freshly constructed object
// from its node (errors as listed above; the object may be partly filled).
void LoadDocument(Document& document, const std::string& document_type,
                  const vl::yajl::Node& node);
void LoadDocumentTemplate(DocumentTemplate& tpl, const vl::yajl::Node& node);
void LoadDocumentZone(DocumentZone& zone, const vl::yajl::Node& node);
void LoadDocumentField(DocumentField& field, const vl::yajl::Node& node, const std::string& name);
void LoadPostprocessingGroup(PostprocessingGroup& group, const vl::yajl::Node& node);

// A band from [x1, y1, x2, y2, height]; the elements are read from the last
// to the first, so a short array fails before a bad first element is seen.
ZoneBand ParseZoneBand(const vl::yajl::Node& node);
// A band from [x, y, width, height]: the centre line from (x, y + height / 2)
// to (x + width, y + height / 2), the division truncated toward zero.
// Elements read from the last to the first.
ZoneBand ParseZoneRect(const vl::yajl::Node& node);

}  // namespace zorvek_internal
