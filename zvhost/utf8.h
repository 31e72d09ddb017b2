/* zvhost's texts of the system, in UTF-8 (utf8.cpp): its command line, its own path
   and the files it opens. On Windows the system is asked in wide characters, so a
   path outside the ANSI code page ("Łukasz") works; elsewhere paths are bytes. */
#ifndef ZVHOST_UTF8_H
#define ZVHOST_UTF8_H

#include <stdio.h>

#include <string>
#include <vector>

/* The program's arguments as UTF-8 words: on Windows from the wide command line
   (argv as given when the system refuses it), elsewhere argv. [main thread] */
std::vector<std::string> utf8_arguments(int argc, char **argv);
/* fopen of a UTF-8 path. [any thread] */
FILE *utf8_fopen(const char *path, const char *mode);
/* The running program's own path in UTF-8, or "" when the system cannot say. */
std::string utf8_executable_path();

#ifdef _WIN32
/* path in wide characters; empty for a text that is no UTF-8. */
std::wstring utf8_to_wide(const char *path);
#endif

#endif
