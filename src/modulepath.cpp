/* Where the module file lies: the folder an engine search falls back to when no
   engine directory was set, as a package keeps its engine beside its externals. */
#include <string.h>

#include "engine.h"

#include <stdlib.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

/* Cuts path at its last separator; 0 when that leaves it as it was. */
static int cut_at_last_separator(char *path)
{
    size_t before = strlen(path);
    char *sep = strrchr(path, '/');
#ifdef _WIN32
    char *back = strrchr(path, '\\');
    if (back && (!sep || back > sep))
        sep = back;
#endif
    if (!sep)
        return 0;
    sep[sep == path ? 1 : 0] = 0; /* the root keeps its separator */
    return strlen(path) < before;
}

int zv_tilde_parent_dir(const char *dir, char *parent, size_t size)
{
    size_t len = strlen(dir);
    if (len >= size)
        return 0;
    memcpy(parent, dir, len + 1);
    return cut_at_last_separator(parent);
}

int zv_tilde_module_dir(char *dir, size_t size)
{
    if (size == 0)
        return 0;
#ifdef _WIN32
    HMODULE self = NULL;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            (LPCWSTR)(void *)&zv_tilde_module_dir, &self))
        return 0;
    /* wide, then UTF-8: the ANSI call loses a folder outside its code page ("Łukasz") */
    wchar_t *wide = (wchar_t *)malloc(size * sizeof *wide); /* not on the host's stack */
    if (!wide)
        return 0;
    DWORD n = GetModuleFileNameW(self, wide, (DWORD)size);
    int fits = n > 0 && n < size && /* a cut path names some other folder */
               WideCharToMultiByte(CP_UTF8, 0, wide, -1, dir, (int)size, NULL, NULL) > 0;
    free(wide);
    if (!fits)
        return 0;
#else
    Dl_info info;
    if (!dladdr((void *)&zv_tilde_module_dir, &info) || !info.dli_fname || !info.dli_fname[0])
        return 0;
    /* the path it was loaded by may be relative or hold "..": its real folder */
    char *file = realpath(info.dli_fname, NULL);
    if (!file)
        return 0;
    size_t len = strlen(file);
    int fits = len < size;
    if (fits)
        memcpy(dir, file, len + 1);
    free(file);
    if (!fits)
        return 0;
#endif
    return cut_at_last_separator(dir);
}
