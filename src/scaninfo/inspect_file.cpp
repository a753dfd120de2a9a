// A recording on disk: a plain file read where it lies, a compressed one
// decompressed as a stream (twice: once for its size, once for the walk),
// every byte through the platform layer.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "compressed.h"
#include "inspect.h"
#include "platform.h"
#include "report.h"

namespace scaninfo {

namespace {

// The name's trouble comes first among the warnings.
void nameWarnings(Inspection& info, const std::string& name) {
  std::string trouble = nameTrouble(name);
  if (!trouble.empty()) info.warnings.insert(info.warnings.begin(), trouble);
}

int64_t readFile(void* ctx, void* buf, std::size_t n, int64_t offset) {
  return plat::readAt(*static_cast<int*>(ctx), buf, n, offset);
}

// The compressed bytes, in order from the start of the file.
struct Packed {
  int fd;
  int64_t offset = 0;
};

int64_t pullFile(void* ctx, void* buf, std::size_t n) {
  auto& p = *static_cast<Packed*>(ctx);
  int64_t got = plat::readAt(p.fd, buf, n, p.offset);
  if (got > 0) p.offset += got;
  return got;
}

// The first bytes of the recording inside stay at hand: the header and the
// syncseq probes of the usual layouts read there, and only reads beyond it
// go to the stream, which starts again from the beginning for a read behind
// where it stands.
constexpr std::size_t kKeptBytes = 64 * 1024;
constexpr std::size_t kSkipBytes = 256 * 1024;

struct Unpacked {
  compressed::Format format = compressed::Format::None;
  Packed packed{-1};
  compressed::DecoderPtr decoder;
  int64_t at = 0;  // bytes the decoder has given
  std::string kept;
  std::unique_ptr<unsigned char[]> skip{new unsigned char[kSkipBytes]};
  compressed::DecoderError error;  // the first failure
};

bool restart(Unpacked& u) {
  u.packed.offset = 0;
  u.at = 0;
  u.decoder = compressed::openDecoder(u.format, pullFile, &u.packed);
  if (compressed::decoderError(*u.decoder).failure == compressed::Failure::None) return true;
  u.error = compressed::decoderError(*u.decoder);
  return false;
}

// Decoded bytes, or -1 with the failure kept.
int64_t decode(Unpacked& u, void* buf, std::size_t n) {
  int64_t got = compressed::readDecoded(*u.decoder, buf, n);
  if (got < 0) {
    if (u.error.failure == compressed::Failure::None) u.error = compressed::decoderError(*u.decoder);
    return -1;
  }
  u.at += got;
  return got;
}

int64_t readUnpacked(void* ctx, void* buf, std::size_t n, int64_t offset) {
  auto& u = *static_cast<Unpacked*>(ctx);
  if (offset >= 0 && static_cast<uint64_t>(offset) + n <= u.kept.size()) {
    std::memcpy(buf, u.kept.data() + offset, n);
    return static_cast<int64_t>(n);
  }
  if (offset < u.at && !restart(u)) return -EIO;
  while (u.at < offset) {
    std::size_t k = static_cast<std::size_t>(std::min<int64_t>(offset - u.at, kSkipBytes));
    int64_t got = decode(u, u.skip.get(), k);
    if (got < 0) return -EIO;
    if (got == 0) return 0;
  }
  int64_t got = decode(u, buf, n);
  return got < 0 ? -EIO : got;
}

std::string failureText(const Inspection& info, const compressed::DecoderError& e) {
  const std::string& f = info.compression;
  switch (e.failure) {
    case compressed::Failure::Read: return systemError("read failed", e.readErrno);
    case compressed::Failure::Truncated:
      return "the " + f + " data ends early: the file is cut short or still being written";
    case compressed::Failure::Memory:
      return "the " + f + " data asks for more than 128 MiB to decompress; not decompressed";
    case compressed::Failure::NoMemory: return "not enough memory to decompress the " + f + " data";
    case compressed::Failure::Corrupt:
    case compressed::Failure::None: break;
  }
  return "damaged " + f + " data (" + e.message + ")";
}

// False when the data could not be read as the format from its very start:
// then the magic bytes may be a recording's own.
bool inspectCompressed(Inspection& info, int fd, compressed::Format format) {
  info.compression = compressed::nameOf(format);
  info.decompressTool = compressed::decompressCommand(format);
  const std::string suffix = compressed::suffixOf(format);
  const std::string& path = info.path;
  if (path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
    info.decompressedName = path.substr(0, path.size() - suffix.size());
  if (!compressed::available(format)) {
    info.error = "compressed with " + info.compression +
                 ", which this build of scaninfo cannot read: decompress it first (" +
                 decompressHint(info) + ")";
    return false;
  }
  Unpacked u;
  u.format = format;
  u.packed.fd = fd;
  // The first pass: the size of the recording inside, and its first bytes.
  if (!restart(u)) {
    info.error = failureText(info, u.error);
    return true;
  }
  for (;;) {
    int64_t got = decode(u, u.skip.get(), kSkipBytes);
    if (got < 0) {
      info.error = failureText(info, u.error);
      return u.at > 0 || u.error.failure != compressed::Failure::Corrupt;
    }
    if (got == 0) break;
    if (u.kept.size() < kKeptBytes) {
      std::size_t k = std::min(kKeptBytes - u.kept.size(), static_cast<std::size_t>(got));
      u.kept.append(reinterpret_cast<const char*>(u.skip.get()), k);
    }
  }
  const int64_t size = u.at;
  inspectBytes(info, size, readUnpacked, &u);
  if (u.error.failure != compressed::Failure::None) {
    // Changed between the two passes, or a failing disk.
    info.ok = false;
    info.foreign.clear();
    info.error = failureText(info, u.error);
  }
  if (!info.foreign.empty()) {
    info.foreign += ", compressed with " + info.compression;
    info.error = info.foreign + ", not a scanner recording";
  }
  return true;
}

}  // namespace

Inspection inspectFile(const std::string& path) {
  Inspection info;
  info.path = path;
  plat::PathInfo pi = plat::examine(path.c_str());
  switch (pi.type) {
    case plat::PathType::Missing:
      info.error = pi.err == ENOENT || pi.err == ENOTDIR ? "no such file"
                                                         : systemError("cannot examine it", pi.err);
      return info;
    case plat::PathType::Directory:
      info.error = "a directory, not a recording";
      return info;
    case plat::PathType::Other:
      info.error = "not a regular file";
      return info;
    case plat::PathType::Regular:
      break;
  }
  int fd = plat::openForReading(path.c_str());
  if (fd < 0) {
    info.error = systemError("cannot open it", -fd);
    nameWarnings(info, path);
    return info;
  }
  // What was opened is what is read: a path swapped for a pipe after the
  // check above is refused here.
  plat::PathInfo opened = plat::examineOpen(fd);
  int64_t size = plat::sizeOf(fd);
  unsigned char magic[compressed::kMagicBytes];
  int64_t got = 0;
  if (opened.type != plat::PathType::Regular) {
    info.error = "not a regular file";
  } else if (size < 0) {
    info.error = systemError("cannot find its size", static_cast<int>(-size));
  } else if ((got = plat::readAt(fd, magic, std::min<int64_t>(size, sizeof magic), 0)) < 0) {
    info.error = systemError("cannot read the first bytes", static_cast<int>(-got));
  } else {
    compressed::Format format = compressed::formatOf(magic, static_cast<std::size_t>(got));
    if (format == compressed::Format::None) {
      inspectBytes(info, size, readFile, &fd);
    } else {
      info.compressedSize = size;
      if (!inspectCompressed(info, fd, format)) {
        // A recording whose first bytes happen to be a format's magic is
        // still a recording: its scan blocks line up.
        Inspection plain;
        plain.path = path;
        inspectBytes(plain, size, readFile, &fd);
        if (plain.ok && (plain.headerFits || plain.plainFits)) {
          plain.warnings.push_back("its first bytes look like " + info.compression +
                                   " data, which it is not: read as a plain recording");
          info = std::move(plain);
        }
      }
    }
  }
  if (info.ok) nameWarnings(info, dialogueName(info));
  plat::closeFile(fd);
  return info;
}

}  // namespace scaninfo
