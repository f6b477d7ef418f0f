// Channel reduction on views: the channels of a pixel become a run of a row
// (unrolled view) for the mean, which box shrinking averages, or rows of a
// transposed image for the minimum and maximum, which MergeImage folds.
#include "image/core/layout.h"
#include "image/core/rax_image.h"
#include "image/arith/merge.h"
#include "image/resample/detail/resample_util.h"
#include "image/resample/resample.h"

// Each step checks MergeImage only for a negative status, so a non-negative status it returns is
// not passed on.
RaxErr ReduceImageRowGroups(RaxImg* dst, const RaxImg* src, int n, int op) {
  if (!dst || !src) return BAD_ARGS;
  if (dst->channels != 1 || n < 2) return BAD_ARGS;
  RaxImg v0{}, v1{};
  RaxErr err = GetRaxImageRowSlice(&v0, src, 0, n);
  if (err != NO_ERRORS) return err;
  // The first merge writes dst from slices 0 and 1 alone, so dst needs no prior contents.
  if ((err = GetRaxImageRowSlice(&v1, src, 1, n)) != NO_ERRORS) return err;
  if ((err = MergeImage(dst, &v0, &v1, op)) < 0) return err;
  for (int k = 2; k < n; ++k) {
    RaxImg vk{};
    if ((err = GetRaxImageRowSlice(&vk, src, k, n)) != NO_ERRORS) return err;
    // dst is both input and output here, so each later slice folds into the running result.
    if ((err = MergeImage(dst, dst, &vk, op)) < 0) return err;
  }
  return NO_ERRORS;
}

RaxErr ReduceImageChannels(RaxImg* dst, const RaxImg* src, int op) {
  if (const RaxErr bad = rax::resample::CheckValidPair(dst, src)) return bad;
  RaxImg header{};
  // The copy has dst's shape with src's channel count, so the comparison below rejects any
  // difference from src except the channel count.
  RaxErr err = CloneDimensionedRaxImagePrototype(&header, dst, src->channels, AO_EMPTY);
  if (err != NO_ERRORS) return err;
  int rc = CompareRaxImagePrototypes(&header, src);
  if (rc < 0) return static_cast<RaxErr>(rc);
  if (rc != 0 || dst->channels != 1) return BAD_ARGS;
  if (src->channels == 1) return CopyRaxImage(dst, src);
  const int n = src->channels;
  const bool known = op == OP_MIN || op == OP_MAX || op == OP_ADF || op == OP_AVE;
  // Nothing to reduce: the row views below need at least one row.
  if (known && AssureRaxImageIsEmpty(dst) == 0) return NO_ERRORS;

  RaxImg u{};
  if ((err = UnrollRaxImageChannels(&u, src)) != NO_ERRORS) return err;
  // The unrolled view puts each pixel's channels side by side in one row, so box shrinking its
  // width by n gives their means.
  if (op == OP_AVE) return ScaleImage(dst, &u, QO_PIXEL);

  RaxImg q{};
  RaxImgGuard guard_q(&q);
  if ((err = CloneTransposedRaxImagePrototype(&q, &u, AO_ALLOCATE)) != NO_ERRORS) return err;
  // After the transpose, each column's pixel j has its n channels in rows jn to jn + n - 1. For
  // example, a 4x2 image with 3 channels unrolls to 12x2 and transposes to 2x12.
  if ((err = TransposeRaxImage(&q, &u)) != NO_ERRORS) return err;
  if (op == OP_MIN || op == OP_MAX) {
    RaxImg r{};
    RaxImgGuard guard_r(&r);
    // r has the transposed shape of dst, one row per source pixel column: 2x4 in that example.
    if ((err = CloneTransposedRaxImagePrototype(&r, dst, AO_ALLOCATE)) != NO_ERRORS) return err;
    if ((err = ReduceImageRowGroups(&r, &q, n, op == OP_MIN ? BIOP_MIN : BIOP_MAX)) != NO_ERRORS)
      return err;
    return TransposeRaxImage(dst, &r);
  }
  if (op == OP_ADF) {
    RaxImg r{}, s{};
    RaxImgGuard guard_r(&r), guard_s(&s);
    if ((err = CloneTransposedRaxImagePrototype(&r, dst, AO_ALLOCATE)) != NO_ERRORS) return err;
    if ((err = CloneTransposedRaxImagePrototype(&s, dst, AO_ALLOCATE)) != NO_ERRORS) return err;
    if ((err = ReduceImageRowGroups(&s, &q, n, BIOP_MIN)) != NO_ERRORS) return err;
    if ((err = ReduceImageRowGroups(&r, &q, n, BIOP_MAX)) != NO_ERRORS) return err;
    // Maximum minus minimum, computed in r, which is then transposed back into dst.
    if ((err = MergeImage(&r, &r, &s, BIOP_SUB)) < 0) return err;
    return TransposeRaxImage(dst, &r);
  }
  return NOT_IMPLEMENTED;
}
