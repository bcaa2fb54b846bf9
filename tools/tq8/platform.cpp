// SPDX-License-Identifier: BSD-2-Clause
#include "platform.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <direct.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char **environ;
#endif

#ifndef O_BINARY
#define O_BINARY 0
#endif

#if defined(_WIN32)
namespace {

// A UTF-8 name as the UTF-16 one Windows opens; false (errno EILSEQ) for
// bytes that are not UTF-8 or hold a NUL, which would name another file.
bool wide_name(const std::string &name, std::wstring *wide) {
  wide->clear();
  if (name.empty()) return true;
  int n = name.size() > 0x7FFFFFFF || name.find('\0') != std::string::npos
              ? 0
              : MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(),
                                    static_cast<int>(name.size()), nullptr, 0);
  if (n <= 0) {
    errno = EILSEQ;
    return false;
  }
  wide->resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), static_cast<int>(name.size()),
                      &(*wide)[0], n);
  return true;
}

// UTF-16 text in a code page; false for text that does not convert exactly
// (in UTF-8: half of a surrogate pair). A code page other than UTF-8 gets
// '?' for what it lacks, never a look-alike.
bool narrow_text(const wchar_t *text, UINT codePage, std::string *out) {
  out->clear();
  if (!*text) return true;
  DWORD flags = codePage == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  int n = WideCharToMultiByte(codePage, flags, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return false;
  out->resize(static_cast<size_t>(n));
  WideCharToMultiByte(codePage, flags, text, -1, &(*out)[0], n, nullptr, nullptr);
  out->resize(static_cast<size_t>(n - 1));
  return true;
}

}  // namespace
#endif

bool program_arguments(int argc, char **argv, std::vector<std::string> *args, std::string *error) {
  args->clear();
#if defined(_WIN32)
  int count = 0;
  wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide) {
    bool ok = true;
    for (int i = 0; ok && i < count; ++i) {
      std::string arg;
      ok = narrow_text(wide[i], CP_UTF8, &arg);
      if (ok)
        args->push_back(arg);
      else
        *error =
            "argument " + std::to_string(i) + " is not Unicode text (half of a surrogate pair)";
    }
    LocalFree(wide);
    return ok;
  }
#else
  (void)error;
#endif
  args->assign(argv, argv + argc);
  return true;
}

