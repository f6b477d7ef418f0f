// Moving whole channels between images. Each image is transposed into its
// column form, a one-channel image in which row x * C + c holds channel c of
// column x; there a channel is every C-th row, so moving it is a series of
// whole-row copies, and the change of layout is left to the block kernels
// of the transposition.
#include <cstring>
#include <new>

#include "image/core/layout.h"
#include "image/core/detail/channel_rows.h"

namespace {

// Same width, height, element type and memory space (channels may differ).
bool SameFrame(const RaxImg& a, const RaxImg& b) {
  return a.width == b.width && a.height == b.height && a.depth == b.depth &&
         a.valueKind == b.valueKind && a.memorySpace == b.memorySpace;
}

bool IsValid(const RaxImg* img) { return img && AssureRaxImageIsValid(img) == 0; }

// Allocates the column form of img (height H, width W x C before the
// transposition: one channel, width H, height W * C); `flat` receives img's
// one-channel view, from which the column form is filled or into which it
// is transposed back.
RaxErr NewColumnForm(RaxImg* column, RaxImg* flat, const RaxImg& img) {
  RaxErr rc = UnrollRaxImageChannels(flat, &img);
  if (rc != NO_ERRORS) return rc;
  return CloneTransposedRaxImagePrototype(column, flat, AO_ALLOCATE);
}

// Channel c of a column form of an image with `channels` channels: its rows
// c, c + channels, ...; transposed, a one-channel image of that channel.
RaxErr ChannelView(RaxImg* view, const RaxImg& column, int c, int channels) {
  return GetRaxImageRowSlice(view, &column, c, channels);
}

// Checks a list against the single image: every entry valid, of the same
// frame, channel counts adding up to the image's. *widest receives the
// largest channel count of an entry.
bool ListMatches(const RaxImg* const* list, int32_t count, const RaxImg& single, int* widest) {
  int64_t sum = 0;
  *widest = 0;
  for (int32_t i = 0; i < count; ++i) {
    const RaxImg* e = list[i];
    if (!IsValid(e) || !SameFrame(*e, single)) return false;
    sum += e->channels;
    if (e->channels > *widest) *widest = e->channels;
  }
  return sum == single.channels;
}

// The scratch image that regroups the channels of an entry with several:
// a column form for `widest` channels, used with as many rows as the entry
// needs.
RaxErr NewScratch(RaxImg* scratch, const RaxImg& img, int widest) {
  if (widest < 2) return NO_ERRORS;
  return NewRaxImagePrototype(scratch, img.height, img.width * widest, 1, GetRaxImageType(&img),
                              img.memorySpace, AO_ALLOCATE);
}

// The direct route of split and merge: when no entry shares memory with the
// interleaved image, every row is walked once and each entry's channels are
// moved pixel by pixel, with no column forms to allocate. The elements land
// exactly where the transposed route puts them.
bool Disjoint(const RaxImg& a, const RaxImg& b) {
  int code = OVERLAP_NEEDS_COPY;
  return CheckRaxImageOverlap(&code, &a, &b) == NO_ERRORS && code == OVERLAP_NONE;
}

// Moves `own` channels per pixel between an interleaved row of `all`
// channels (starting at channel `first`) and a row of `own` channels.
// kToEntry: interleaved -> entry (split), else entry -> interleaved (merge).
template <class E, bool kToEntry>
void MoveChannelsRow(uint8_t* entry, uint8_t* inter, int w, int own, int all, int first) {
  const size_t e = sizeof(E);
  if (own == 1) {
    for (int x = 0; x < w; ++x) {
      uint8_t* a = entry + x * e;
      uint8_t* b = inter + (static_cast<size_t>(x) * all + first) * e;
      if (kToEntry) std::memcpy(a, b, e);
      else std::memcpy(b, a, e);
    }
    return;
  }
  for (int x = 0; x < w; ++x) {
    uint8_t* a = entry + static_cast<size_t>(x) * own * e;
    uint8_t* b = inter + (static_cast<size_t>(x) * all + first) * e;
    if (kToEntry) std::memcpy(a, b, own * e);
    else std::memcpy(b, a, own * e);
  }
}

template <bool kToEntry>
RaxErr MoveChannelsDirect(const RaxImg* const* entries, const RaxImg& inter, int32_t count) {
  const int depth = inter.depth;
  if (depth == 1 && count == inter.channels && count >= 2 && count <= 4) {
    // Rows that follow each other without a gap in every image form one
    // long row, moved in a single step.
    bool solid = inter.stride == static_cast<int64_t>(inter.width) * count;
    for (int32_t c = 0; c < count; ++c) solid = solid && entries[c]->stride == inter.width;
    const int64_t rowWidth = solid ? static_cast<int64_t>(inter.width) * inter.height : inter.width;
    const int rows = solid ? 1 : inter.height;
    // An output beyond the size of a last-level cache would not stay cached
    // anyway: it is written past the caches, saving the reading of every
    // destination line before it is overwritten.
    const int64_t kStreamBytes = int64_t(16) << 20;
    const bool stream = static_cast<int64_t>(inter.width) * inter.height * count >= kStreamBytes;
    uint8_t* planes[4];
    for (int y = 0; y < rows; ++y) {
      for (int32_t c = 0; c < count; ++c)
        planes[c] = entries[c]->pScan0 + static_cast<int64_t>(y) * entries[c]->stride;
      MoveRaxImagePlanesRow(planes, inter.pScan0 + static_cast<int64_t>(y) * inter.stride, count,
                            rowWidth, kToEntry, kRaxPlanesAnyVector, stream);
    }
    return NO_ERRORS;
  }
  int first = 0;
  for (int32_t i = 0; i < count; ++i) {
    const RaxImg& en = *entries[i];
    for (int y = 0; y < inter.height; ++y) {
      uint8_t* a = en.pScan0 + static_cast<int64_t>(y) * en.stride;
      uint8_t* b = inter.pScan0 + static_cast<int64_t>(y) * inter.stride;
      switch (depth) {
        case 1: MoveChannelsRow<uint8_t, kToEntry>(a, b, inter.width, en.channels, inter.channels, first); break;
        case 2: MoveChannelsRow<uint16_t, kToEntry>(a, b, inter.width, en.channels, inter.channels, first); break;
        case 4: MoveChannelsRow<uint32_t, kToEntry>(a, b, inter.width, en.channels, inter.channels, first); break;
        default: MoveChannelsRow<uint64_t, kToEntry>(a, b, inter.width, en.channels, inter.channels, first); break;
      }
    }
    first += en.channels;
  }
  return NO_ERRORS;
}

// Whether the direct route serves a list: whole-byte elements, pixels
// present and no entry sharing memory with the interleaved image.
bool DirectRoute(const RaxImg* const* list, int32_t count, const RaxImg& inter) {
  if (inter.depth == 0 || inter.memorySpace != 0 || inter.width == 0 || inter.height == 0)
    return false;
  for (int32_t i = 0; i < count; ++i)
    if (list[i]->channels > 0 && !Disjoint(*list[i], inter)) return false;
  return true;
}

}  // namespace

