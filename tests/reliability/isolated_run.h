// Runs one case of a sweep in a child process, so that a crash or a hang in one case is
// reported as that case's finding instead of ending the whole sweep. The child returns a
// text (empty for "no finding"); the parent gets that text, or a description of how the
// child died.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEL_REL_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZEL_REL_ASAN 1
#endif
#if ZEL_REL_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace reltest {

// A guard against a case that never ends: no case of these sweeps needs more than a small
// fraction of this, so a child still running then is stuck (the simulated clock makes every
// wait of the programs instant).
constexpr unsigned kHangSeconds = 120;

// Runs `body` in a forked child. Returns "" when the child reported no finding, else the
// finding (the child's text, "crashed with signal N", "hung" or "exited N").
inline std::string RunIsolated(const std::function<std::string()>& body) {
  std::fflush(stdout);
  std::fflush(stderr);
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return "fork failed";
  }
  if (child == 0) {
    close(fds[0]);
    alarm(kHangSeconds);
    std::string finding = body();
#if ZEL_REL_ASAN
    // The child leaves through _exit, which skips the leak check at exit; run it here.
    if (__lsan_do_recoverable_leak_check() != 0) finding += "\nleak reported by LeakSanitizer";
#endif
    std::size_t at = 0;
    while (at < finding.size()) {
      ssize_t n = write(fds[1], finding.data() + at, finding.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    close(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) {
    if (WTERMSIG(status) == SIGALRM) return "hung (no end after " + std::to_string(kHangSeconds) + " s)";
    return "crashed with signal " + std::to_string(WTERMSIG(status)) + (text.empty() ? "" : ": " + text);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    return "exited " + std::to_string(WEXITSTATUS(status)) + (text.empty() ? "" : ": " + text);
  }
  return text;
}

}  // namespace reltest
