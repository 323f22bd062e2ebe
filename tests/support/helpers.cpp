/*
 * Gives tests temporary folders, small file helpers and two ways to run a built program as a child
 * process. run() sends the input and collects both outputs in one poll loop until the program
 * closes them, while Talk keeps the pipes open so that a test can exchange text with a program
 * still running. Both start the child through spawn() and turn its end into one number with
 * wait_status(). spawn() leaves SIGPIPE ignored in the test process, so a write to a program that
 * has gone returns an error instead of ending the tests.
 */
#include "support/helpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testing_support {
namespace {

void remove_tree(const std::string& path) {
  struct stat st;
  // lstat, not stat: a symbolic link is removed itself, and what it points to is left alone.
  if (::lstat(path.c_str(), &st) != 0) return;
  // A folder that a test made unreadable or read-only gets its owner rights back first; without
  // them its names could be neither listed nor removed.
  if (S_ISDIR(st.st_mode)) {
    ::chmod(path.c_str(), 0700);
    for (const std::string& name : list_dir(path)) remove_tree(path + "/" + name);
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

// rel is the path below root, empty for root itself. Folders are walked but not reported, so an
// empty one leaves no trace in the list; a symbolic link to a folder is listed like a file and not
// followed.
void collect_tree(const std::string& root, const std::string& rel,
                  std::vector<std::string>& out) {
  std::string here = rel.empty() ? root : root + "/" + rel;
  for (const std::string& name : list_dir(here)) {
    std::string sub = rel.empty() ? name : rel + "/" + name;
    struct stat st;
    if (::lstat((root + "/" + sub).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      collect_tree(root, sub, out);
    else
      out.push_back(sub);
  }
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base ? base : "/tmp") + "/lbrtest-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with its own
  // terminating zero.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = buf.data();
}

TempDir::~TempDir() { remove_tree(path_); }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

bool file_exists(const std::string& path) {
  // lstat makes a symbolic link count as existing even when its target does not.
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  DIR* d = ::opendir(path.c_str());
  // A folder that cannot be opened looks the same to the caller as an empty one.
  if (d == nullptr) return names;
  while (struct dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.push_back(e->d_name);
  }
  ::closedir(d);
  // readdir promises no order; sorting keeps test results the same from one file system to
  // another.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> list_tree(const std::string& path) {
  std::vector<std::string> out;
  collect_tree(path, "", out);
  // The walk's order is not that of the whole paths: beside a file "a.b", a folder "a" is walked
  // first and gives "a/b", yet "a.b" sorts before "a/b" because '.' comes before '/'.
  std::sort(out.begin(), out.end());
  return out;
}

int64_t mtime_of(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return int64_t(st.st_mtime);
}

void set_mtime(const std::string& path, int64_t seconds) {
  struct timespec times[2];
  // The first time is that of last access, the second that of last change; both get the same whole
  // second.
  times[0].tv_sec = time_t(seconds);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::string faketime_library() {
  for (const char* p : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                        "/usr/lib/faketime/libfaketime.so.1",
                        "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1"})
    if (file_exists(p)) return p;
  return "";
}

namespace {

// In the child, before the program starts: standard output away from the
// captured pipe when the options say so.
void redirect_output(Output output) {
  if (output == Output::kFullDevice) {
    int full = ::open("/dev/full", O_WRONLY);
    // _exit, not exit: this is a copy of the test process, whose exit handlers and buffered output
    // must not run a second time here. spawn() gives each kind of failed setup its own status: 124
    // here, 125 for the size limit, 126 for the folder, 127 for the start itself.
    if (full < 0) ::_exit(124);
    ::dup2(full, 1);
    ::close(full);
  } else if (output == Output::kClosedPipe) {
    // The reading end is closed before the program starts, so its first write already finds no
    // reader.
    int ends[2];
    if (::pipe(ends) != 0) ::_exit(124);
    ::close(ends[0]);
    ::dup2(ends[1], 1);
    ::close(ends[1]);
  }
}

// The environment a run of a program gets: ours, with TZ=UTC, the fixed
// clock asked for and the options' own variables.
std::vector<std::string> environment_for(const RunOptions& options) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    // Split at the first '=' only, so a value may hold more of them: "A=b=c" gives the name "A"
    // and the value "b=c".
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  env["TZ"] = "UTC";
  if (!options.fake_time.empty()) {
    // EXPECT, not ASSERT, which cannot be used in a function that returns a value. The failure is
    // recorded and the run goes on.
    EXPECT_TRUE(require_faketime()) << "a run at " << options.fake_time;
    env["LD_PRELOAD"] = faketime_library();
    env["FAKETIME"] = options.fake_time;
    env["FAKETIME_DONT_FAKE_MONOTONIC"] = "1";
    // In a sanitizer build the preloaded clock comes before the sanitizer's
    // runtime, which then refuses to start unless told that this is meant.
    std::string& asan = env["ASAN_OPTIONS"];
    // Added behind a colon, so that sanitizer options already set for the tests stay in force.
    asan += asan.empty() ? "verify_asan_link_order=0"
                         : ":verify_asan_link_order=0";
  }
  // Last, so that a test's own variables win over everything above, TZ included. A value given
  // here replaces the earlier one whole.
  for (const auto& kv : options.env) env[kv.first] = kv.second;
  std::vector<std::string> env_strings;
  for (const auto& kv : env) env_strings.push_back(kv.first + "=" + kv.second);
  return env_strings;
}

// Starts the program with pipes for its standard streams, ours the ends
// in `in`, `out` and `err`; standard input closed when the options give
// no input.
// Writes '#' into the pipe until it holds no more, at its smallest size,
// and leaves it blocking again for the program's writes.
void fill_pipe(int fd) {
  ::fcntl(fd, F_SETPIPE_SZ, 4096);
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const std::string filler(4096, '#');
  // A nonblocking write of 4096 bytes to a pipe goes in whole or not at all, so the large pieces
  // can stop with some room left; single bytes then take up the rest.
  for (size_t piece : {filler.size(), size_t(1)}) {
    for (;;) {
      ssize_t n = ::write(fd, filler.data(), piece);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
    }
  }
  ::fcntl(fd, F_SETFL, flags);
}

// Returns the child's process id. The caller owns the three descriptors handed back and must
// collect the child with wait_status().
pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            const RunOptions& options, int& in, int& out, int& err) {
  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0 || ::pipe(in_pipe) != 0)
    throw std::runtime_error("pipe");
  // Done before the fork, so that the pipe is already full when the program makes its first write
  // to it.
  if (options.error_pipe_full) fill_pipe(err_pipe[1]);
  // Built in the parent, so that a failed expectation inside is recorded in the test process and
  // not lost with the child.
  std::vector<std::string> env_strings = environment_for(options);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    // The streams now have their own copies. Were in_pipe[1] left open, the program would itself
    // hold a writer to its standard input and never see the end of it.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1],
                   err_pipe[0], err_pipe[1]})
      ::close(fd);
    // With no input given, a read fails outright; with an empty one, the descriptor stays open and
    // a read finds the end of input.
    if (!options.input) ::close(0);
    // Must follow the dup2 calls, since it replaces descriptor 1 once more.
    redirect_output(options.output);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGXFSZ, SIG_DFL);
    if (options.file_size_limit != 0) {
      struct rlimit limit;
      limit.rlim_cur = limit.rlim_max = rlim_t(options.file_size_limit);
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
    }
    // This comes before execve, so a relative program path is looked up from the new folder.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& s : env_strings) envp.push_back(&s[0]);
    envp.push_back(nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  in = in_pipe[1];
  // The child's ends are closed on this side by now; a writing end still held here would keep
  // reads of out and err from ever reaching their end.
  out = out_pipe[0];
  err = err_pipe[0];
  ::signal(SIGPIPE, SIG_IGN);
  return pid;
}

