/* A "gds32.dll" for wine that hands each client call of the Windows program to the build
 * machine's own Firebird client (libfbclient.so.2), so the program's Windows code runs against
 * the real engine, embedded or through a server. Only the database file name needs turning
 * from a Windows name into the Unix one the client understands; every other argument has the
 * same layout on both sides: for the 64-bit program 64-bit pointers, 32-bit ISC_LONG and
 * handles, intptr_t status; for the 32-bit program (built with -m32 over the machine's 32-bit
 * client) 32-bit pointers, handles and status.
 *
 * The 32-bit program calls with __stdcall (WINAPI) and a stack aligned to 4 bytes only; the
 * Linux client expects 16, so each call realigns the stack on entry (FORWARDER). */
#include <dlfcn.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

typedef intptr_t Status;
typedef unsigned int Handle; /* only passed by address: 4 bytes on both sides either way */

#if defined(__i386__)
#define FORWARDER WINAPI __attribute__((force_align_arg_pointer))
#else
#define FORWARDER WINAPI
#endif

extern char* CDECL wine_get_unix_file_name(const WCHAR* dosName);

static void* client(void) {
    static void* library;
    if (library == NULL) {
        library = dlopen("libfbclient.so.2", RTLD_NOW | RTLD_GLOBAL);
        if (library == NULL) {
            fprintf(stderr, "gds32 forwarder: %s\n", dlerror());
            abort();
        }
    }
    return library;
}

/* With ATUALIZA_CLIENT_LOG set, each call's name is added to that file as it is made. */
static void note(const char* name) {
    const char* path = getenv("ATUALIZA_CLIENT_LOG");
    if (path == NULL) return;
    FILE* log = fopen(path, "a");
    if (log == NULL) return;
    fprintf(log, "%s\n", name);
    fclose(log);
}

static void* entry(const char* name) {
    note(name);
    void* address = dlsym(client(), name);
    if (address == NULL) {
        fprintf(stderr, "gds32 forwarder: no %s in libfbclient.so.2\n", name);
        abort();
    }
    return address;
}

/* The Unix path of a Windows file name ("Z:\dir\file", "C:\dir\file"), with the prefix's
 * dosdevices drive link resolved, or NULL when the name is not a Windows file name (a server
 * name such as "127.0.0.1/3050:/path" passes unchanged). */
