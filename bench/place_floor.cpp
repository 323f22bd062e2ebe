// The least a file put in place whole costs on this file system, for the
// bench's comparison row: COUNT files of BYTES bytes written into the
// current folder either as lbr's writer makes a file that takes a free
// name (made with no name, O_TMPFILE, then given its name by linkat) or
// straight under their names (O_CREAT | O_EXCL), as tar -xf does; each
// dated, then closed. Nothing of the project's code: the system calls
// alone.
//
//   place_floor unnamed|created COUNT BYTES   (files P000.DAT, P001.DAT, ...)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "place_floor: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

// Gives the unnamed file its name: by its handle where the system lets
// this process, else through /proc, as lbr's file operations do.
void link_into_place(int folder, int fd, const char* name) {
  if (::linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0) return;
  if (errno != ENOENT) fail(std::string("linkat ") + name);
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), folder, name, AT_SYMLINK_FOLLOW) != 0)
    fail(std::string("linkat ") + name);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: place_floor unnamed|created COUNT BYTES\n");
    return 2;
  }
  const bool unnamed = std::strcmp(argv[1], "unnamed") == 0;
  const int count = std::atoi(argv[2]);
  const std::vector<char> bytes(size_t(std::atol(argv[3])), 'x');
  const int folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) fail("the current folder");
  const struct timespec when[2] = {{1700000000, 0}, {1700000000, 0}};
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "P%03d.DAT", i);
    const int fd = unnamed ? ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666)
                           : ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) fail(std::string("open ") + name);
    if (::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) fail("write");
    if (::futimens(fd, when) != 0) fail("futimens");
    if (unnamed) link_into_place(folder, fd, name);
    if (::close(fd) != 0) fail("close");
  }
  return 0;
}