// The exit status, or 128 plus the signal's number when a signal ended the child, as shells report
// it: SIGKILL, number 9, gives 137.
int wait_status(pid_t pid) {
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

}  // namespace

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options) {
  int in = -1, out = -1, err = -1;
  pid_t pid = spawn(program, args, options, in, out, err);
  std::string input = options.input.value_or("");
  size_t sent = 0;
  if (input.empty()) {
    ::close(in);
    in = -1;
  }
  RunResult result;
  // poll passes over negative descriptors, so setting an entry to -1 takes it out of the loop; an
  // input closed above starts out that way.
  struct pollfd fds[3] = {{out, POLLIN, 0}, {err, POLLIN, 0}, {in, POLLOUT, 0}};
  int open_outputs = 2;
  // Both outputs are read as they come: reading one to its end first could leave the program stuck
  // on the other's full pipe. The loop ends when both are closed, whether or not all input was
  // taken.
  while (open_outputs > 0) {
    if (::poll(fds, 3, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A hangup can arrive with bytes still in the pipe, so it leads to a read too; only a read
      // that returns nothing closes the entry.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      char buf[65536];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_outputs;
      } else {
        (i == 0 ? result.out : result.err).append(buf, size_t(n));
      }
    }
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = ::write(fds[2].fd, input.data() + sent, input.size() - sent);
      if (n > 0) sent += size_t(n);
      // Closing tells the program that its input is over. A failed write, as when the program has
      // stopped reading, drops the rest without an error.
      if (n <= 0 || sent == input.size()) {
        ::close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
  }
  if (fds[2].fd >= 0) ::close(fds[2].fd);
  result.status = wait_status(pid);
  return result;
}

Talk::Talk(const std::string& program, const std::vector<std::string>& args,
           const RunOptions& options) {
  // Input in the caller's options is not used: the empty string only makes spawn() keep standard
  // input open, and text goes through send().
  RunOptions open_input = options;
  open_input.input = "";
  pid_ = spawn(program, args, open_input, in_, out_, err_);
}

Talk::~Talk() {
  // finish() sets pid_ to -1, and kill with -1 would signal every process the user may reach, so
  // the check matters. After the kill, finish() closes the pipes and collects the child.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    finish();
  }
}

