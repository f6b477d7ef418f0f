// The MRZ stage after character recognition: from the recognised lines of
// one snapshot it picks the MRZ type, splits the lines into named fields,
// corrects them with the type's post-processor chain, integrates them with
// the earlier frames of the session, corrects the integrated fields once
// more and rebuilds the lines from them.
//
// No lock: the MRZ engine builds the processor and calls Process and
// ResetIntegrators only while it holds its own lock, so calls never overlap.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "mrz/mrz_field_integrators.h"
#include "mrz/mrz_postprocessor_chains.h"
#include "mrz/mrz_session_settings.h"
#include "mrz/mrz_type_scorer.h"
#include "ocr/ocr_types.h"

namespace zorvekmrz {

// Whether the first character of the field "document_code" (its best
// reading) is one the type's kind of document prints there: the type's
// first mask character decides, 'P' for passports (MRP, M3Z), 'V' for visas
// (MRVA, MRVB, VISARUS), 'I', 'C' or 'A' for TD1 and TD2 cards, 'I' for the
// French card. False for an unknown type or a missing or empty code.
bool DocumentCodeFitsType(const vl::ocr::OcrFieldCollection& fields, const std::string& type);

class MrzProcessor {
 public:
  // root: the MRZ engine's configuration; folder: the folder holding it.
  // "mrzpostprocessor" names the post-processing file and "mrzintegrator"
  // the integration file, both relative to folder and read through its
  // loader. Either key missing or not a string throws std::invalid_argument
  // "node not a string"; the files' and the components' errors pass
  // through. Nothing is built then.
  MrzProcessor(const vl::yajl::Node& root, const vl::utils::FilePath& folder);

  // One snapshot. The types enabled in settings are scored on the lines
  // (which may be cut to the type's length). No score at all leaves the
  // type as handed in; "NOT_MRZ" is written but changes nothing else. For an
  // MRZ type, from the most probable on (the first name among equals): the
  // lines are split into fields and the type's chain runs; the type is
  // taken when DocumentCodeFitsType, else the next one is tried, and with
  // none left "NOT_MRZ" is written, the fields cleared and nothing
  // integrated. Then the fields the chain added are dropped
  // (std::runtime_error "Have no such field " + name when it removed one),
  // the fields are integrated with the session's frames, which decides the
  // type written, every cell is sorted best first, that type's chain runs
  // again (its additions stay) and the lines are rebuilt under it; an
  // integrated code that does not fit that type writes "NOT_MRZ" (the frame
  // stays integrated). Errors of the steps pass through, leaving the outputs
  // partly written and the frame integrated until the next reset.
  void Process(std::vector<vl::ocr::OcrString>& lines, vl::ocr::OcrFieldCollection& fields,
               std::string& type, const MrzSessionSettings& settings);

  // Forgets every frame integrated so far; the configuration stays.
  void ResetIntegrators();

  // The frames integrated since the reset, and a return to the state after
  // the first `frames` of them: a reading that is rejected after Process
  // integrated it is taken back this way without losing the session's
  // earlier frames (see MrzFieldIntegrators::KeepFirstFrames).
  size_t IntegratedFrames() const;
  void KeepFirstFrames(size_t frames);

 private:
  MrzTypeScorer type_scorer_;
  std::unique_ptr<MrzPostprocessorChains> postprocessors_;
  std::unique_ptr<MrzFieldIntegrators> integrators_;
};

}  // namespace zorvekmrz
