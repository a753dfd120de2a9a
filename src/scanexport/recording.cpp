#include "recording.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform.h"

namespace scanexport {

namespace {

constexpr std::size_t kWindowBytes = std::size_t{1} << 20;

}  // namespace

bool openRecording(Recording& r, const std::string& path, std::string& error) {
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
  r.size = info.size;
  return true;
}

void closeRecording(Recording& r) {
  plat::closeFile(r.fd);
  r.fd = -1;
}

void startReading(Recording& r, int64_t offset, std::size_t longest) {
  std::size_t want = std::max(kWindowBytes, longest);
  if (r.capacity < want) {
    r.window.reset(new unsigned char[want]);
    r.capacity = want;
  }
  r.offset = offset;
  r.start = r.length = 0;
}

const unsigned char* take(Recording& r, std::size_t n, std::size_t& got) {
  std::size_t have = r.length - r.start;
  if (have < n) {
    std::memmove(r.window.get(), r.window.get() + r.start, have);
    r.start = 0;
    r.length = have;
    while (r.length < n && r.offset < r.size && r.err == 0) {
      std::size_t room = r.capacity - r.length;
      room = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(room), r.size - r.offset));
      int64_t read = plat::readAt(r.fd, r.window.get() + r.length, room, r.offset);
      if (read < 0) r.err = static_cast<int>(-read);
      if (read <= 0) break;  // a file cut shorter meanwhile ends here
      r.length += static_cast<std::size_t>(read);
      r.offset += read;
    }
    have = r.length;
  }
  got = std::min(n, have);
  const unsigned char* p = r.window.get() + r.start;
  r.start += got;
  return p;
}

}  // namespace scanexport