static char* unixFileName(const char* name) {
    if (!(((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z') && name[1] == ':' &&
          (name[2] == '\\' || name[2] == '/')))
        return NULL;
    WCHAR wide[32768];
    if (MultiByteToWideChar(CP_ACP, 0, name, -1, wide, 32768) == 0) return NULL;
    char* unixName = wine_get_unix_file_name(wide);
    if (unixName == NULL) return NULL;
    char* resolved = malloc(PATH_MAX + strlen(unixName) + 2);
    if (realpath(unixName, resolved) == NULL) {
        /* A file that does not exist yet: resolve its folder, keep its name. */
        char* slash = strrchr(unixName, '/');
        resolved[0] = 0;
        if (slash != NULL) {
            *slash = 0;
            if (realpath(unixName[0] ? unixName : "/", resolved) != NULL) {
                strcat(resolved, "/");
                strcat(resolved, slash + 1);
            } else {
                *slash = '/';
                strcpy(resolved, unixName);
            }
        }
    }
    HeapFree(GetProcessHeap(), 0, unixName);
    return resolved;
}

Status FORWARDER forward_attach_database(Status* status, short length, const char* name,
                                         Handle* database, short dpbLength, const char* dpb) {
    typedef Status (*Fn)(Status*, short, const char*, Handle*, short, const char*);
    char given[32768];
    size_t size = length > 0 ? (size_t)length : strlen(name);
    if (size >= sizeof given) size = sizeof given - 1;
    memcpy(given, name, size);
    given[size] = 0;
    char* unixName = unixFileName(given);
    const Status result = ((Fn)entry("isc_attach_database"))(
        status, unixName ? 0 : length, unixName ? unixName : name, database, dpbLength, dpb);
    free(unixName);
    return result;
}

#define FORWARD2(ours, theirs, T1, T2)    \
    Status FORWARDER ours(T1 a, T2 b) {   \
        typedef Status (*Fn)(T1, T2);     \
        return ((Fn)entry(theirs))(a, b); \
    }
#define FORWARD3(ours, theirs, T1, T2, T3)    \
    Status FORWARDER ours(T1 a, T2 b, T3 c) { \
        typedef Status (*Fn)(T1, T2, T3);     \
        return ((Fn)entry(theirs))(a, b, c);  \
    }
#define FORWARD4(ours, theirs, T1, T2, T3, T4)      \
    Status FORWARDER ours(T1 a, T2 b, T3 c, T4 d) { \
        typedef Status (*Fn)(T1, T2, T3, T4);       \
        return ((Fn)entry(theirs))(a, b, c, d);     \
    }
#define FORWARD5(ours, theirs, T1, T2, T3, T4, T5)        \
    Status FORWARDER ours(T1 a, T2 b, T3 c, T4 d, T5 e) { \
        typedef Status (*Fn)(T1, T2, T3, T4, T5);         \
        return ((Fn)entry(theirs))(a, b, c, d, e);        \
    }
#define FORWARD6(ours, theirs, T1, T2, T3, T4, T5, T6)          \
    Status FORWARDER ours(T1 a, T2 b, T3 c, T4 d, T5 e, T6 f) { \
        typedef Status (*Fn)(T1, T2, T3, T4, T5, T6);           \
        return ((Fn)entry(theirs))(a, b, c, d, e, f);           \
    }
#define FORWARD7(ours, theirs, T1, T2, T3, T4, T5, T6, T7)            \
    Status FORWARDER ours(T1 a, T2 b, T3 c, T4 d, T5 e, T6 f, T7 g) { \
        typedef Status (*Fn)(T1, T2, T3, T4, T5, T6, T7);             \
        return ((Fn)entry(theirs))(a, b, c, d, e, f, g);              \
    }

FORWARD2(forward_detach_database, "isc_detach_database", Status*, Handle*)
FORWARD6(forward_database_info, "isc_database_info", Status*, Handle*, short, const char*, short,
         char*)
FORWARD4(forward_start_multiple, "isc_start_multiple", Status*, Handle*, short, void*)
FORWARD2(forward_commit_retaining, "isc_commit_retaining", Status*, Handle*)
FORWARD2(forward_commit_transaction, "isc_commit_transaction", Status*, Handle*)
FORWARD2(forward_rollback_transaction, "isc_rollback_transaction", Status*, Handle*)
FORWARD3(forward_dsql_allocate_statement, "isc_dsql_allocate_statement", Status*, Handle*, Handle*)
FORWARD7(forward_dsql_prepare, "isc_dsql_prepare", Status*, Handle*, Handle*, unsigned short,
         const char*, unsigned short, void*)
FORWARD4(forward_dsql_describe, "isc_dsql_describe", Status*, Handle*, unsigned short, void*)
FORWARD4(forward_dsql_describe_bind, "isc_dsql_describe_bind", Status*, Handle*, unsigned short,
         void*)
FORWARD5(forward_dsql_execute, "isc_dsql_execute", Status*, Handle*, Handle*, unsigned short,
         const void*)
FORWARD6(forward_dsql_execute2, "isc_dsql_execute2", Status*, Handle*, Handle*, unsigned short,
         const void*, const void*)
FORWARD4(forward_dsql_fetch, "isc_dsql_fetch", Status*, Handle*, unsigned short, const void*)
FORWARD3(forward_dsql_free_statement, "isc_dsql_free_statement", Status*, Handle*, unsigned short)

/* fb_interpret returns an ISC_LONG (32 bits on both sides). */
int FORWARDER forward_interpret(char* buffer, unsigned int size, const Status** vector) {
    typedef int (*Fn)(char*, unsigned int, const Status**);
    return ((Fn)entry("fb_interpret"))(buffer, size, vector);
}
