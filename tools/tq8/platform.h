// What the tq8 program needs from the operating system, for POSIX systems
// and Windows alike.
#ifndef TQ8_TOOL_PLATFORM_H
#define TQ8_TOOL_PLATFORM_H

#include <string>
#include <vector>

// The folder holding the running program.
std::string program_directory(const char *argv0);
// The plug-in module's file name on this system.
const char *plugin_file_name();
bool file_readable(const std::string &path);
bool stderr_is_terminal();
// Standard input and output carry bytes unchanged.
void use_binary_stdio();

// Creates a new file beside path that no one else has, open for writing;
// returns its descriptor and name, or -1 (errno set).
int create_temp_beside(const std::string &path, std::string *temp);
// Moves temp over path, replacing a file that exists. Returns false with
// errno set on failure.
bool replace_file(const std::string &temp, const std::string &path);
bool remove_file(const std::string &path);
bool make_directory(const std::string &path);  // true if it exists afterwards

// Runs a program found on the search path and waits; true when it ran and
// exited with status 0.
bool run_program(const std::vector<std::string> &args);

#endif
