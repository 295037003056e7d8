/* Export markers shared by the host stand-in libraries. */
#ifndef HOSTLIB_H
#define HOSTLIB_H

#if defined(_WIN32)
#  define HOSTLIB_EXPORT __declspec(dllexport)
#  define HOSTLIB_IMPORT __declspec(dllimport)
#  define HOSTLIB_CALL __cdecl
#else
#  define HOSTLIB_EXPORT __attribute__((visibility("default")))
#  define HOSTLIB_IMPORT __attribute__((visibility("default")))
#  define HOSTLIB_CALL
#endif

#endif