RaxErr SplitRaxImageChannels(RaxImg* const* dsts, const RaxImg* src, int32_t count) {
  int widest = 0;
  if (count < 1 || !dsts || !IsValid(src) || !ListMatches(dsts, count, *src, &widest))
    return BAD_ARGS;
  if (DirectRoute(dsts, count, *src)) return MoveChannelsDirect<true>(dsts, *src, count);
  const int w = src->width, channels = src->channels;

  RaxImg column{}, scratch{}, flat{};
  RaxImgGuard columnGuard(&column), scratchGuard(&scratch);
  RaxErr rc = NewColumnForm(&column, &flat, *src);
  if (rc != NO_ERRORS) return rc;
  if ((rc = TransposeRaxImage(&column, &flat)) != NO_ERRORS) return rc;
  if ((rc = NewScratch(&scratch, *src, widest)) != NO_ERRORS) return rc;

  int first = 0;  // the first channel of src that the current entry receives
  for (int32_t i = 0; i < count; ++i) {
    RaxImg* d = dsts[i];
    const int own = d->channels;
    if (own == 1) {
      RaxImg plane{};
      if ((rc = ChannelView(&plane, column, first, channels)) != NO_ERRORS) return rc;
      if ((rc = TransposeRaxImage(d, &plane)) != NO_ERRORS) return rc;
    } else if (own > 1) {
      RaxImg group{}, dflat{};
      if ((rc = GetRaxImageRegion(&group, &scratch, 0, 0, scratch.width, w * own)) != NO_ERRORS)
        return rc;
      for (int k = 0; k < own; ++k) {
        RaxImg plane{}, slot{};
        if ((rc = ChannelView(&plane, column, first + k, channels)) != NO_ERRORS) return rc;
        if ((rc = ChannelView(&slot, group, k, own)) != NO_ERRORS) return rc;
        if ((rc = CopyRaxImage(&slot, &plane)) != NO_ERRORS) return rc;
      }
      if ((rc = UnrollRaxImageChannels(&dflat, d)) != NO_ERRORS) return rc;
      if ((rc = TransposeRaxImage(&dflat, &group)) != NO_ERRORS) return rc;
    }
    first += own;
  }
  return NO_ERRORS;
}

