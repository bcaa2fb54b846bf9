// SPDX-License-Identifier: BSD-2-Clause
// tq8.exe started as Windows programs start it, with a UTF-16 command line
// (which no POSIX shell under Wine can give it): a name that no UTF-8 text
// can hold, half of a surrogate pair, is refused before any file is made;
// a whole pair names its file. And the program layer starts a program with
// the arguments it is given, blanks and all.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::wstring folder_of_this_program() {
  wchar_t buffer[32768];
  DWORD n = GetModuleFileNameW(nullptr, buffer, 32768);
  std::wstring path(buffer, n);
  return path.substr(0, path.find_last_of(L"\\/"));
}

std::string utf8(const std::wstring &text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

std::vector<std::wstring> listing(const std::wstring &folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW entry;
  HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(h, &entry));
  FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

std::string slurp(const std::wstring &file) {
  std::string bytes;
  HANDLE h =
      CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return bytes;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.append(buffer, n);
  CloseHandle(h);
  return bytes;
}

class WindowsNames : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1];
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
    dir_ = std::wstring(temp) + L"tq8-names-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(dir_.c_str(), nullptr));
    // One second of silence as headerless 8000 Hz 16-bit PCM.
    HANDLE h = CreateFileW((dir_ + L"\\in.raw").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::string silence(16000, '\0');
    DWORD n = 0;
    WriteFile(h, silence.data(), static_cast<DWORD>(silence.size()), &n, nullptr);
    CloseHandle(h);
  }
  void TearDown() override {
    for (const std::wstring &name : listing(dir_)) DeleteFileW((dir_ + L"\\" + name).c_str());
    RemoveDirectoryW(dir_.c_str());
  }

  // Runs tq8.exe in the test's folder with the command line given after its
  // name; its exit status, what it wrote to standard error in *err.
  DWORD run(const std::wstring &arguments, std::string *err) {
    std::wstring errFile = dir_ + L"\\stderr.txt";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE errHandle = CreateFileW(errFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                   CREATE_ALWAYS, 0, nullptr);
    std::wstring program = folder_of_this_program() + L"\\tq8.exe";
    std::wstring line = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = errHandle;
    startup.hStdError = errHandle;
    PROCESS_INFORMATION process{};
    DWORD status = 1000;
    if (CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, dir_.c_str(),
                       &startup, &process)) {
      WaitForSingleObject(process.hProcess, INFINITE);
      GetExitCodeProcess(process.hProcess, &status);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
    CloseHandle(errHandle);
    *err = slurp(errFile);
    DeleteFileW(errFile.c_str());
    return status;
  }

  std::wstring dir_;
};

TEST_F(WindowsNames, HalfSurrogatePairsAreRefusedWholeOnesNameTheirFile) {
  const struct {
    const wchar_t *name;
    DWORD status;
  } kCases[] = {
      {L"out_\xD83D.tqs", 2},        // a high half alone
      {L"out_\xDE00.tqs", 2},        // a low half alone
      {L"out_\xDE00\xD83D.tqs", 2},  // the halves in the wrong order
      {L"out_\xD83D\xDE00.tqs", 0},  // U+1F600, whole
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
    std::string err;
    EXPECT_EQ(run(std::wstring(L"encode in.raw ") + c.name + L" --quiet", &err), c.status) << err;
    std::vector<std::wstring> expected = {L"in.raw"};
    if (c.status == 0) {
      expected.push_back(c.name);
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find("argument 3 is not Unicode text"), std::string::npos) << err;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listing(dir_), expected);
    if (c.status == 0) DeleteFileW((dir_ + L"\\" + c.name).c_str());
  }
}

// Each argument arrives whole: blanks, a name beyond the code page, and an
// empty one, which stays an operand (three of them: refused).
TEST_F(WindowsNames, StartedProgramsGetEachArgumentWhole) {
  const std::string program = utf8(folder_of_this_program() + L"\\tq8.exe"), dir = utf8(dir_);
  ASSERT_TRUE(MoveFileW((dir_ + L"\\in.raw").c_str(), (dir_ + L"\\in put \x03A9.raw").c_str()));
  EXPECT_TRUE(run_program(
      {program, "encode", dir + "\\in put \xCE\xA9.raw", dir + "\\out put.tqs", "--quiet"}));
  EXPECT_EQ(listing(dir_), (std::vector<std::wstring>{L"in put \x03A9.raw", L"out put.tqs"}));
  EXPECT_FALSE(run_program(
      {program, "encode", dir + "\\in put \xCE\xA9.raw", "", dir + "\\out2.tqs", "--quiet"}));
  EXPECT_EQ(listing(dir_).size(), 2u);
}

}  // namespace
