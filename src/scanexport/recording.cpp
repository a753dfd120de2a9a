/*
 * Reads the recording through one window buffer. startReading positions it at an offset; take
 * hands out the next n contiguous bytes, moving leftovers to the front and calling load until
 * enough are there. load reads the plain file at r.offset, or asks the decoder, which draws
 * compressed bytes through pull. Both are bounded by fileSize as measured at opening. A failure is
 * kept in r.error, which stops further loading until startReading clears it. openRecording settles
 * whether a file whose first bytes look compressed is really read through a decoder.
 */
#include "recording.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "layout_choice.h"
#include "platform.h"

namespace scanexport {

namespace {

// The window is at least this size, and larger when a single take asks for more.
constexpr std::size_t kWindowBytes = std::size_t{1} << 20;

// The compressed bytes, in order, up to the size at opening.
int64_t pull(void* ctx, void* buf, std::size_t n) {
  Recording& r = *static_cast<Recording*>(ctx);
  // Clamped to the size at opening, so bytes appended later are never read; returning 0 tells the
  // decoder the input has ended. r.pulled advances only by bytes actually read.
  n = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(n), r.fileSize - r.pulled));
  if (n == 0) return 0;
  int64_t got = plat::readAt(r.fd, buf, n, r.pulled);
  if (got > 0) r.pulled += got;
  return got;
}

std::string decoderFailure(const Recording& r) {
  const compressed::DecoderError& e = compressed::decoderError(*r.decoder);
  std::string what = std::string("the ") + compressed::nameOf(r.format) + " data ";
  switch (e.failure) {
    case compressed::Failure::Read: return std::string("read failed: ") + plat::errorText(e.readErrno);
    case compressed::Failure::Corrupt: return what + "is damaged: " + e.message;
    case compressed::Failure::Truncated: return what + "ends inside a frame: cut short, or still being written";
    case compressed::Failure::Memory: return what + "would need more memory than a decoder is allowed";
    case compressed::Failure::NoMemory: return what + "cannot be decompressed: not enough memory";
    case compressed::Failure::None: break;
  }
  return what + "cannot be read";
}

bool restartDecoder(Recording& r) {
  r.pulled = 0;
  // A fresh decoder starts from compressed byte 0; the caller resets r.offset to match.
  r.decoder = compressed::openDecoder(r.format, pull, &r);
  return r.decoder != nullptr;
}

// Loads more bytes after those in the window; false at the end or on a
// failure.
bool load(Recording& r) {
  // New bytes go after those loaded; take has already moved the untaken ones to the front.
  std::size_t room = r.capacity - r.length;
  int64_t got;
  if (r.decoder) {
    got = compressed::readDecoded(*r.decoder, r.window.get() + r.length, room);
    if (got < 0) r.error = decoderFailure(r);
  } else {
    // For a plain file the read is clamped to the size at opening; at that end, load returns false
    // without setting an error.
    room = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(room), r.fileSize - r.offset));
    if (room == 0) return false;
    got = plat::readAt(r.fd, r.window.get() + r.length, room, r.offset);
    if (got < 0) r.error = std::string("read failed: ") + plat::errorText(static_cast<int>(-got));
    // Its end was measured at the opening: a file cut shorter since then
    // has lost blocks this export counted on.
    else if (static_cast<std::size_t>(got) < room)
      r.error = "the recording got shorter while it was read (it had " + std::to_string(r.fileSize) +
                " bytes when opened)";
  }
  // A decoder returning 0 means the decoded data ended, with no error.
  if (got <= 0) return false;
  r.length += static_cast<std::size_t>(got);
  r.offset += got;
  return true;
}

}  // namespace

