// Reading the characters of a cut MRZ with the character recogniser.
//
// The snapshot pipeline hands over the grey work image of the zone (one
// channel, unsigned 8-bit), the character rectangles of every line and one
// focus weight per character, and gets back per line one RaxOcrCell per
// rectangle: one variant per recogniser class, slot i holding class i (not
// sorted). The characters of a line are read in tasks of a few characters,
// in parallel, one recognition session per task; a task gathers the
// features of all its readings and runs the network once over all of them,
// which gives every reading exactly what a reading of its own gives.
//
// Lock condition. The whole reading runs under the MRZ recogniser's lock,
// and RecognizeZoneLines waits on its own task arena while that lock is held.
// This is safe only because no task of that arena ever takes the
// recogniser's lock or calls into the recogniser, the engine facade or a
// client callback: the line tasks call nothing but the character
// recogniser's interface (charrec/rax_char_recog.h and its batch entry) and
// image functions. Every line task runs with InsideZoneLineTask() true, so
// the recogniser's lock guard can assert that it is never taken from one.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "charrec/rax_char_recog.h"
#include "charrec/rax_ocr_cell.h"
#include "foundation/file_path.h"
#include "foundation/geo/geometry.h"
#include "foundation/rax_err.h"
#include "image/core/rax_image.h"
#include "mrz/engine/engine_settings.h"
#include "mrz/mrz_session_settings.h"
#include "ocr/ocr_engine.h"

namespace MRZCORE {

// Owners of one character recogniser and of one of its sessions; empty by
// default. A session holder must be declared after its recogniser's.
using ScopedRecognizerHandle = vl::ocr::RaxCharRecognizerHolder;
using ScopedRecognizerSessionHandle = vl::ocr::RaxCharRecogSessionHolder;

// True on a thread while it runs a line task of RecognizeZoneLines.
bool InsideZoneLineTask();

// Loads a recogniser model (a serialised pb.Recognizer) from path and, on
// success, moves it into handle, destroying what handle held. A model that
// does not load throws the call-check std::runtime_error of
// RaxCharRecogCreateFromProtobuf, leaving handle as it was; the loader's
// errors pass.
void ZoneRecogConfigureRecognizer(ScopedRecognizerHandle& handle, const vl::utils::FilePath& path);

// Reads every line with the main recogniser handles[0]. cells is resized to
// one list per line and each list to its line's rectangles; the cells belong
// to the caller (free them with RaxOcrCellsGuard), cells dropped by the
// resizing are freed here. weights[l][i] is the focus weight of rectangle
// lines[l][i]. Lines are read in parallel when the session's
// parallelLineRecognitionEnabled, else on the calling thread; both give the
// same cells. Returns 0; BAD_ARGS for an image that is null, without pixels,
// of more than one channel or not unsigned, for null handles and for fewer
// weights than rectangles (nothing is read then); otherwise the status of
// the first failing character (lowest index) of the first failing line,
// whose succeeded cells stay filled.
RaxErr RecognizeZoneLines(const RaxImg* image, const std::vector<std::vector<vl::rect2<int>>>& lines,
                          const std::vector<std::vector<double>>& weights,
                          std::vector<std::vector<RaxOcrCell>>& cells,
                          const ScopedRecognizerHandle* handles, const EngineSettings& settings,
                          const MrzSessionSettings& session_settings);
// The same with the choice of parallel reading made by the caller (the
// session settings offer no setter for it).
RaxErr RecognizeZoneLines(const RaxImg* image, const std::vector<std::vector<vl::rect2<int>>>& lines,
                          const std::vector<std::vector<double>>& weights,
                          std::vector<std::vector<RaxOcrCell>>& cells,
                          const ScopedRecognizerHandle* handles, const EngineSettings& settings,
                          bool parallel);

// Re-reads the first character of the zone, moving its rectangle onto the
// ink (RecenterOnInk) and narrowing it until the best class is one of
// "PVACIT", at most seven readings. cell (freed and refilled here) receives
// the mean of all readings; the weight falls by 0.02 per pixel moved.
// Returns 0; BAD_ARGS for an image as refused by RecognizeZoneLines; else the
// first failing status.
RaxErr RecognizeFirstLetter(const RaxImg* image, vl::rect2<int> rect, double weight,
                            RaxOcrCell& cell, const ScopedRecognizerHandle& handle,
                            const EngineSettings& settings);

// Reads one rectangle into cell, which must hold the session's class count
// of variants. Applies, as the recognition settings say, the pre-shift
// (rectangles grow to at least 20 x 20 and are kept inside the image), the
// filler rule for rectangles at most min_rect_width wide (no recogniser
// call: the slots get the characters of output_pins, '<' the probability
// small_rect_blank_prob and the others share the rest; slots beyond
// output_pins keep code 0 and probability 0), prescaling and the contrast
// stretch (kept unstretched when the stretch refuses the image). Returns 0
// or the first failing status.
RaxErr RecognizeCharCell(vl::rect2<int> rect, double weight, RaxOcrCell& cell,
                         RaxCharRecogSession* session, const RaxImg* image,
                         const EngineSettings& settings);

// Reads one character as the averaged readings of five rectangles: rect,
// then x - 1 and x - 2 (taken as 0 when not positive), then x + 1 and x + 2
// (taken as image_width - width when not below it). With `readings` 3 only
// rect, x - 1 and x + 1 are read: the engine's cells are centred well enough
// that the outer shifts add time, not accuracy. Each reading goes through
// read into cell; the slot probabilities are summed in float and divided by
// the number of readings in float. The first failing reading's status is
// returned; BAD_ARGS for `readings` other than 3 and 5. This is what a line
// task does when should_oscillate is set; read is RecognizeCharCell there.
using CharCellReader = std::function<RaxErr(const vl::rect2<int>&, RaxOcrCell&)>;
RaxErr RecognizeOscillated(const vl::rect2<int>& rect, int image_width, RaxOcrCell& cell,
                           const CharCellReader& read, int readings = 5);

// Stretches the grey levels of src into dst (same size, both one-channel
// TYP_UINT8): a share black of the pixels is taken as the black point and a
// share white as the white point, and dst = (src - low) * 255 / (high -
// low). Returns 0; BAD_ARGS for missing or mismatched images, NOT_IMPLEMENTED
// for another format, INTERNAL_ERROR for shares outside [0, 1] or an image
// too flat to stretch; the status of the histogram or of the transform.
RaxErr StretchContrast(RaxImg* dst, const RaxImg* src, double black, double white);

// Moves rect so that its centre lies on the centroid of the pixels below
// threshold inside it, keeping its size and keeping it inside the image (x
// and y below 1 become 0). Unchanged when no pixel is dark. The image must
// be one-channel TYP_UINT8. Returns 0 or a negative status.
RaxErr RecenterOnInk(vl::rect2<int>& rect, const RaxImg* image, int threshold);

}  // namespace MRZCORE
