// The floor of the whole-run benchmark: writes a given number of bytes of
// listing-like text to a file through one pre-filled buffer (8 KiB unless
// told otherwise), with no decoding and no formatting, so that what remains
// is the cost of the writes.
//
// usage: plain_writer OUTPUT BYTES [BUFFER_KIB]
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: plain_writer OUTPUT BYTES [BUFFER_KIB]\n");
    return 2;
  }
  char* end = nullptr;
  long long total = std::strtoll(argv[2], &end, 10);
  if (*end != '\0' || total < 0) {
    std::fprintf(stderr, "plain_writer: bad byte count %s\n", argv[2]);
    return 2;
  }
  // At most 1 MiB: 128 KiB is what well-kept copying tools use, the cheapest
  // way to put bytes into a file here.
  static char buffer[1 << 20];
  long kib = argc == 4 ? std::strtol(argv[3], &end, 10) : 8;
  if ((argc == 4 && *end != '\0') || kib < 1 || kib > 1024) {
    std::fprintf(stderr, "plain_writer: bad buffer size %s\n", argv[3]);
    return 2;
  }
  const std::size_t size = static_cast<std::size_t>(kib) * 1024;
  int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "plain_writer: %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }

  // Filled once with lines of the listing's width, so the file looks like a
  // listing.
  static const char line[] = "      1   1  379.000  68  139.220     0  0.42000 10.5001167\r\n";
  for (std::size_t i = 0; i < size; ++i) buffer[i] = line[i % (sizeof line - 1)];

  long long left = total;
  while (left > 0) {
    std::size_t n = left < static_cast<long long>(size) ? static_cast<std::size_t>(left) : size;
    ssize_t w = write(fd, buffer, n);
    if (w <= 0) {
      std::fprintf(stderr, "plain_writer: write: %s\n", w < 0 ? std::strerror(errno) : "short");
      return 1;
    }
    left -= w;
  }
  if (close(fd) != 0) {
    std::fprintf(stderr, "plain_writer: close: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}
