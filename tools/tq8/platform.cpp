#include "platform.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <direct.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <dlfcn.h>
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

bool stderr_is_terminal() { return descriptor_is_terminal(fileno(stderr)); }

bool descriptor_is_terminal(int fd) {
#if defined(_WIN32)
  return _isatty(fd) != 0;
#else
  return isatty(fd) != 0;
#endif
}

void use_binary_stdio() {
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
}

namespace {
#if defined(_WIN32)
// A file's volume and index, what Windows has for a device and an inode.
FileId windows_file_id(HANDLE h, bool regular) {
  FileId id;
  id.regular = regular;
  BY_HANDLE_FILE_INFORMATION info;
  if (!regular || h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return id;
  id.known = true;
  id.device = info.dwVolumeSerialNumber;
  id.inode = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return id;
}
#else
FileId posix_file_id(const struct stat &st) {
  FileId id;
  id.regular = S_ISREG(st.st_mode);
  id.known = true;
  id.device = static_cast<unsigned long long>(st.st_dev);
  id.inode = static_cast<unsigned long long>(st.st_ino);
  return id;
}
#endif
}  // namespace

FileId file_id_of_path(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return FileId{};
#if defined(_WIN32)
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  FileId id = windows_file_id(h, S_ISREG(st.st_mode));
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return id;
#else
  return posix_file_id(st);
#endif
}

FileId file_id_of_descriptor(int fd) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return FileId{};
#if defined(_WIN32)
  return windows_file_id(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), S_ISREG(st.st_mode));
#else
  return posix_file_id(st);
#endif
}

bool same_file(const FileId &a, const FileId &b) {
  return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

long long descriptor_size(int fd) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

int open_for_reading(const std::string &path) { return open(path.c_str(), O_RDONLY | O_BINARY); }

long read_descriptor(int fd, void *buffer, size_t size) {
#if defined(_WIN32)
  return _read(fd, buffer, static_cast<unsigned>(size > 0x40000000 ? 0x40000000 : size));
#else
  for (;;) {
    ssize_t n = read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
#endif
}

void close_descriptor(int fd) {
#if defined(_WIN32)
  _close(fd);
#else
  close(fd);
#endif
}

bool resolve_output_path(const std::string &path, OutputPath *out) {
  std::string target = path;
#if !defined(_WIN32)
  // Follow the links one by one, so that a link to a file still to be
  // made names that file.
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st;
    if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    char buffer[4096];
    ssize_t n = readlink(target.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0) break;
    std::string link(buffer, static_cast<size_t>(n));
    size_t slash = target.rfind('/');
    target = link[0] == '/' || slash == std::string::npos ? link : target.substr(0, slash + 1) + link;
  }
#endif
  out->target = target;
  struct stat st;
  out->exists = stat(target.c_str(), &st) == 0;
  out->regular = out->exists && S_ISREG(st.st_mode);
  out->mode = out->exists ? static_cast<unsigned>(st.st_mode & 07777) : 0;
  return true;
}

namespace {

// The temporary file to remove if a signal ends the program.
char g_tempPath[4096] = "";

extern "C" void remove_temp_and_die(int signal) {
  if (g_tempPath[0]) remove(g_tempPath);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

int create_temp_beside(const std::string &path, unsigned mode, std::string *temp) {
  static unsigned counter = 0;
#if defined(_WIN32)
  unsigned long id = GetCurrentProcessId();
#else
  unsigned long id = static_cast<unsigned long>(getpid());
#endif
  size_t slash = path.find_last_of(
#if defined(_WIN32)
      "/\\"
#else
      "/"
#endif
  );
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    // A short name of its own, so that a long output name stays legal.
    char name[64];
    std::snprintf(name, sizeof name, ".tq8-%lu-%u.tmp", id, counter++);
    std::string full = dir + name;
    if (full.size() >= sizeof g_tempPath) {
      errno = ENAMETOOLONG;
      return -1;
    }
    // A signal the program was started to ignore (as a shell does for
    // its background jobs) stays ignored.
    const int signals[] = {SIGINT, SIGTERM,
#if defined(SIGHUP)
                           SIGHUP
#endif
    };
    for (int sig : signals)
      if (std::signal(sig, remove_temp_and_die) == SIG_IGN) std::signal(sig, SIG_IGN);
    // Without a mode of its own, the file gets what any new file gets
    // under the user's file-creation mask.
    int fd = open(full.c_str(), O_RDWR | O_CREAT | O_EXCL | O_BINARY, 0666);
    if (fd >= 0) {
      std::memcpy(g_tempPath, full.c_str(), full.size() + 1);
#if !defined(_WIN32)
      if (mode != 0) fchmod(fd, static_cast<mode_t>(mode));
#else
      (void)mode;
#endif
      *temp = full;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

void forget_temp() { g_tempPath[0] = '\0'; }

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

bool rewind_descriptor(int fd) {
#if defined(_WIN32)
  return _lseeki64(fd, 0, SEEK_SET) == 0;
#else
  return lseek(fd, 0, SEEK_SET) == 0;
#endif
}

std::string host_library_directory() {
#if defined(_WIN32)
  return std::string();  // the host DLL lies beside the program, already searched
#else
  // The symbol as the dynamic linker resolved it, not the program's own
  // stub for it.
  void *symbol = dlsym(RTLD_DEFAULT, "plinth_find_provider");
  Dl_info info{};
  if (!symbol || dladdr(symbol, &info) == 0 || !info.dli_fname) return std::string();
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
#endif
}
