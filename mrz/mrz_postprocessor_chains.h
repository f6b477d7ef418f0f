// The fixed post-processing chain of every MRZ type: which configured
// post-processor instance runs, on which field or on the whole collection,
// in which order. The instances behind the names are configuration; the
// chains are not.
//
// No lock: the MRZ engine builds and runs this only under its own lock, and
// the instances are shared by all frames and sessions of that engine.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "ocr/ocr_types.h"
#include "ocr/postprocessor.h"

namespace zorvekmrz {

class MrzPostprocessorChains {
 public:
  // root: the post-processing file's root, whose "ocr_postprocessors" maps
  // instance names to post-processor files relative to folder. Every
  // instance is created through the "Postprocessor" registry, in file order;
  // a name given twice keeps its later file. The configuration node's, the
  // loader's and the registry's errors pass through; nothing is kept then.
  MrzPostprocessorChains(const vl::yajl::Node& root, const vl::utils::FilePath& folder);

  // Runs the chain of the type ("MRP", "TD1", "TD2", "MRVA", "MRVB", "CNIS",
  // "M3Z", "VISARUS"; any other name runs nothing). A field step first
  // fetches its field with the inserting lookup, so an absent field is
  // created empty and stays. An instance the configuration lacks throws
  // std::out_of_range when its step comes, the steps before it staying
  // applied; the instances' own errors pass through and end the chain.
  void RunMrzPostprocessorChains(vl::ocr::OcrFieldCollection& fields, const std::string& type);

 private:
  std::map<std::string, std::unique_ptr<vl::ocr::Postprocessor>> instances_;
};

}  // namespace zorvekmrz
