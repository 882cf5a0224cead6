// Env::RunProgram on POSIX: posix_spawnp, with the signals that would end
// the caller passed on to the program while it runs.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/env.h"

extern char** environ;

namespace addline {

SysError Env::RunProgram(const std::vector<std::string>& argv,
                         int passedDescriptor, int* exitStatus) {
  *exitStatus = 0;
  if (argv.empty() || argv[0].empty() ||
      (passedDescriptor != -1 && passedDescriptor <= STDERR_FILENO)) {
    return EINVAL;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  // The signals that would end the caller are held back and passed on to
  // the program; its end is waited for as SIGCHLD, which must not be
  // ignored meanwhile (an ignored one would never arrive).
  sigset_t ending;
  sigemptyset(&ending);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    sigaddset(&ending, signal);
  }
  sigset_t waited = ending;
  sigaddset(&waited, SIGCHLD);
  sigset_t old;
  if (sigprocmask(SIG_BLOCK, &waited, &old) != 0) return errno;
  struct sigaction child = {};
  child.sa_handler = SIG_DFL;
  struct sigaction oldChild;
  sigaction(SIGCHLD, &child, &oldChild);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // Nothing to read, and what the program says goes where the caller's
  // messages go, so that the caller's own output stays its own.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  // A descriptor duplicated onto itself loses its close-on-exec flag in
  // the program alone.
  if (passedDescriptor != -1) {
    posix_spawn_file_actions_adddup2(&actions, passedDescriptor,
                                     passedDescriptor);
  }
  posix_spawnattr_setsigmask(&attributes, &old);
  // The program gets the default action of every signal held back here, and
  // of SIGPIPE, which the tool ignores for itself: an ignored signal stays
  // ignored across exec, and a program that writes into a closed pipe must
  // end as it would elsewhere.
  sigset_t defaults = waited;
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  SysError error =
      posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  int status = 0;
  int passedOn = 0;
  while (error == 0) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      error = errno;
      break;
    }
    siginfo_t info;
    const int signal = sigwaitinfo(&waited, &info);
    if (signal > 0 && signal != SIGCHLD) {
      kill(pid, signal);
      passedOn = signal;
    }
  }
  sigaction(SIGCHLD, &oldChild, nullptr);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (error != 0) return error;
  *exitStatus = WIFEXITED(status)     ? WEXITSTATUS(status)
                : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                      : 1;
  // The caller was asked to stop: a program that ignored the signal and
  // then succeeded must not let the call go on.
  if (*exitStatus == 0 && passedOn != 0) *exitStatus = 128 + passedOn;
  return 0;
}

}  // namespace addline