bool Talk::read_until(const std::string& text) {
  // A bound, not a measure of speed: a run that never prints the text
  // fails the test instead of hanging it.
  int waited_ms = 0;
  // The search covers all output since the start, so a text that was already printed is found at
  // once, without waiting for a second one.
  while (out_text_.find(text) == std::string::npos) {
    struct pollfd fd = {out_, POLLIN, 0};
    if (waited_ms >= 10000) return false;
    int ready = ::poll(&fd, 1, 100);
    if (ready == 0) {
      // Only polls that pass without output count, a hundred of them reaching the bound.
      waited_ms += 100;
      continue;
    }
    char buf[4096];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out_text_.append(buf, size_t(n));
  }
  return true;
}

void Talk::send(const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = ::write(in_, text.data() + sent, text.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    // The rest is dropped silently when the program no longer reads; a test notices by the missing
    // answer or the status.
    if (n <= 0) return;
    sent += size_t(n);
  }
}

void Talk::signal(int number) { ::kill(pid_, number); }

RunResult Talk::finish() {
  RunResult result;
  // Closed before the reading starts, so that a program waiting for more input sees its end and
  // can finish.
  if (in_ >= 0) ::close(in_);
  in_ = -1;
  char buf[65536];
  for (ssize_t n; (n = ::read(out_, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out_text_.append(buf, size_t(n));
  }
  for (ssize_t n; (n = ::read(err_, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    result.err.append(buf, size_t(n));
  }
  ::close(out_);
  ::close(err_);
  // Holds the output from the start of the run, including what read_until() has already taken in.
  result.out = out_text_;
  result.status = wait_status(pid_);
  pid_ = -1;
  return result;
}

bool wait_for_file(const std::string& folder,
                   const std::function<bool(const std::string&)>& wanted,
                   std::string& found) {
  // Not a measure of speed: a bound, so that a run that never gets there
  // fails the test instead of hanging it.
  for (int tries = 0; tries < 2000; ++tries) {
    // Names come sorted, so when several are wanted the first in that order is found; found is
    // untouched when none is.
    for (const std::string& name : list_dir(folder))
      if (wanted(name)) {
        found = name;
        return true;
      }
    ::usleep(5000);
  }
  return false;
}

const char* pamu_path() { return PAMU_PATH; }
const char* pemi_path() { return PEMI_PATH; }
std::string corpus_dir() { return CORPUS_DIR; }

std::string in_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  // For "/usr/bin:/bin", 13 characters long, start goes 0, 9, 14: the last folder has no colon, so
  // its end is set to 13 and the next start lies past the size.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

::testing::AssertionResult require_faketime() {
  if (!faketime_library().empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "faketime is not installed (no libfaketime.so.1): this test needs its fixed "
            "clock. Install the Debian package faketime (apt-get install faketime), as "
            ".ci/run does.";
}

::testing::AssertionResult require_corpus() {
  if (file_exists(corpus_dir() + "/README.md")) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "no corpus at " << corpus_dir()
         << " (no README.md there): this test reads the real libraries. Put the "
            "shared/ folder beside the source tree, or configure with "
            "-DLBR_CORPUS_DIR=<folder of the real libraries>.";
}

::testing::AssertionResult require_man() {
  for (const char* tool : {"man", "groff"}) {
    if (in_path(tool).empty())
      return ::testing::AssertionFailure()
             << tool << " is not installed: this test renders the manual pages. "
             << "Install the Debian packages man-db and groff-base "
                "(apt-get install man-db groff-base), as .ci/run does.";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace testing_support