std::string program_directory(const char *argv0) {
  std::string path;
#if defined(_WIN32)
  // The host library's loader takes names in the ANSI code page.
  std::vector<wchar_t> buffer(32768);
  DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (n == 0 || n >= buffer.size() || !narrow_text(buffer.data(), GetACP(), &path)) path = argv0;
  size_t slash = path.find_last_of("/\\");
#else
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  path = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string(argv0);
  size_t slash = path.rfind('/');
#endif
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool plugin_name_from_environment(const char *variable, std::string *name) {
#if defined(_WIN32)
  // The narrow environment holds best-fit look-alikes of what the code page
  // lacks.
  std::wstring wideVariable;
  const wchar_t *value =
      wide_name(variable, &wideVariable) ? _wgetenv(wideVariable.c_str()) : nullptr;
  if (!value) return false;
  if (!narrow_text(value, GetACP(), name)) name->clear();
  return true;
#else
  const char *value = std::getenv(variable);
  if (!value) return false;
  *name = value;
  return true;
#endif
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

#if defined(_WIN32)
namespace {

// The console's output code page before the program set UTF-8, or 0.
UINT g_consoleCodePage = 0;

void restore_console() {
  if (g_consoleCodePage) SetConsoleOutputCP(g_consoleCodePage);
}

// Ctrl+C and the closing of the console end the program without exit().
BOOL WINAPI restore_console_on_signal(DWORD) {
  restore_console();
  return FALSE;
}

}  // namespace
#endif

void set_up_standard_streams() {
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  // Names and messages are UTF-8; the console shows them as such while the
  // program runs, and what it showed before afterwards.
  UINT codePage = GetConsoleOutputCP();  // 0 without a console
  if (codePage != 0 && codePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
    g_consoleCodePage = codePage;
    std::atexit(restore_console);
    SetConsoleCtrlHandler(restore_console_on_signal, TRUE);
  }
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
#if defined(_WIN32)
  std::wstring name;
  struct _stat64 st;
  if (!wide_name(path, &name) || _wstat64(name.c_str(), &st) != 0) return FileId{};
  HANDLE h = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  FileId id = windows_file_id(h, S_ISREG(st.st_mode));
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return id;
#else
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return FileId{};
  return posix_file_id(st);
#endif
}

FileId file_id_of_descriptor(int fd) {
#if defined(_WIN32)
  struct _stat64 st;
  if (fd < 0 || _fstat64(fd, &st) != 0) return FileId{};
  return windows_file_id(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), S_ISREG(st.st_mode));
#else
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return FileId{};
  return posix_file_id(st);
#endif
}

bool same_file(const FileId &a, const FileId &b) {
  return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

long long descriptor_size(int fd) {
#if defined(_WIN32)
  struct _stat64 st;  // the 32-bit struct stat stops at 2 GiB
  if (fd < 0 || _fstat64(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
#else
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
#endif
  return static_cast<long long>(st.st_size);
}

int open_for_reading(const std::string &path) {
#if defined(_WIN32)
  std::wstring name;
  return wide_name(path, &name) ? _wopen(name.c_str(), _O_RDONLY | _O_BINARY) : -1;
#else
  return open(path.c_str(), O_RDONLY | O_BINARY);
#endif
}

FILE *open_for_writing(const std::string &path) {
#if defined(_WIN32)
  std::wstring name;
  return wide_name(path, &name) ? _wfopen(name.c_str(), L"wb") : nullptr;
#else
  return std::fopen(path.c_str(), "wb");
#endif
}

bool read_would_wait(int fd) {
#if defined(_WIN32)
  (void)fd;
  return true;
#else
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) != 1;
#endif
}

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
    target =
        link[0] == '/' || slash == std::string::npos ? link : target.substr(0, slash + 1) + link;
  }
#endif
  out->target = target;
#if defined(_WIN32)
  std::wstring name;
  struct _stat64 st;
  out->exists = wide_name(target, &name) && _wstat64(name.c_str(), &st) == 0;
#else
  struct stat st;
  out->exists = stat(target.c_str(), &st) == 0;
#endif
  out->regular = out->exists && S_ISREG(st.st_mode);
  out->mode = out->exists ? static_cast<unsigned>(st.st_mode & 07777) : 0;
  return true;
}

namespace {

// The temporary file to remove if a signal ends the program.
#if defined(_WIN32)
wchar_t g_tempPath[4096] = L"";
#else
char g_tempPath[4096] = "";
#endif

extern "C" void remove_temp_and_die(int signal) {
#if defined(_WIN32)
  if (g_tempPath[0]) _wremove(g_tempPath);
  restore_console();
#else
  if (g_tempPath[0]) remove(g_tempPath);
#endif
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
#if defined(_WIN32)
    std::wstring wide;
    if (!wide_name(full, &wide)) return -1;
    const wchar_t *native = wide.c_str();
    size_t length = wide.size();
#else
    const char *native = full.c_str();
    size_t length = full.size();
#endif
    if (length >= sizeof g_tempPath / sizeof g_tempPath[0]) {
      errno = ENAMETOOLONG;
      return -1;
    }
    // A signal the program was started to ignore (as a shell does for
    // its background jobs) stays ignored.
    const int signals[] = {
      SIGINT,
      SIGTERM,
#if defined(SIGHUP)
      SIGHUP
#endif
    };
    for (int sig : signals)
      if (std::signal(sig, remove_temp_and_die) == SIG_IGN) std::signal(sig, SIG_IGN);
        // Without a mode of its own, the file gets what any new file gets
        // under the user's file-creation mask.
#if defined(_WIN32)
    int fd = _wopen(native, _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    int fd = open(native, O_RDWR | O_CREAT | O_EXCL | O_BINARY, 0666);
#endif
    if (fd >= 0) {
      std::memcpy(g_tempPath, native, (length + 1) * sizeof g_tempPath[0]);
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

void exit_removing_temp() {
#if defined(_WIN32)
  if (g_tempPath[0]) _wremove(g_tempPath);
#else
  if (g_tempPath[0]) remove(g_tempPath);
#endif
  std::exit(1);
}

bool replace_file(const std::string &temp, const std::string &path) {
#if defined(_WIN32)
  std::wstring from, to;
  if (!wide_name(temp, &from) || !wide_name(path, &to)) return false;
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  errno = EACCES;
  return false;
#else
  return std::rename(temp.c_str(), path.c_str()) == 0;
#endif
}

bool remove_file(const std::string &path) {
#if defined(_WIN32)
  std::wstring name;
  return wide_name(path, &name) && _wremove(name.c_str()) == 0;
#else
  return std::remove(path.c_str()) == 0;
#endif
}

bool make_directory(const std::string &path) {
#if defined(_WIN32)
  std::wstring name;
  if (!wide_name(path, &name)) return false;
  int rc = _wmkdir(name.c_str());
#else
  int rc = mkdir(path.c_str(), 0777);
#endif
  return rc == 0 || errno == EEXIST;
}

#if defined(_WIN32)
namespace {

// One argument as the started program's command-line parser reads it back:
// quoted when it holds blanks or quotes, backslashes doubled before a quote.
std::wstring quoted_argument(const std::wstring &arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring q = L"\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    for (; i < arg.size() && arg[i] == L'\\'; ++i) ++backslashes;
    if (i == arg.size()) {
      q.append(backslashes * 2, L'\\');
      break;
    }
    q.append(arg[i] == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    q += arg[i];
  }
  return q + L"\"";
}

}  // namespace
#endif

bool run_program(const std::vector<std::string> &args) {
  if (args.empty()) return false;
#if defined(_WIN32)
  // The spawn functions join the arguments with blanks, unquoted.
  std::wstring program;
  std::vector<std::wstring> wide(args.size());
  std::vector<const wchar_t *> argv;
  for (size_t i = 0; i < args.size(); ++i) {
    if (!wide_name(args[i], &wide[i])) return false;
    if (i == 0) program = wide[0];
    wide[i] = quoted_argument(wide[i]);
    argv.push_back(wide[i].c_str());
  }
  argv.push_back(nullptr);
  return _wspawnvp(_P_WAIT, program.c_str(), argv.data()) == 0;
#else
  std::vector<char *> argv;
  std::vector<std::string> copy = args;
  for (std::string &a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
#endif
}

bool seek_descriptor(int fd, long long position) {
#if defined(_WIN32)
  return _lseeki64(fd, position, SEEK_SET) == position;
#else
  return lseek(fd, static_cast<off_t>(position), SEEK_SET) == static_cast<off_t>(position);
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
