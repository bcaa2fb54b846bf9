// SPDX-License-Identifier: BSD-2-Clause
// What the tq8 program needs from the operating system, for POSIX systems
// and Windows alike. Every name is UTF-8: Windows opens files by their
// UTF-16 names, converted exactly, so a name never reaches a file of
// another name (the ANSI code page would turn Ω into O and Japanese into ?).
#ifndef TQ8_TOOL_PLATFORM_H
#define TQ8_TOOL_PLATFORM_H

#include <cstdio>
#include <string>
#include <vector>

// The program's arguments, argv[0] included, as UTF-8. Windows hands them
// over from its UTF-16 command line; false with a message when one holds
// text that no UTF-8 can name (half of a UTF-16 surrogate pair).
bool program_arguments(int argc, char **argv, std::vector<std::string> *args, std::string *error);

// The folder holding the running program. Where plug-in modules are looked
// for, and these names only, Windows names in its ANSI code page, since the
// host library loads a module by such a name; a character the code page
// lacks becomes '?', which names no file, never a look-alike.
std::string program_directory(const char *argv0);
// The value of an environment variable that names a plug-in module (a name
// as program_directory's), or false when it is not set.
bool plugin_name_from_environment(const char *variable, std::string *name);
// The folder of the host library (libplinth32) this program runs with, or
// empty where the system cannot say.
std::string host_library_directory();
// The plug-in module's file name on this system.
const char *plugin_file_name();
// Whether a plug-in module can be read (the name as program_directory's).
bool file_readable(const std::string &path);
bool stderr_is_terminal();
bool descriptor_is_terminal(int fd);
// Standard input and output carry bytes unchanged, and a Windows console
// shows UTF-8 text as such (its code page is restored when the program
// ends).
void set_up_standard_streams();

// Which file a path or an open stream is, to tell two names of one file
// apart from two files. known is false where the system cannot say.
struct FileId {
  bool known = false;
  bool regular = false;
  unsigned long long device = 0, inode = 0;
};
FileId file_id_of_path(const std::string &path);
FileId file_id_of_descriptor(int fd);
bool same_file(const FileId &a, const FileId &b);
// Size of an open regular file, or -1.
long long descriptor_size(int fd);
// Opens a file for reading (binary), or -1 with errno set.
int open_for_reading(const std::string &path);
// Opens an existing device or FIFO for writing (binary), or null with errno
// set.
FILE *open_for_writing(const std::string &path);
// Whether a read of the descriptor would wait, as far as the system can
// say without reading (Windows cannot for pipes: true).
bool read_would_wait(int fd);
// read(2) and close(2) of this system.
long read_descriptor(int fd, void *buffer, size_t size);
void close_descriptor(int fd);
// Moves an open file to a position; false where it cannot seek.
bool seek_descriptor(int fd, long long position);

// What an output path names: the file a chain of symbolic links ends at,
// whether that exists and is a regular file, and its permission bits.
struct OutputPath {
  std::string target;
  bool exists = false;
  bool regular = false;
  unsigned mode = 0;
};
bool resolve_output_path(const std::string &path, OutputPath *out);

// Creates a new, short-named file in the folder of path that no one else
// has, open for reading and writing with the permission bits mode (or the default ones
// a new file gets when mode is 0); returns its descriptor and name, or -1
// (errno set). The file is removed if SIGINT, SIGTERM or SIGHUP end the
// program before forget_temp.
int create_temp_beside(const std::string &path, unsigned mode, std::string *temp);
void forget_temp();
// Ends the program with status 1 after removing that temporary file: for a
// failure that no caller can be told of (a library that cannot be loaded).
[[noreturn]] void exit_removing_temp();
// Moves temp over path, replacing a file that exists. Returns false with
// errno set on failure.
bool replace_file(const std::string &temp, const std::string &path);
bool remove_file(const std::string &path);
bool make_directory(const std::string &path);  // true if it exists afterwards

// Runs a program found on the search path and waits; true when it ran and
// exited with status 0.
bool run_program(const std::vector<std::string> &args);

#endif
