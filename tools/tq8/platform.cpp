#include "platform.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#if defined(_WIN32)
#include <direct.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char **environ;
#endif

#ifndef O_BINARY
#define O_BINARY 0
#endif

std::string program_directory(const char *argv0) {
  std::string path;
#if defined(_WIN32)
  char buffer[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  path = n > 0 && n < MAX_PATH ? std::string(buffer, n) : std::string(argv0);
  size_t slash = path.find_last_of("/\\");
#else
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  path = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string(argv0);
  size_t slash = path.rfind('/');
#endif
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

const char *plugin_file_name() {
#if defined(_WIN32)
  return "tq8codec.dll";
#else
  return "tq8codec.so";
#endif
}

bool file_readable(const std::string &path) {
#if defined(_WIN32)
  return _access(path.c_str(), 4) == 0;
#else
  return access(path.c_str(), R_OK) == 0;
#endif
}

bool stderr_is_terminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

void use_binary_stdio() {
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
}

int create_temp_beside(const std::string &path, std::string *temp) {
  static unsigned counter = 0;
#if defined(_WIN32)
  unsigned long id = GetCurrentProcessId();
#else
  unsigned long id = static_cast<unsigned long>(getpid());
#endif
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".tmp-%lu-%u", id, counter++);
    std::string name = path + suffix;
    // The mode is filtered by the user's file-creation mask as usual.
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_BINARY, 0666);
    if (fd >= 0) {
      *temp = name;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

bool replace_file(const std::string &temp, const std::string &path) {
#if defined(_WIN32)
  if (MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  errno = EACCES;
  return false;
#else
  return std::rename(temp.c_str(), path.c_str()) == 0;
#endif
}

bool remove_file(const std::string &path) { return std::remove(path.c_str()) == 0; }

bool make_directory(const std::string &path) {
#if defined(_WIN32)
  int rc = _mkdir(path.c_str());
#else
  int rc = mkdir(path.c_str(), 0777);
#endif
  return rc == 0 || errno == EEXIST;
}

bool run_program(const std::vector<std::string> &args) {
  if (args.empty()) return false;
  std::vector<char *> argv;
  std::vector<std::string> copy = args;
  for (std::string &a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
#if defined(_WIN32)
  intptr_t status = _spawnvp(_P_WAIT, argv[0], argv.data());
  return status == 0;
#else
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
#endif
}