bool openRecording(Recording& r, const std::string& path, std::string& error, std::string& note) {
  plat::PathInfo info = plat::examine(path.c_str());
  if (info.type == plat::PathType::Missing) {
    error = info.err == ENOENT || info.err == ENOTDIR ? "no such file"
                                                       : std::string("cannot examine it: ") + plat::errorText(info.err);
    return false;
  }
  if (info.type == plat::PathType::Directory) {
    error = "a directory, not a recording";
    return false;
  }
  if (info.type == plat::PathType::Other) {
    error = "not a regular file (a device or pipe is no recording)";
    return false;
  }
  int fd = plat::openForReading(path.c_str());
  if (fd < 0) {
    error = std::string("cannot open it: ") + plat::errorText(-fd);
    return false;
  }
  // What was opened is what is checked: the name may have changed since.
  info = plat::examineOpen(fd);
  if (info.type != plat::PathType::Regular) {
    plat::closeFile(fd);
    error = "not a regular file (a device or pipe is no recording)";
    return false;
  }
  r.fd = fd;
  r.fileSize = info.size;
  unsigned char head[compressed::kMagicBytes];
  int64_t got = plat::readAt(fd, head, sizeof head, 0);
  if (got < 0) {
    closeRecording(r);
    error = std::string("read failed: ") + plat::errorText(static_cast<int>(-got));
    return false;
  }
  r.format = compressed::formatOf(head, static_cast<std::size_t>(got));
  // No magic matched, including a file shorter than the magic: the file is read plain.
  if (r.format == compressed::Format::None) return true;
  // A recording whose first bytes happen to be a format's magic is still a
  // recording: when the data cannot be decompressed from its very start and
  // the scan blocks line up in the plain bytes, they are read as they are,
  // as scaninfo does.
  std::string failure;
  if (compressed::available(r.format)) {
    std::size_t first;
    // A trial read of one decoded byte from the start. Getting it proves the data decodes. Getting
    // nothing with no error means an empty decoded stream, which is accepted too.
    startReading(r, 0, 1);
    take(r, 1, first);
    if (first == 1 || r.error.empty()) return true;
    failure = r.error;
  } else {
    failure = compressionOf(r) + ", which this build cannot decompress: " +
              compressed::decompressCommand(r.format) + " it first";
  }
  // The fallback judges up to kJudgedBytes of the raw file. It needs all n bytes and lined-up
  // blocks; otherwise the decoder's failure is reported.
  std::size_t n = static_cast<std::size_t>(std::min<int64_t>(r.fileSize, static_cast<int64_t>(kJudgedBytes)));
  std::unique_ptr<unsigned char[]> plain(new unsigned char[n]);
  if (plat::readAt(fd, plain.get(), n, 0) != static_cast<int64_t>(n) || !blocksLineUp(plain.get(), n)) {
    error = failure;
    closeRecording(r);
    return false;
  }
  note = std::string("its first bytes look like ") + compressed::nameOf(r.format) +
         " data, which it is not: read as a plain recording";
  // Without a decoder and with format None, later reads go straight to the file from byte 0.
  r.decoder.reset();
  r.format = compressed::Format::None;
  r.error.clear();
  return true;
}

void closeRecording(Recording& r) {
  r.decoder.reset();
  plat::closeFile(r.fd);
  r.fd = -1;
}

std::string compressionOf(const Recording& r) {
  if (r.format == compressed::Format::None) return "";
  return std::string("a ") + compressed::nameOf(r.format) + "-compressed recording";
}

void startReading(Recording& r, int64_t offset, std::size_t longest) {
  // The window grows but never shrinks; its contents are dropped either way, since start and
  // length are reset.
  std::size_t want = std::max(kWindowBytes, longest);
  if (r.capacity < want) {
    r.window.reset(new unsigned char[want]);
    r.capacity = want;
  }
  r.start = r.length = 0;
  r.error.clear();
  if (r.format == compressed::Format::None) {
    r.offset = offset;
    return;
  }
  // A decoder cannot seek, so it is rebuilt when there is none or when the offset lies behind the
  // decoded position. Moving forward continues from where it stands.
  if (!r.decoder || offset < r.offset) {
    if (!restartDecoder(r)) {
      r.error = compressionOf(r) + " that cannot be decompressed here";
      return;
    }
    r.offset = 0;
  }
  // Forward to the offset, a window at a time.
  while (r.offset < offset) {
    // Skipped bytes are decoded into the window and thrown away; length goes back to 0 so they are
    // never taken. An error or an early end leaves r.offset short of the offset asked for.
    r.length = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(r.capacity), offset - r.offset));
    int64_t got = compressed::readDecoded(*r.decoder, r.window.get(), r.length);
    r.length = 0;
    if (got < 0) r.error = decoderFailure(r);
    if (got <= 0) return;
    r.offset += got;
  }
}

// The pointer is valid only until the next take or startReading, because leftovers are moved. For
// example, with 10 bytes left and n 100, those 10 move to the front and loads append until 100 are
// there or reading ends.
const unsigned char* take(Recording& r, std::size_t n, std::size_t& got) {
  std::size_t have = r.length - r.start;
  if (have < n) {
    std::memmove(r.window.get(), r.window.get() + r.start, have);
    r.start = 0;
    r.length = have;
    while (r.length < n && r.error.empty() && (r.decoder || r.offset < r.fileSize) && load(r)) {
    }
    have = r.length;
  }
  // Fewer than n only at the end or after a failure; r.error tells which.
  got = std::min(n, have);
  const unsigned char* p = r.window.get() + r.start;
  r.start += got;
  return p;
}

}  // namespace scanexport