RaxErr MergeRaxImageChannels(RaxImg* dst, const RaxImg* const* srcs, int32_t count) {
  int widest = 0;
  if (count < 1 || !srcs || !IsValid(dst) || !ListMatches(srcs, count, *dst, &widest))
    return BAD_ARGS;
  if (DirectRoute(srcs, count, *dst))
    return MoveChannelsDirect<false>(srcs, *dst, count);
  const int w = dst->width, channels = dst->channels;

  // Every row of the column form is written below, so it is not read from
  // dst; dst itself is written only by the last transposition.
  RaxImg column{}, scratch{}, flat{};
  RaxImgGuard columnGuard(&column), scratchGuard(&scratch);
  RaxErr rc = NewColumnForm(&column, &flat, *dst);
  if (rc != NO_ERRORS) return rc;
  if ((rc = NewScratch(&scratch, *dst, widest)) != NO_ERRORS) return rc;

  int first = 0;
  for (int32_t i = 0; i < count; ++i) {
    const RaxImg* s = srcs[i];
    const int own = s->channels;
    if (own == 1) {
      RaxImg plane{};
      if ((rc = ChannelView(&plane, column, first, channels)) != NO_ERRORS) return rc;
      if ((rc = TransposeRaxImage(&plane, s)) != NO_ERRORS) return rc;
    } else if (own > 1) {
      RaxImg group{}, sflat{};
      if ((rc = GetRaxImageRegion(&group, &scratch, 0, 0, scratch.width, w * own)) != NO_ERRORS)
        return rc;
      if ((rc = UnrollRaxImageChannels(&sflat, s)) != NO_ERRORS) return rc;
      if ((rc = TransposeRaxImage(&group, &sflat)) != NO_ERRORS) return rc;
      for (int k = 0; k < own; ++k) {
        RaxImg plane{}, slot{};
        if ((rc = ChannelView(&slot, group, k, own)) != NO_ERRORS) return rc;
        if ((rc = ChannelView(&plane, column, first + k, channels)) != NO_ERRORS) return rc;
        if ((rc = CopyRaxImage(&plane, &slot)) != NO_ERRORS) return rc;
      }
    }
    first += own;
  }
  return TransposeRaxImage(&flat, &column);
}

RaxErr CopyRaxImageChannels(RaxImg* dst, const RaxImg* src, const int32_t* dstChannels,
                            const int32_t* srcChannels, int32_t count) {
  if (!dstChannels || !srcChannels || count < 0) return BAD_ARGS;
  if (!IsValid(dst) || !IsValid(src) || !SameFrame(*dst, *src)) return BAD_ARGS;
  if (AssureRaxImageIsEmpty(dst) == 0 || count == 0) return NO_ERRORS;

  RaxImg dcolumn{}, scolumn{}, dflat{}, sflat{};
  RaxImgGuard dGuard(&dcolumn), sGuard(&scolumn);
  RaxErr rc = NewColumnForm(&dcolumn, &dflat, *dst);
  if (rc != NO_ERRORS) return rc;
  if ((rc = NewColumnForm(&scolumn, &sflat, *src)) != NO_ERRORS) return rc;
  // src is read completely here, before anything is written, so src and dst
  // may share memory in any way.
  if ((rc = TransposeRaxImage(&scolumn, &sflat)) != NO_ERRORS) return rc;

  const int dc = dst->channels, sc = src->channels;
  for (int32_t i = 0; i < count; ++i)
    if (dstChannels[i] < 0 || dstChannels[i] >= dc || srcChannels[i] < 0 || srcChannels[i] >= sc)
      return BAD_ARGS;

  // Channels that no pair overwrites keep their values: the destination's
  // column form then starts from dst itself.
  int named = 0;
  if (count >= dc) {
    bool* seen = new (std::nothrow) bool[dc]();
    if (!seen) return NO_MEMORY;
    for (int32_t i = 0; i < count; ++i)
      if (!seen[dstChannels[i]]) {
        seen[dstChannels[i]] = true;
        ++named;
      }
    delete[] seen;
  }
  if (named < dc && (rc = TransposeRaxImage(&dcolumn, &dflat)) != NO_ERRORS) return rc;

  for (int32_t i = 0; i < count; ++i) {
    RaxImg to{}, from{};
    if ((rc = ChannelView(&to, dcolumn, dstChannels[i], dc)) != NO_ERRORS) return rc;
    if ((rc = ChannelView(&from, scolumn, srcChannels[i], sc)) != NO_ERRORS) return rc;
    if ((rc = CopyRaxImage(&to, &from)) != NO_ERRORS) return rc;
  }
  return TransposeRaxImage(&dflat, &dcolumn);
}
