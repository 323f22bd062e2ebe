// Times two commands against each other: after some warm-up runs of each,
// runs them in alternation (ours first on even rounds, the reference first
// on odd ones, so neither always finds the caches as the other left them)
// and prints one line:
//
//   <median ours s> <median reference s> <peak RSS ours KiB> <peak RSS ref KiB>
//
// Each command is started directly, without a shell, with its standard
// input and output taken from files; files named by --clean are removed
// before each of its runs, outside the timed span, and after the last. The peak memory comes
// from one more, untimed, run of each (see measure_peak); -1 when the
// system does not let it be read. A run that exits with a non-zero status
// stops the whole measurement with status 1.
//
// A side given more than once (--ours A... --ours B...) is a sequence:
// one run of it runs each step in turn, each with the side's directory and
// files (standard input read from the start, output emptied), and its peak
// memory is the largest of its steps'.
//
// --most-status S lets the commands end with a status up to S (a command
// that tells damage it found ends with 1).
//
// pair_timer --runs N --warmup W [--most-status S]
//     [--ours-dir D] [--ours-in F] [--ours-out F] [--ours-clean F]...
//     [--ref-dir D] [--ref-in F] [--ref-out F] [--ref-clean F]...
//     --ours PROGRAM ARGS... [--ours PROGRAM ARGS...]...
//     --ref PROGRAM ARGS... [--ref PROGRAM ARGS...]...
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Argv = std::vector<std::string>;

struct Command {
  std::vector<Argv> steps;
  std::string dir = ".";
  std::string in = "/dev/null";
  std::string out = "/dev/null";
  std::vector<std::string> clean;
  std::vector<double> seconds;
  long peak_kib = -1;
};

struct Plan {
  int runs = 11;
  int warmup = 2;
  Command ours;
  Command ref;
};

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "pair_timer: %s\n", why.c_str());
  std::exit(1);
}

// Starts the command with posix_spawn (no copy of this process is made,
// so the start costs the same for both commands).
pid_t spawn(const Command& c, const Argv& step) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, c.dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, c.in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, c.out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0666);
  std::vector<char*> argv;
  for (const std::string& a : step) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int error = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(),
                             environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) fail("cannot start " + step[0] + ": " + std::strerror(error));
  return pid;
}

double now() {
  struct timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void clean(const Command& c) {
  for (const std::string& f : c.clean) {
    std::string path = f[0] == '/' ? f : c.dir + "/" + f;
    ::unlink(path.c_str());
  }
}

int most_status = 0;

void check_status(const Argv& step, int status) {
  if (!WIFEXITED(status) || WEXITSTATUS(status) > most_status)
    fail("'" + step[0] + "' failed, status " +
         std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
}

// VmHWM of a stopped process, in KiB; -1 when it cannot be read.
long high_water_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long kib = -1;
  while (status >> key) {
    if (key == "VmHWM:") status >> kib;
    status.ignore(1 << 20, '\n');
  }
  return kib;
}

// In the child of the peak-memory run: stopped by the tracer at its exec.
[[noreturn]] void start_traced(const Command& c, const Argv& step) {
  if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
  if (::chdir(c.dir.c_str()) != 0) _exit(126);
  int in = ::open(c.in.c_str(), O_RDONLY);
  int out = ::open(c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0) _exit(126);
  std::vector<char*> argv;
  for (const std::string& a : step) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  _exit(127);
}

// One untimed run, traced so that it stops just before it exits: its
// high-water mark of resident memory is then read from /proc. This counts
// the command's own image only, from its exec on, which the rusage of a
// spawned child does not (that includes the memory of the parent it was
// started from).
long step_peak(const Command& c, const Argv& step) {
  long peak = -1;
  pid_t pid = ::fork();
  if (pid < 0) fail("cannot fork");
  if (pid == 0) start_traced(c, step);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) fail("lost a child");
  if (!WIFSTOPPED(status)) return -1;  // not allowed to trace: peak unknown
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT);
  ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
  while (::waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8)))
      peak = high_water_kib(pid);
    int pass = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
    ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(long(pass)));
  }
  check_status(step, status);
  return peak;
}

void measure_peak(Command& c) {
  clean(c);
  for (const Argv& step : c.steps) {
    long peak = step_peak(c, step);
    if (peak < 0) {
      c.peak_kib = -1;
      return;
    }
    c.peak_kib = std::max(c.peak_kib, peak);
  }
}

// One run; its wall time goes to the command's list when `keep` is set.
void run_once(Command& c, bool keep) {
  clean(c);
  double start = now();
  for (const Argv& step : c.steps) {
    pid_t pid = spawn(c, step);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) fail("lost a child");
    check_status(step, status);
  }
  double elapsed = now() - start;
  if (keep) c.seconds.push_back(elapsed);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Takes one option of a command; false when `flag` is none of them.
bool command_option(Command& c, const std::string& flag, const char* value) {
  if (flag == "dir") c.dir = value;
  else if (flag == "in") c.in = value;
  else if (flag == "out") c.out = value;
  else if (flag == "clean") c.clean.push_back(value);
  else return false;
  return true;
}

bool option(Plan& plan, const std::string& name, const char* value) {
  if (name == "--runs") plan.runs = std::atoi(value);
  else if (name == "--warmup") plan.warmup = std::atoi(value);
  else if (name == "--most-status") most_status = std::atoi(value);
  else if (name.compare(0, 7, "--ours-") == 0)
    return command_option(plan.ours, name.substr(7), value);
  else if (name.compare(0, 6, "--ref-") == 0)
    return command_option(plan.ref, name.substr(6), value);
  else return false;
  return true;
}

Plan parse(int argc, char** argv) {
  Plan plan;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--ours") != 0; i += 2)
    if (i + 1 >= argc || !option(plan, argv[i], argv[i + 1]))
      fail(std::string("bad option ") + argv[i]);
  Argv* into = nullptr;
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ours") == 0) {
      into = &plan.ours.steps.emplace_back();
    } else if (std::strcmp(argv[i], "--ref") == 0) {
      into = &plan.ref.steps.emplace_back();
    } else {
      into->push_back(argv[i]);
    }
  }
  auto empty = [](const Command& c) {
    return c.steps.empty() ||
           std::any_of(c.steps.begin(), c.steps.end(),
                       [](const Argv& step) { return step.empty(); });
  };
  if (empty(plan.ours) || empty(plan.ref) || plan.runs < 1)
    fail("usage: pair_timer --runs N --warmup W [options] --ours ... --ref ...");
  return plan;
}

}  // namespace

int main(int argc, char** argv) {
  Plan plan = parse(argc, argv);
  for (int i = 0; i < plan.warmup; ++i) {
    run_once(plan.ours, false);
    run_once(plan.ref, false);
  }
  for (int i = 0; i < plan.runs; ++i) {
    Command& first = i % 2 == 0 ? plan.ours : plan.ref;
    Command& second = i % 2 == 0 ? plan.ref : plan.ours;
    run_once(first, true);
    run_once(second, true);
  }
  measure_peak(plan.ours);
  measure_peak(plan.ref);
  // The folders as they were found: what a row leaves never meets the
  // check run of the next.
  clean(plan.ours);
  clean(plan.ref);
  std::printf("%.6f %.6f %ld %ld\n", median(plan.ours.seconds),
              median(plan.ref.seconds), plan.ours.peak_kib, plan.ref.peak_kib);
  return 0;
}
