/*
 * Gives each handle holder single ownership and supplies the interface's default RecognizeString.
 * A holder destroys its handle only when the handle is non-null. A move takes the handle and
 * leaves the source null, so exactly one holder destroys each handle. Move assignment first
 * destroys the handle it already holds.
 */
#include "ocr/ocr_engine.h"

#include <stdexcept>
#include <utility>

namespace vl {
namespace ocr {

RaxCharRecognizerHolder::~RaxCharRecognizerHolder() {
  if (handle_) RaxCharRecogDestroy(&handle_);
}

RaxCharRecognizerHolder::RaxCharRecognizerHolder(RaxCharRecognizerHolder&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

RaxCharRecognizerHolder& RaxCharRecognizerHolder::operator=(
    RaxCharRecognizerHolder&& other) noexcept {
  // Without this check, a self-move would destroy the handle that the holder then takes back from
  // itself.
  if (this != &other) {
    if (handle_) RaxCharRecogDestroy(&handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

RaxCharRecogSessionHolder::~RaxCharRecogSessionHolder() {
  if (handle_) RaxCharRecogDestroySession(&handle_);
}

RaxCharRecogSessionHolder::RaxCharRecogSessionHolder(RaxCharRecogSessionHolder&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

RaxCharRecogSessionHolder& RaxCharRecogSessionHolder::operator=(
    RaxCharRecogSessionHolder&& other) noexcept {
  if (this != &other) {
    if (handle_) RaxCharRecogDestroySession(&handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

OcrString OcrEngine::RecognizeString(const RaxImg*) const {
  // Type() is virtual, so the message names the registered type of the engine that was called.
  throw std::runtime_error("OcrEngine::RecognizeString is not implemented for " + Type());
}

}  // namespace ocr
}  // namespace vl
